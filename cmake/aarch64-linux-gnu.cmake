# Cross-compiles for 64-bit ARM Linux (a Raspberry Pi 3, 4 or 5 on a 64-bit system, an ARM server)
# with Debian's GNU toolchain, and runs the results under qemu-user.
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Everything is linked statically, glibc included: the release's programs must run on any ARM64
# Linux, and qemu-user then runs the test programs without the target's libraries beside them.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(_target aarch64-linux-gnu)
find_program(QUILLMERE_AARCH64_CXX ${_target}-g++)
if(NOT QUILLMERE_AARCH64_CXX)
    message(FATAL_ERROR "${_target}-g++ not found: install g++-aarch64-linux-gnu")
endif()
set(CMAKE_C_COMPILER ${_target}-gcc)
set(CMAKE_CXX_COMPILER ${_target}-g++)
set(CMAKE_AR ${_target}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_target}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${_target})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-pie")

# CTest runs the test programs (and gtest_discover_tests lists their tests) through this.
find_program(QUILLMERE_QEMU_AARCH64 qemu-aarch64-static)
if(QUILLMERE_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLMERE_QEMU_AARCH64})
endif()
