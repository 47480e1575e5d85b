# Helpers that keep one CMake library per folder of the layout.
#
# kemro_library(<target> <folder> [DEPS <targets>...] [OBJECTS <object-libs>...])
#   builds every *.cpp directly inside <folder> into a static library.
# kemro_tests(<label> <folder> DEPS <targets>...)
#   builds every *.cpp directly inside tests/<folder> into one GoogleTest
#   program registered with CTest under <label>.

function(kemro_library target folder)
    cmake_parse_arguments(ARG "" "" "DEPS;OBJECTS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${folder}/*.cpp")
    set(objects)
    foreach(obj IN LISTS ARG_OBJECTS)
        list(APPEND objects $<TARGET_OBJECTS:${obj}>)
    endforeach()
    add_library(${target} STATIC ${sources} ${objects})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

function(kemro_object_library target folder)
    file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${folder}/*.cpp")
    add_library(${target} OBJECT ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

function(kemro_tests label folder)
    cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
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
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
    # gtest_discover_tests flattens a list of labels into separate arguments,
    # so the labels are set on the discovered tests by a file of our own.
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
    file(WRITE "${labels_file}"
        "if(${target}_TESTS)\n"
        "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${label};${ARG_LABELS}\")\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()
