# Provides the target quillmere_simdjson: simdjson, the parser a sound keystore file is read with
# (the whole reading, which words every refusal, stays nlohmann/json's); and, when it is built
# here, QUILLMERE_SIMDJSON_TARBALL_PATH and QUILLMERE_SIMDJSON_SOURCE_DIR, where the release finds
# its version and its licence. It reads a keystore some ten times faster than nlohmann/json, which
# took a tenth of a folder check's time.
#
# Every build compiles Debian's own source of 3.0.1, fetched from the mirror the apt sources trust
# and checked against the hash pinned below before a file of it is compiled: Debian's package
# ships no static archive, which a release and the bench's static program link. Its library is one
# C++ file, which picks the processor's fastest kernels at run time.

set(QUILLMERE_SIMDJSON_TARBALL "simdjson_3.0.1.orig.tar.gz")
# The SHA-256 that Debian's source description for bookworm (simdjson_3.0.1-1.dsc, in the same
# pool directory as the tarball) gives for it.
set(QUILLMERE_SIMDJSON_SHA256 "156b1bc5eb0561b2bd166b46d191fd3d95a3e709cc63761477d3b7aec2b6e9ed")

include(${CMAKE_CURRENT_LIST_DIR}/DebianSource.cmake)
quillmere_debian_source(_simdjson_unpacked simdjson "${QUILLMERE_SIMDJSON_TARBALL}"
                        "${QUILLMERE_SIMDJSON_SHA256}" simdjson-3.0.1/singleheader/simdjson.cpp)
if(NOT _simdjson_unpacked)
    message(FATAL_ERROR "simdjson: the cross-builds and a release build Debian's pinned 3.0.1 "
                        "source, which could not be had (see the warnings above)")
endif()
set(QUILLMERE_SIMDJSON_TARBALL_PATH "${CMAKE_BINARY_DIR}/_deps/${QUILLMERE_SIMDJSON_TARBALL}")
set(QUILLMERE_SIMDJSON_SOURCE_DIR "${CMAKE_BINARY_DIR}/_deps/simdjson-3.0.1")

add_library(quillmere_simdjson STATIC "${QUILLMERE_SIMDJSON_SOURCE_DIR}/singleheader/simdjson.cpp")
target_include_directories(quillmere_simdjson SYSTEM PUBLIC
                           "${QUILLMERE_SIMDJSON_SOURCE_DIR}/singleheader")
target_compile_options(quillmere_simdjson PRIVATE -O2)
message(STATUS "simdjson: 3.0.1 built from Debian's checked source")
