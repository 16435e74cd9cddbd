# Provides the target quillmere_qrcodegen: nayuki's QR Code generator, its C library, for the QR
# codes of a paper export; and, when it is built here, QUILLMERE_QRCODEGEN_TARBALL_PATH and
# QUILLMERE_QRCODEGEN_SOURCE_DIR, where the release finds its version and its licence. The C
# library rather than the C++ one: it works only in buffers its caller gives it, which for a
# private key's code are the program's own secret buffers.
#
# A developer's Linux build links Debian's package (libqrcodegen-dev, its static archive). The
# cross-builds and a release build Debian's own source of 1.8.0 instead, as they do utf8proc's (see
# Utf8proc.cmake): fetched from the mirror the apt sources trust and checked against the hash
# pinned below before a file of it is compiled. Its library is one C file, compiled here.

set(QUILLMERE_QRCODEGEN_TARBALL "qr-code-generator_1.8.0.orig.tar.gz")
# The SHA-256 that Debian's source description for bookworm (qr-code-generator_1.8.0-1.1.dsc, in
# the same pool directory as the tarball) gives for it.
set(QUILLMERE_QRCODEGEN_SHA256 "2ec0a4d33d6f521c942eeaf473d42d5fe139abcfa57d2beffe10c5cf7d34ae60")

if(NOT CMAKE_CROSSCOMPILING AND NOT QUILLMERE_RELEASE)
    add_library(quillmere_qrcodegen INTERFACE)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(SYSTEM_QRCODEGEN REQUIRED qrcodegen)
    find_library(QUILLMERE_SYSTEM_QRCODEGEN_ARCHIVE NAMES libqrcodegen.a
                 HINTS ${SYSTEM_QRCODEGEN_LIBRARY_DIRS} REQUIRED)
    message(STATUS "qrcodegen: system package, its static archive")
    target_include_directories(quillmere_qrcodegen SYSTEM INTERFACE
                               ${SYSTEM_QRCODEGEN_INCLUDE_DIRS})
    target_link_libraries(quillmere_qrcodegen INTERFACE "${QUILLMERE_SYSTEM_QRCODEGEN_ARCHIVE}")
    return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/DebianSource.cmake)

quillmere_debian_source(_qrcodegen_unpacked qr-code-generator "${QUILLMERE_QRCODEGEN_TARBALL}"
                        "${QUILLMERE_QRCODEGEN_SHA256}" QR-Code-generator-1.8.0/c/qrcodegen.c)
if(NOT _qrcodegen_unpacked)
    message(FATAL_ERROR "qrcodegen: the cross-builds and a release build Debian's pinned 1.8.0 "
                        "source, which could not be had (see the warnings above)")
endif()
set(QUILLMERE_QRCODEGEN_TARBALL_PATH "${CMAKE_BINARY_DIR}/_deps/${QUILLMERE_QRCODEGEN_TARBALL}")
set(QUILLMERE_QRCODEGEN_SOURCE_DIR "${CMAKE_BINARY_DIR}/_deps/QR-Code-generator-1.8.0")

add_library(quillmere_qrcodegen STATIC "${QUILLMERE_QRCODEGEN_SOURCE_DIR}/c/qrcodegen.c")
target_include_directories(quillmere_qrcodegen SYSTEM PUBLIC "${QUILLMERE_QRCODEGEN_SOURCE_DIR}/c")
target_compile_options(quillmere_qrcodegen PRIVATE -O2)
message(STATUS "qrcodegen: 1.8.0 built from Debian's checked source")
