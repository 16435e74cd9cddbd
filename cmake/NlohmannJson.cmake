# Provides the target quillmere_json: nlohmann/json, the parser keystore files are read with.
# Header-only. A developer's Linux build takes Debian's package (nlohmann-json3-dev); the
# cross-builds (whose compilers do not look in /usr/include) and a release (whose bytes may not
# depend on the machine's packages) take Debian's own source of 3.11.2, fetched and checked
# against the hash pinned below, and use its headers where they were unpacked.

set(QUILLMERE_JSON_TARBALL "nlohmann-json3_3.11.2.orig.tar.gz")
# The SHA-256 that Debian's source description for bookworm (nlohmann-json3_3.11.2-2.dsc) gives.
set(QUILLMERE_JSON_SHA256 "d69f9deb6a75e2580465c6c4c5111b89c4dc2fa94e3a85fcd2ffcd9a143d9273")

add_library(quillmere_json INTERFACE)
# Reading a file never throws: the parser is asked for no exceptions, and a field is looked at only
# once its type is known. The JSON's own diagnostics would name positions, nothing more.
target_compile_definitions(quillmere_json INTERFACE JSON_USE_IMPLICIT_CONVERSIONS=0)

if(NOT CMAKE_CROSSCOMPILING AND NOT QUILLMERE_RELEASE)
    find_path(QUILLMERE_SYSTEM_JSON_INCLUDE nlohmann/json.hpp)
    if(NOT QUILLMERE_SYSTEM_JSON_INCLUDE)
        message(FATAL_ERROR "nlohmann/json: install nlohmann-json3-dev (scripts/install-deps does)")
    endif()
    message(STATUS "nlohmann/json: system package")
    target_include_directories(quillmere_json SYSTEM INTERFACE "${QUILLMERE_SYSTEM_JSON_INCLUDE}")
    return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/DebianSource.cmake)
quillmere_debian_source(_json_unpacked nlohmann-json3 "${QUILLMERE_JSON_TARBALL}"
                        "${QUILLMERE_JSON_SHA256}" json-3.11.2/single_include/nlohmann/json.hpp)
if(NOT _json_unpacked)
    message(FATAL_ERROR "nlohmann/json: the cross-builds and a release take Debian's pinned "
                        "3.11.2 source, which could not be had (see the warnings above)")
endif()
set(QUILLMERE_JSON_TARBALL_PATH "${CMAKE_BINARY_DIR}/_deps/${QUILLMERE_JSON_TARBALL}")
set(QUILLMERE_JSON_SOURCE_DIR "${CMAKE_BINARY_DIR}/_deps/json-3.11.2")
target_include_directories(quillmere_json SYSTEM INTERFACE
                           "${QUILLMERE_JSON_SOURCE_DIR}/single_include")
message(STATUS "nlohmann/json: 3.11.2 from Debian's checked source")
