# Provides the target quillmere_mbedcrypto: mbedTLS's crypto library, for AES-128-CTR (the cipher of
# keystore files); and, when it is built here, QUILLMERE_MBEDTLS_TARBALL_PATH and
# QUILLMERE_MBEDTLS_SOURCE_DIR, where the release finds its version and its licence.
#
# A developer's Linux build links Debian's package (libmbedtls-dev), its static archive, as for
# libsodium. The cross-builds and a release build Debian's own source of 2.28.3, fetched from the
# mirror that this machine's apt sources trust and checked against the hash pinned below, with its
# own CMake build and our toolchain; only its crypto library is built.

set(QUILLMERE_MBEDTLS_TARBALL "mbedtls_2.28.3.orig.tar.gz")
# The SHA-256 that Debian's source description for bookworm (mbedtls_2.28.3-1.dsc) gives for it.
set(QUILLMERE_MBEDTLS_SHA256 "3b4953aa55a681e084d31892d9904cc5328d6b4958ea57b90ae4b4f94ae69a8d")
set(_mbedtls_tree "Mbed-TLS-mbedtls-8f97ca5")

add_library(quillmere_mbedcrypto INTERFACE)

if(NOT CMAKE_CROSSCOMPILING AND NOT QUILLMERE_RELEASE)
    find_path(QUILLMERE_SYSTEM_MBEDTLS_INCLUDE mbedtls/aes.h)
    find_library(QUILLMERE_SYSTEM_MBEDCRYPTO_ARCHIVE NAMES libmbedcrypto.a)
    if(NOT QUILLMERE_SYSTEM_MBEDTLS_INCLUDE OR NOT QUILLMERE_SYSTEM_MBEDCRYPTO_ARCHIVE)
        message(FATAL_ERROR "mbedTLS: install libmbedtls-dev (scripts/install-deps does)")
    endif()
    message(STATUS "mbedTLS: system package, its static archive")
    target_include_directories(quillmere_mbedcrypto SYSTEM INTERFACE
                               "${QUILLMERE_SYSTEM_MBEDTLS_INCLUDE}")
    target_link_libraries(quillmere_mbedcrypto INTERFACE "${QUILLMERE_SYSTEM_MBEDCRYPTO_ARCHIVE}")
    return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/DebianSource.cmake)
include(ExternalProject)

quillmere_debian_source(_mbedtls_unpacked mbedtls "${QUILLMERE_MBEDTLS_TARBALL}"
                        "${QUILLMERE_MBEDTLS_SHA256}" ${_mbedtls_tree}/CMakeLists.txt)
if(NOT _mbedtls_unpacked)
    message(FATAL_ERROR "mbedTLS: the cross-builds and a release build Debian's pinned 2.28.3 "
                        "source, which could not be had (see the warnings above)")
endif()
set(_mbedtls_dir "${CMAKE_BINARY_DIR}/_deps")
set(QUILLMERE_MBEDTLS_TARBALL_PATH "${_mbedtls_dir}/${QUILLMERE_MBEDTLS_TARBALL}")
set(QUILLMERE_MBEDTLS_SOURCE_DIR "${_mbedtls_dir}/${_mbedtls_tree}")
set(_mbedtls_build "${_mbedtls_dir}/mbedtls-build")
set(_mbedtls_library "${_mbedtls_build}/library/libmbedcrypto.a")

# Our compilers and flags (a release's paths mapped as our own code's are); no programs, no tests.
set(_mbedtls_args
    -DCMAKE_BUILD_TYPE=Release
    -DENABLE_PROGRAMS=OFF
    -DENABLE_TESTING=OFF
    -DUSE_SHARED_MBEDTLS_LIBRARY=OFF
    -DUSE_STATIC_MBEDTLS_LIBRARY=ON
    -DMBEDTLS_FATAL_WARNINGS=OFF
    -DGEN_FILES=OFF)
if(CMAKE_TOOLCHAIN_FILE)
    get_filename_component(_toolchain "${CMAKE_TOOLCHAIN_FILE}" ABSOLUTE BASE_DIR
                           "${CMAKE_SOURCE_DIR}")
    list(APPEND _mbedtls_args "-DCMAKE_TOOLCHAIN_FILE=${_toolchain}")
else()
    list(APPEND _mbedtls_args "-DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}"
         "-DCMAKE_AR:FILEPATH=${CMAKE_AR}" "-DCMAKE_RANLIB:FILEPATH=${CMAKE_RANLIB}")
endif()
if(QUILLMERE_PREFIX_MAPS)
    list(JOIN QUILLMERE_PREFIX_MAPS " " _mbedtls_maps)
    list(APPEND _mbedtls_args "-DCMAKE_C_FLAGS=${_mbedtls_maps}")
endif()

ExternalProject_Add(quillmere_libmbedcrypto
    PREFIX "${_mbedtls_dir}/mbedtls-steps"
    SOURCE_DIR "${QUILLMERE_MBEDTLS_SOURCE_DIR}"
    BINARY_DIR "${_mbedtls_build}"
    DOWNLOAD_COMMAND ""
    UPDATE_COMMAND ""
    CMAKE_ARGS ${_mbedtls_args}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target mbedcrypto
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS "${_mbedtls_library}"
    LOG_CONFIGURE ON
    LOG_BUILD ON
    LOG_OUTPUT_ON_FAILURE ON)

target_include_directories(quillmere_mbedcrypto SYSTEM INTERFACE
                           "${QUILLMERE_MBEDTLS_SOURCE_DIR}/include")
target_link_libraries(quillmere_mbedcrypto INTERFACE "${_mbedtls_library}")
add_dependencies(quillmere_mbedcrypto quillmere_libmbedcrypto)
message(STATUS "mbedTLS: 2.28.3 built from Debian's checked source")
