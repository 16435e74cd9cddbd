# Provides the target quillmere_utf8proc: utf8proc, for the NFKD form that BIP-39 asks of a phrase
# and its passphrase, and the Unicode white space a phrase copied from a web page or a PDF holds;
# and, when it is built here, QUILLMERE_UTF8PROC_TARBALL_PATH and QUILLMERE_UTF8PROC_SOURCE_DIR,
# where the release finds its version and its licence.
#
# A developer's Linux build links Debian's package (libutf8proc-dev, its static archive). The
# cross-builds and a release build Debian's own source of 2.8.0 instead, as they do libsodium's
# (see Sodium.cmake): fetched from the mirror the apt sources trust and checked against the hash
# pinned below before a file of it is compiled. Its library is two C files, compiled here.

set(QUILLMERE_UTF8PROC_TARBALL "utf8proc_2.8.0.orig.tar.gz")
# The SHA-256 that Debian's source description for bookworm (utf8proc_2.8.0-1.dsc, in the same pool
# directory as the tarball) gives for it.
set(QUILLMERE_UTF8PROC_SHA256 "a0a60a79fe6f6d54e7d411facbfcc867a6e198608f2cd992490e46f04b1bcecc")

if(NOT CMAKE_CROSSCOMPILING AND NOT QUILLMERE_RELEASE)
    add_library(quillmere_utf8proc INTERFACE)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(SYSTEM_UTF8PROC REQUIRED libutf8proc)
    find_library(QUILLMERE_SYSTEM_UTF8PROC_ARCHIVE NAMES libutf8proc.a
                 HINTS ${SYSTEM_UTF8PROC_LIBRARY_DIRS} REQUIRED)
    message(STATUS "utf8proc: system package, its static archive")
    target_include_directories(quillmere_utf8proc SYSTEM INTERFACE ${SYSTEM_UTF8PROC_INCLUDE_DIRS})
    target_link_libraries(quillmere_utf8proc INTERFACE "${QUILLMERE_SYSTEM_UTF8PROC_ARCHIVE}")
    target_compile_definitions(quillmere_utf8proc INTERFACE UTF8PROC_STATIC)
    return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/DebianSource.cmake)

quillmere_debian_source(_utf8proc_unpacked utf8proc "${QUILLMERE_UTF8PROC_TARBALL}"
                        "${QUILLMERE_UTF8PROC_SHA256}" utf8proc-2.8.0/utf8proc.c)
if(NOT _utf8proc_unpacked)
    message(FATAL_ERROR "utf8proc: the cross-builds and a release build Debian's pinned 2.8.0 "
                        "source, which could not be had (see the warnings above)")
endif()
set(QUILLMERE_UTF8PROC_TARBALL_PATH "${CMAKE_BINARY_DIR}/_deps/${QUILLMERE_UTF8PROC_TARBALL}")
set(QUILLMERE_UTF8PROC_SOURCE_DIR "${CMAKE_BINARY_DIR}/_deps/utf8proc-2.8.0")

# utf8proc.c includes utf8proc_data.c, its tables, itself.
add_library(quillmere_utf8proc STATIC "${QUILLMERE_UTF8PROC_SOURCE_DIR}/utf8proc.c")
target_include_directories(quillmere_utf8proc SYSTEM PUBLIC "${QUILLMERE_UTF8PROC_SOURCE_DIR}")
target_compile_definitions(quillmere_utf8proc PUBLIC UTF8PROC_STATIC)
target_compile_options(quillmere_utf8proc PRIVATE -O2)
message(STATUS "utf8proc: 2.8.0 built from Debian's checked source")
