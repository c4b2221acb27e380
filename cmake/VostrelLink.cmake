# VostrelLink.cmake - how the program is linked on Linux with GCC.
#
# vostrel_link_whole(TARGET WHOLE): with WHOLE on, everything linked into
# TARGET, the C library included, as a static position-independent program
# (-static-pie), so that it keeps its address randomisation and starts
# without the loader: no shared library to find, map and relocate. Measured
# on small files (bench/README.md), some 160 us a run, about half of what a
# run cost beyond dd's time for the same bytes.
#
# The C library still reads the user's locales at run time (their files,
# and for a double-byte character set its conversion module, which a static
# program loads as a shared one would), so messages and file names follow
# the locale as before. What it costs: a larger file (the C library's parts
# that the program uses: 1.3 MB against 0.46 MB), no fix of the C library
# reaching the program without a rebuild, and name services only through
# the system's shared modules (the program uses none). It cannot be had
# without the C library's static archive and its static-pie start file
# (glibc before 2.27, or a system that ships neither), nor in a sanitizer build, whose runtime
# is a shared library; there, and with WHOLE off, the C++ runtime alone is
# linked in. Nor can two of the project's checks look into such a program,
# which is why WHOLE is off unless asked for (VOSTREL_STATIC_PIE): the
# whole-program tests that preload a library into it (a static program
# loads none) and the package's hardening check, which finds a program's
# stack guards and fortified calls by its dynamic symbols.
include(CheckCXXSourceCompiles)

function(vostrel_link_whole target whole)
  if(NOT whole)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    message(STATUS "Link: ${target} with the C++ runtime linked in, the C library shared")
    return()
  endif()
  set(CMAKE_REQUIRED_QUIET ON)
  set(CMAKE_REQUIRED_FLAGS "-fPIE")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-static-pie")
  check_cxx_source_compiles("
#include <clocale>
#include <cstdio>
int main() { return std::setlocale(LC_CTYPE, \"\") == nullptr && std::puts(\"\") < 0; }"
    VOSTREL_HAS_STATIC_PIE)
  if(VOSTREL_HAS_STATIC_PIE)
    target_link_options(${target} PRIVATE -static-pie)
    message(STATUS "Link: ${target} as a static position-independent program")
  else()
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    message(STATUS "Link: ${target} with the C++ runtime linked in, the C library shared")
  endif()
endfunction()
