# Coverage feedback of a fuzz target limited to the libraries it is about.
#
# The fuzz build compiles every library with -fsanitize=fuzzer-no-link, so a target learns from
# all the code it runs. libFuzzer's work after each input grows with the features the input hit
# and with the rare features seen so far; a target that goes through much of the engine to reach
# its parser (the runtime, the sockets, the threads, the standard library's containers) spends
# most of its time on feedback that says nothing about the parser.
#
# kemro_fuzz_focus(<target> <libraries>...)
#   links <target>, once every library is defined (the end of the top directory), with copies of
#   the project's libraries it links instead of the libraries themselves. The copies of the
#   libraries named give coverage of their own functions (the standard library's templates they
#   instantiate are left out, see fuzz/support/coverage_ignorelist.txt); the other copies are
#   built under the same sanitizers without coverage. The copies are named
#   <library>_for_<target>, outside the fuzz_* names the fuzz runs look for. The link graph the
#   layering check reads is written before (cmake/KemroLinkGraph.cmake is included first), with
#   the libraries the target declares.

function(kemro_fuzz_focus target)
    set(ignorelist ${PROJECT_SOURCE_DIR}/fuzz/support/coverage_ignorelist.txt)
    set_target_properties(${target} PROPERTIES KEMRO_FUZZ_FOCUS "${ARGN}"
                                               KEMRO_FUZZ_IGNORELIST ${ignorelist})
    target_compile_options(${target} PRIVATE -fsanitize-coverage-ignorelist=${ignorelist})
    # The compiler does not name the list among an object's dependencies.
    get_target_property(sources ${target} SOURCES)
    set_property(SOURCE ${sources} APPEND PROPERTY OBJECT_DEPENDS ${ignorelist})
    cmake_language(EVAL CODE
        "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL kemro_fuzz_focus_link ${target})")
endfunction()

# True for a library defined by the project (not imported, not an alias).
function(kemro_fuzz_is_project_library item out)
    set(result FALSE)
    if(TARGET "${item}")
        get_target_property(imported ${item} IMPORTED)
        get_target_property(aliased ${item} ALIASED_TARGET)
        get_target_property(type ${item} TYPE)
        if(NOT imported AND NOT aliased AND type MATCHES "^(STATIC|OBJECT|INTERFACE)_LIBRARY$")
            set(result TRUE)
        endif()
    endif()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# The link items of a library with the project's libraries replaced by their copies (made on the
# way); LINK_ONLY wrappers are kept around the replaced name.
function(kemro_fuzz_map_links target items out)
    set(mapped)
    foreach(item IN LISTS items)
        set(name "${item}")
        set(link_only FALSE)
        if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
            set(name "${CMAKE_MATCH_1}")
            set(link_only TRUE)
        endif()
        kemro_fuzz_is_project_library("${name}" project)
        if(project)
            kemro_fuzz_copy(${target} ${name} copy)
            set(name ${copy})
        endif()
        if(link_only)
            list(APPEND mapped "$<LINK_ONLY:${name}>")
        else()
            list(APPEND mapped "${name}")
        endif()
    endforeach()
    set(${out} "${mapped}" PARENT_SCOPE)
endfunction()

# Copies one property of `from` to `to` when it is set.
function(kemro_fuzz_copy_property from to property)
    get_target_property(value ${from} ${property})
    if(NOT value STREQUAL "value-NOTFOUND")
        set_property(TARGET ${to} PROPERTY ${property} "${value}")
    endif()
endfunction()

# The copy of `library` for `target` (made the first time), as `out`. A folded object library
# takes the coverage of the library it is folded into.
function(kemro_fuzz_copy target library out)
    set(copy ${library}_for_${target})
    set(${out} ${copy} PARENT_SCOPE)
    if(TARGET ${copy})
        return()
    endif()
    get_target_property(focus ${target} KEMRO_FUZZ_FOCUS)
    get_target_property(type ${library} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        add_library(${copy} INTERFACE)
    else()
        get_target_property(dir ${library} SOURCE_DIR)
        get_target_property(sources ${library} SOURCES)
        set(copied_sources)
        foreach(source IN LISTS sources)
            if(source MATCHES "^\\$<TARGET_OBJECTS:(.+)>$")
                set(folded ${CMAKE_MATCH_1})
                set_property(TARGET ${target} PROPERTY KEMRO_FUZZ_HOST_${folded} ${library})
                kemro_fuzz_copy(${target} ${folded} folded_copy)
                list(APPEND copied_sources "$<TARGET_OBJECTS:${folded_copy}>")
            elseif(IS_ABSOLUTE "${source}")
                list(APPEND copied_sources "${source}")
            else()
                list(APPEND copied_sources "${dir}/${source}")
            endif()
        endforeach()
        if(type STREQUAL "OBJECT_LIBRARY")
            add_library(${copy} OBJECT ${copied_sources})
        else()
            add_library(${copy} STATIC ${copied_sources})
        endif()
        # (Include directories given as SYSTEM and PRIVATE come over as ordinary ones.)
        foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS POSITION_INDEPENDENT_CODE)
            kemro_fuzz_copy_property(${library} ${copy} ${property})
        endforeach()
        # The library's own options (the directory's, the sanitizers among them, and its own),
        # then the coverage of the copy.
        set(coverage_of ${library})
        get_target_property(host ${target} KEMRO_FUZZ_HOST_${library})
        if(host)
            set(coverage_of ${host})
        endif()
        get_target_property(options ${library} COMPILE_OPTIONS)
        if(NOT options)
            set(options)
        endif()
        if(coverage_of IN_LIST focus)
            get_target_property(ignorelist ${target} KEMRO_FUZZ_IGNORELIST)
            list(APPEND options -fsanitize-coverage-ignorelist=${ignorelist})
            list(FILTER copied_sources EXCLUDE REGEX "^\\$<")
            set_property(SOURCE ${copied_sources} APPEND PROPERTY OBJECT_DEPENDS ${ignorelist})
        else()
            list(APPEND options -fno-sanitize=fuzzer-no-link)
        endif()
        set_property(TARGET ${copy} PROPERTY COMPILE_OPTIONS "${options}")
        get_target_property(links ${library} LINK_LIBRARIES)
        if(links)
            kemro_fuzz_map_links(${target} "${links}" mapped)
            set_property(TARGET ${copy} PROPERTY LINK_LIBRARIES "${mapped}")
        endif()
    endif()
    foreach(property INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
                     INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS)
        kemro_fuzz_copy_property(${library} ${copy} ${property})
    endforeach()
    get_target_property(interface_links ${library} INTERFACE_LINK_LIBRARIES)
    if(interface_links)
        kemro_fuzz_map_links(${target} "${interface_links}" mapped)
        set_property(TARGET ${copy} PROPERTY INTERFACE_LINK_LIBRARIES "${mapped}")
    endif()
endfunction()

function(kemro_fuzz_focus_link target)
    get_target_property(links ${target} LINK_LIBRARIES)
    kemro_fuzz_map_links(${target} "${links}" mapped)
    set_property(TARGET ${target} PROPERTY LINK_LIBRARIES "${mapped}")
    get_target_property(focus ${target} KEMRO_FUZZ_FOCUS)
    foreach(library IN LISTS focus)
        if(NOT TARGET ${library}_for_${target})
            message(FATAL_ERROR "${target}: ${library} is not among the libraries it links")
        endif()
    endforeach()
endfunction()
