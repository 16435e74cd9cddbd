# Provides the target quillmere_sodium: libsodium, for its hashes and MACs (BLAKE2b, SHA-256,
# HMAC-SHA512).
#
# On Linux it is Debian's package (libsodium-dev), found through pkg-config.

add_library(quillmere_sodium INTERFACE)

if(CMAKE_CROSSCOMPILING)
    # Nothing of the Windows build calls it yet.
    message(STATUS "libsodium: not linked into the cross-build")
    return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(SYSTEM_SODIUM REQUIRED IMPORTED_TARGET libsodium>=1.0.18)
message(STATUS "libsodium: system package ${SYSTEM_SODIUM_VERSION}")
target_link_libraries(quillmere_sodium INTERFACE PkgConfig::SYSTEM_SODIUM)
