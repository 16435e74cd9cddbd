# Provides the target quillmere_secp256k1, and QUILLMERE_SECP256K1_VERSION: the version it links.
#
# libsecp256k1 0.5 generates public keys markedly faster than the 0.2 that Debian 12 ships, so we
# prefer it: the system's package when it is new enough, otherwise Debian's own source tarball of
# 0.5.0, fetched from the mirror that this machine's apt sources already trust and checked against
# the hash pinned below before a single file of it is compiled. Only when neither can be had do we
# fall back to the older system package, and say so loudly.

set(QUILLMERE_SECP256K1_TARBALL "libsecp256k1_0.5.0.orig.tar.xz")
set(QUILLMERE_SECP256K1_FETCHED_VERSION "0.5.0")
# The SHA-256 that Debian's source description (libsecp256k1_0.5.0-2.dsc) gives for the tarball.
set(QUILLMERE_SECP256K1_SHA256 "13b70138be52d7a23bdf0ea39ed79799a30eb855f2ed82c028357f6432cd536b")
option(QUILLMERE_FETCH_SECP256K1 "Build libsecp256k1 0.5.0 from Debian's source when the system's is older" ON)

include(${CMAKE_CURRENT_LIST_DIR}/DebianSource.cmake)

add_library(quillmere_secp256k1 INTERFACE)

set(_system_secp_usable OFF)
if(NOT CMAKE_CROSSCOMPILING)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(SYSTEM_SECP256K1 IMPORTED_TARGET libsecp256k1)
    if(SYSTEM_SECP256K1_FOUND)
        set(_system_secp_usable ON)
    endif()
endif()

# A release is built from the pinned source alone: the bytes of a system package differ from one
# machine to the next, and a release could not be rebuilt to the same bytes from it.
if(QUILLMERE_RELEASE)
    set(_system_secp_usable OFF)
    set(QUILLMERE_FETCH_SECP256K1 ON)
endif()

# The vanity search's walk (src/keys/curve_walk.c) is built from the pinned source's own field and
# group code, whichever library is linked: the source must be had in every build.
quillmere_debian_source(_walk_source libsecp256k1 "${QUILLMERE_SECP256K1_TARBALL}"
                        "${QUILLMERE_SECP256K1_SHA256}" libsecp256k1-0.5.0/CMakeLists.txt)
if(NOT _walk_source)
    message(FATAL_ERROR "libsecp256k1: the pinned 0.5.0 source, which the vanity search's walk is "
                        "built from, could not be had (see the warnings above)")
endif()
set(QUILLMERE_SECP256K1_WALK_SOURCE "${CMAKE_BINARY_DIR}/_deps/libsecp256k1-0.5.0")

if(_system_secp_usable AND SYSTEM_SECP256K1_VERSION VERSION_GREATER_EQUAL 0.5)
    message(STATUS "libsecp256k1: system package ${SYSTEM_SECP256K1_VERSION}")
    target_link_libraries(quillmere_secp256k1 INTERFACE PkgConfig::SYSTEM_SECP256K1)
    set(QUILLMERE_SECP256K1_VERSION "${SYSTEM_SECP256K1_VERSION}")
    return()
endif()

function(quillmere_fetch_secp256k1 ok)
    set(${ok} OFF PARENT_SCOPE)
    set(_dir "${CMAKE_BINARY_DIR}/_deps")
    set(_tarball "${_dir}/${QUILLMERE_SECP256K1_TARBALL}")
    set(_source "${_dir}/libsecp256k1-0.5.0")
    quillmere_debian_source(_unpacked libsecp256k1 "${QUILLMERE_SECP256K1_TARBALL}"
                            "${QUILLMERE_SECP256K1_SHA256}" libsecp256k1-0.5.0/CMakeLists.txt)
    if(NOT _unpacked)
        return()
    endif()

    set(SECP256K1_DISABLE_SHARED ON CACHE BOOL "" FORCE)
    set(SECP256K1_INSTALL OFF CACHE BOOL "" FORCE)
    set(SECP256K1_BUILD_TESTS OFF CACHE BOOL "" FORCE)
    set(SECP256K1_BUILD_EXHAUSTIVE_TESTS OFF CACHE BOOL "" FORCE)
    set(SECP256K1_BUILD_BENCHMARK OFF CACHE BOOL "" FORCE)
    set(SECP256K1_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
    set(SECP256K1_BUILD_CTIME_TESTS OFF CACHE BOOL "" FORCE)
    set(SECP256K1_VALGRIND OFF CACHE STRING "" FORCE)
    set(SECP256K1_ENABLE_MODULE_ECDH OFF CACHE BOOL "" FORCE)
    set(SECP256K1_ENABLE_MODULE_EXTRAKEYS OFF CACHE BOOL "" FORCE)
    set(SECP256K1_ENABLE_MODULE_SCHNORRSIG OFF CACHE BOOL "" FORCE)
    set(SECP256K1_ENABLE_MODULE_ELLSWIFT OFF CACHE BOOL "" FORCE)
    # The larger of the generator tables: about 4 % fewer instructions per public key than the
    # default 22 KiB (measured with cachegrind), for 64 KiB more in the executable.
    set(SECP256K1_ECMULT_GEN_KB 86 CACHE STRING "" FORCE)
    # The library's own build type and flags; ours (warnings, sanitizers) are for our targets.
    add_subdirectory("${_source}" "${CMAKE_BINARY_DIR}/_deps/secp256k1-build" EXCLUDE_FROM_ALL)
    # Optimised in every build of ours: a debug or sanitizer build checks our code, not the curve's.
    target_compile_options(secp256k1 PRIVATE -O2)
    set(QUILLMERE_SECP256K1_TARBALL_PATH "${_tarball}" PARENT_SCOPE)
    set(QUILLMERE_SECP256K1_SOURCE_DIR "${_source}" PARENT_SCOPE)
    set(${ok} ON PARENT_SCOPE)
endfunction()

set(_fetched OFF)
if(QUILLMERE_FETCH_SECP256K1)
    quillmere_fetch_secp256k1(_fetched)
endif()

if(_fetched)
    message(STATUS "libsecp256k1: 0.5.0 built from Debian's checked source")
    target_link_libraries(quillmere_secp256k1 INTERFACE secp256k1)
    set(QUILLMERE_SECP256K1_VERSION "${QUILLMERE_SECP256K1_FETCHED_VERSION}")
elseif(QUILLMERE_RELEASE)
    message(FATAL_ERROR "libsecp256k1: a release needs the pinned 0.5.0 source, which could not be "
                        "had (see the warnings above)")
elseif(_system_secp_usable)
    message(WARNING
        "\n*** libsecp256k1 0.5 could not be had: falling back to the system's "
        "${SYSTEM_SECP256K1_VERSION}, which makes wallets markedly slower. ***\n")
    target_link_libraries(quillmere_secp256k1 INTERFACE PkgConfig::SYSTEM_SECP256K1)
    set(QUILLMERE_SECP256K1_VERSION "${SYSTEM_SECP256K1_VERSION}")
else()
    message(FATAL_ERROR "libsecp256k1 not found: install libsecp256k1-dev, or allow the fetch "
                        "of Debian's source (QUILLMERE_FETCH_SECP256K1)")
endif()
