# Provides the target quillmere_sodium: libsodium, for its hashes and MACs (BLAKE2b, SHA-256,
# HMAC-SHA512, HMAC-SHA256) and scrypt; and, when it is built here, QUILLMERE_SODIUM_TARBALL_PATH and
# QUILLMERE_SODIUM_SOURCE_DIR, where the release finds its version and its licence.
#
# A developer's Linux build links Debian's package (libsodium-dev, its static archive), found
# through pkg-config. The cross-builds have no such package to link, and a release may not link one
# (the bytes of a system package differ from one machine to the next, so a release could not be
# rebuilt to the same bytes from it): they build Debian's own source of 1.0.18, fetched from the
# mirror that this machine's apt sources already trust and checked against the hash pinned below
# before a single file of it is compiled, into a static library under the build directory.

set(QUILLMERE_SODIUM_TARBALL "libsodium_1.0.18.orig.tar.gz")
# The SHA-256 that Debian's source description for bookworm (libsodium_1.0.18-1.dsc, in the same
# pool directory as the tarball) gives for it. Debian 12's package has since gained a security fix
# of its own (1.0.18-1+deb12u1, CVE-2025-69277) that this source lacks: it mends the check of
# Ed25519 points, which none of the hashes and MACs we call goes near.
set(QUILLMERE_SODIUM_SHA256 "d59323c6b712a1519a5daf710b68f5e7fde57040845ffec53850911f10a5d4f4")

add_library(quillmere_sodium INTERFACE)

if(NOT CMAKE_CROSSCOMPILING AND NOT QUILLMERE_RELEASE)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(SYSTEM_SODIUM REQUIRED libsodium>=1.0.18)
    # Its static archive, as a release links its own build of it: a program of this build can then
    # be linked statically too (the bench times one beside the usual link).
    find_library(QUILLMERE_SYSTEM_SODIUM_ARCHIVE NAMES libsodium.a
                 HINTS ${SYSTEM_SODIUM_LIBRARY_DIRS} REQUIRED)
    message(STATUS "libsodium: system package ${SYSTEM_SODIUM_VERSION}, its static archive")
    target_include_directories(quillmere_sodium SYSTEM INTERFACE ${SYSTEM_SODIUM_INCLUDE_DIRS})
    target_link_libraries(quillmere_sodium INTERFACE "${QUILLMERE_SYSTEM_SODIUM_ARCHIVE}")
    return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/DebianSource.cmake)
include(ExternalProject)

quillmere_debian_source(_sodium_unpacked libsodium "${QUILLMERE_SODIUM_TARBALL}"
                        "${QUILLMERE_SODIUM_SHA256}" libsodium-1.0.18/configure.ac)
if(NOT _sodium_unpacked)
    message(FATAL_ERROR "libsodium: the cross-builds and a release build Debian's pinned 1.0.18 "
                        "source, which could not be had (see the warnings above)")
endif()
set(_sodium_dir "${CMAKE_BINARY_DIR}/_deps")
set(QUILLMERE_SODIUM_TARBALL_PATH "${_sodium_dir}/${QUILLMERE_SODIUM_TARBALL}")
set(QUILLMERE_SODIUM_SOURCE_DIR "${_sodium_dir}/libsodium-1.0.18")

# Debian's tarball is the project's tree as tagged, without the configure script that upstream's
# own tarball carries: the autotools make it, as Debian's build does. (Not through the tree's
# autogen.sh, which would fetch config.guess and config.sub from the network besides.)
find_program(QUILLMERE_AUTORECONF autoreconf)
find_program(QUILLMERE_AUTOMAKE automake)
find_program(QUILLMERE_LIBTOOLIZE libtoolize)
if(NOT QUILLMERE_AUTORECONF OR NOT QUILLMERE_AUTOMAKE OR NOT QUILLMERE_LIBTOOLIZE)
    message(FATAL_ERROR "libsodium's source is built with the autotools: install autoconf, "
                        "automake and libtool")
endif()

set(_sodium_install "${_sodium_dir}/libsodium-install")
set(_sodium_library "${_sodium_install}/lib/libsodium.a")
# Our compilers, so that the library is built by the toolchain the release's BUILDINFO names; for a
# cross-build the target is the one its compiler is named after (x86_64-w64-mingw32,
# aarch64-linux-gnu).
set(_sodium_tools "CC=${CMAKE_C_COMPILER}" "AR=${CMAKE_AR}" "RANLIB=${CMAKE_RANLIB}")
if(CMAKE_CROSSCOMPILING)
    get_filename_component(_sodium_cc_name "${CMAKE_C_COMPILER}" NAME)
    string(REGEX REPLACE "-gcc.*$" "" _sodium_host "${_sodium_cc_name}")
    list(APPEND _sodium_tools "--host=${_sodium_host}")
endif()
# Optimised in every build of ours, as the curve library is. A release's paths are mapped as our
# own code's are, for the names that assert() keeps.
set(_sodium_cflags -O2 ${QUILLMERE_PREFIX_MAPS})
list(JOIN _sodium_cflags " " _sodium_cflags)

# The whole library, not --enable-minimal: keystore files need its scrypt
# (crypto_pwhash_scryptsalsa208sha256_ll), which the minimal build leaves out.
ExternalProject_Add(quillmere_libsodium
    PREFIX "${_sodium_dir}/libsodium-steps"
    SOURCE_DIR "${QUILLMERE_SODIUM_SOURCE_DIR}"
    BINARY_DIR "${_sodium_dir}/libsodium-build"
    INSTALL_DIR "${_sodium_install}"
    DOWNLOAD_COMMAND ""
    UPDATE_COMMAND ""
    PATCH_COMMAND "${QUILLMERE_AUTORECONF}" --force --install
    CONFIGURE_COMMAND <SOURCE_DIR>/configure ${_sodium_tools} "CFLAGS=${_sodium_cflags}"
                      --prefix=<INSTALL_DIR> --disable-shared --enable-static
    BUILD_BYPRODUCTS "${_sodium_library}"
    LOG_PATCH ON
    LOG_CONFIGURE ON
    LOG_BUILD ON
    LOG_INSTALL ON
    LOG_OUTPUT_ON_FAILURE ON)

# The headers' directory is there only once the library is installed; a target may name it before.
file(MAKE_DIRECTORY "${_sodium_install}/include")
target_include_directories(quillmere_sodium SYSTEM INTERFACE "${_sodium_install}/include")
target_link_libraries(quillmere_sodium INTERFACE "${_sodium_library}")
# What libsodium's headers expect of a program that links its static library: without it they mark
# every function as a shared library's export.
target_compile_definitions(quillmere_sodium INTERFACE SODIUM_STATIC=1)
# Whatever links quillmere_sodium is built after the library, headers included.
add_dependencies(quillmere_sodium quillmere_libsodium)
message(STATUS "libsodium: 1.0.18 built from Debian's checked source")
