# toolchain-i686-w64-mingw32.cmake - cross build of the 32-bit Windows
# console program with Debian's g++-mingw-w64-i686.
#
#   cmake --preset windows             (build/windows, tests run under Wine)
#   cmake --preset package-windows     (build/package-windows, the zip)
#
# The top-level CMakeLists links every program with -static, so vostrel.exe
# needs no DLL of the compiler beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

# Debian ships two thread models; the POSIX one has std::thread, which the
# output writer uses (its runtime is linked in statically, see -static).
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

# Programs run on the build machine; headers and libraries come from the
# target's tree only.
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
