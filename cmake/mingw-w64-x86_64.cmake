# Cross-build for 64-bit Windows with Debian's mingw-w64 toolchain
# (g++-mingw-w64-x86-64):
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# PLVRASTER_MINGW_THREADS picks the toolchain's thread model, win32 (the
# default: the DLL then needs no pthread DLL) or posix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PLVRASTER_MINGW_THREADS "win32" CACHE STRING "Thread model of the mingw-w64 compilers: win32 or posix")
set(_plv_triple x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${_plv_triple}-gcc-${PLVRASTER_MINGW_THREADS} ${_plv_triple}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_plv_triple}-g++-${PLVRASTER_MINGW_THREADS} ${_plv_triple}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_plv_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_plv_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
