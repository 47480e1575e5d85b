# kemro_com_server(<name> SOURCES <files>... [DEPS <targets>...])
#   builds an in-process component server: the shared library lib<name>.so (SONAME
#   lib<name>.so) from SOURCES, linking DEPS (kemro_com among them). Everything is hidden but
#   the four Dll* entry points (KEMRO_COM_SERVER_EXPORTS), which a version script keeps as the
#   only dynamic symbols, so that the static copies of our libraries inside the server never
#   meet those of the process that loads it.
function(kemro_com_server name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_library(${name} SHARED ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE kemro_com ${ARG_DEPS})
    set(map ${PROJECT_SOURCE_DIR}/cmake/kemro_com_server.map)
    set_target_properties(${name} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        C_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        NO_SONAME OFF
        OUTPUT_NAME ${name}
        LINK_DEPENDS ${map})
    target_link_options(${name} PRIVATE "LINKER:--version-script=${map}"
                        "LINKER:-soname,lib${name}.so" "LINKER:--exclude-libs,ALL")
endfunction()
