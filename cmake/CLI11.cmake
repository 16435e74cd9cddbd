# Provides the target quillmere_cli11: the command line's parser, CLI11 (Debian's libcli11-dev).
#
# It is header-only, so the headers of the machine that builds serve the Windows cross-build as
# well. There they are copied into the build tree first: naming the host's /usr/include would put
# its C library's headers in front of MinGW's.

if(CMAKE_CROSSCOMPILING)
    find_path(QUILLMERE_CLI11_INCLUDE_DIR CLI/CLI.hpp PATHS /usr/include /usr/local/include
              NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
else()
    find_path(QUILLMERE_CLI11_INCLUDE_DIR CLI/CLI.hpp)
endif()
if(NOT QUILLMERE_CLI11_INCLUDE_DIR)
    message(FATAL_ERROR "CLI11 not found: install libcli11-dev")
endif()

file(STRINGS "${QUILLMERE_CLI11_INCLUDE_DIR}/CLI/Version.hpp" _cli11_version
     REGEX "#define CLI11_VERSION \"[0-9.]+\"")
string(REGEX MATCH "[0-9]+\\.[0-9]+(\\.[0-9]+)?" _cli11_version "${_cli11_version}")
if(_cli11_version VERSION_LESS 2.1)
    message(FATAL_ERROR "CLI11 ${_cli11_version} is too old: 2.1 or newer is needed")
endif()
message(STATUS "CLI11: ${_cli11_version} in ${QUILLMERE_CLI11_INCLUDE_DIR}")

add_library(quillmere_cli11 INTERFACE)
if(CMAKE_CROSSCOMPILING)
    set(_cli11_copy "${CMAKE_BINARY_DIR}/_deps/cli11/include")
    file(COPY "${QUILLMERE_CLI11_INCLUDE_DIR}/CLI" DESTINATION "${_cli11_copy}")
    target_include_directories(quillmere_cli11 SYSTEM INTERFACE "${_cli11_copy}")
else()
    target_include_directories(quillmere_cli11 SYSTEM INTERFACE "${QUILLMERE_CLI11_INCLUDE_DIR}")
endif()
