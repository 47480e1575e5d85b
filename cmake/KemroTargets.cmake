# Helpers that keep one CMake library per folder of the layout.
#
# kemro_library(<target> <folder> [DEPS <targets>...] [OBJECTS <object-libs>...])
#   builds every *.cpp directly inside <folder> into a static library.
# kemro_tests(<label> <folder> DEPS <targets>... [LABELS <extra>...] [TIMEOUT <seconds>])
#   builds every *.cpp directly inside tests/<folder> into one GoogleTest
#   program registered with CTest under <label>. Each test fails after TIMEOUT
#   seconds (60 unless given): a few times what the slowest test takes under the
#   sanitizers, so that a hang fails fast and names itself.

# FILES names the files of <target> when its folder is to hold another target later (headers
# too, so that they count as <target>'s); without it the library takes every *.cpp there.
function(kemro_library target folder)
    cmake_parse_arguments(ARG "" "" "DEPS;OBJECTS;FILES" ${ARGN})
    if(ARG_FILES)
        list(TRANSFORM ARG_FILES PREPEND "${PROJECT_SOURCE_DIR}/${folder}/" OUTPUT_VARIABLE sources)
    else()
        file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${folder}/*.cpp")
    endif()
    set(objects)
    foreach(obj IN LISTS ARG_OBJECTS)
        list(APPEND objects $<TARGET_OBJECTS:${obj}>)
    endforeach()
    add_library(${target} STATIC ${sources} ${objects})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# kemro_interface_library(<target> HEADERS <files>... [DEPS <targets>...])
#   a header-only interface: the headers named (from the top of the tree) belong to <target>
#   rather than to the library of their folder, so that code below that library can implement
#   or call the interface without linking it.
function(kemro_interface_library target)
    cmake_parse_arguments(ARG "" "" "HEADERS;DEPS" ${ARGN})
    list(TRANSFORM ARG_HEADERS PREPEND "${PROJECT_SOURCE_DIR}/")
    add_library(${target} INTERFACE ${ARG_HEADERS})
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
endfunction()

function(kemro_object_library target folder)
    file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${folder}/*.cpp")
    add_library(${target} OBJECT ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

function(kemro_tests label folder)
    cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;LABELS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        # The video decoder programs decode whole damaged and reference streams: their slowest
        # test takes about 10 s under the sanitizers, where every other takes under 6 s.
        if(label STREQUAL "vdec")
            set(ARG_TIMEOUT 120)
        else()
            set(ARG_TIMEOUT 60)
        endif()
    endif()
    if(NOT KEMRO_BUILD_TESTS)
        return()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp")
    if(NOT sources)
        return()
    endif()
    string(REPLACE "/" "_" name "${folder}")
    set(target test_${name})
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main
                          GTest::gmock Threads::Threads)
    target_compile_definitions(${target} PRIVATE
        KEMRO_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
    # One label per program: ctest -L takes a regular expression, so "runtime-concurrency"
    # answers both `ctest -L runtime` and `ctest -L concurrency`.
    string(JOIN "-" test_label ${label} ${ARG_LABELS})
    gtest_discover_tests(${target}
        PROPERTIES LABELS "${test_label}" TIMEOUT ${ARG_TIMEOUT}
        DISCOVERY_TIMEOUT 60)
endfunction()
