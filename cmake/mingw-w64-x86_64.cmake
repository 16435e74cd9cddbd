# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 and runs the results under wine.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The "-posix" flavour of the compilers, because only its libstdc++ has std::thread (the wallet
# batch runs on several threads). Everything is linked statically, the C++ runtime and winpthread
# included, so that quillmere.exe runs on its own without any MinGW DLL beside it.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
find_program(QUILLMERE_MINGW_CXX ${_mingw}-g++-posix)
if(NOT QUILLMERE_MINGW_CXX)
    message(FATAL_ERROR "${_mingw}-g++-posix not found: install g++-mingw-w64-x86-64-posix")
endif()
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CTest runs the test programs (and gtest_discover_tests lists their tests) through this.
find_program(QUILLMERE_WINE NAMES wine wine64 wine-stable)
if(QUILLMERE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLMERE_WINE})
endif()
