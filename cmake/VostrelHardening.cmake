# VostrelHardening.cmake - the compiler's and linker's defences, on by
# default, for a program whose input is untrusted. Included before any target
# is made, so the libraries, the program and the tests are built alike.
#
#   Linux:   -D_FORTIFY_SOURCE=3 (else 2; optimised builds only),
#            -fstack-protector-strong, -fstack-clash-protection,
#            -fcf-protection (x86), a position-independent program,
#            -Wl,-z,relro,-z,now
#   Windows: -fstack-protector-strong (libssp, linked in statically like the
#            rest), -Wl,--dynamicbase (ASLR), -Wl,--nxcompat (DEP), and
#            -Wl,--high-entropy-va on 64-bit targets only
#
# Each flag is tried first and left out, with a message, where the toolchain
# lacks it. The sanitizer builds (and so the fuzz build) keep every flag but
# the fortified calls: those replace the calls that the sanitizers intercept
# with checked variants of their own, which hides faults from the sanitizer.
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

option(VOSTREL_HARDEN "Build with the compiler's and linker's defences (cmake/VostrelHardening.cmake)" ON)
if(NOT VOSTREL_HARDEN OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  return()
endif()

# A function with a local array, so that a stack guard is really emitted and
# its support code (libssp on MinGW) has to link.
set(vostrel_harden_probe "
#include <cstring>
int main(int argc, char** argv) {
  char buffer[64];
  std::strncpy(buffer, argc > 0 ? argv[0] : \"\", sizeof buffer - 1);
  buffer[sizeof buffer - 1] = 0;
  return buffer[0] == 1;
}")

# vostrel_harden(COMPILE_FLAG LINK_FLAG): the flags (either may be empty)
# for every target where the toolchain takes them without a complaint, tried
# on a program that really has a guarded frame. Link flags go to programs
# only: the project links no shared library.
function(vostrel_harden compile_flag link_flag)
  string(MAKE_C_IDENTIFIER "VOSTREL_HAS${compile_flag}${link_flag}" var)
  set(CMAKE_REQUIRED_QUIET ON)
  if(compile_flag STREQUAL "")
    check_linker_flag(CXX "${link_flag}" ${var})
  else()
    set(CMAKE_REQUIRED_FLAGS "${compile_flag}")
    set(CMAKE_REQUIRED_LINK_OPTIONS "${link_flag}")
    check_cxx_source_compiles("${vostrel_harden_probe}" ${var}
      FAIL_REGEX "unrecognized|not supported|ignoring|unknown|unused")
  endif()
  if(NOT ${var})
    message(STATUS "Hardening: ${compile_flag} ${link_flag} left out (not supported by this toolchain)")
    return()
  endif()
  if(NOT compile_flag STREQUAL "")
    add_compile_options(${compile_flag})
  endif()
  if(NOT link_flag STREQUAL "")
    add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${link_flag}>")
  endif()
  if(compile_flag STREQUAL link_flag)
    set(both ${compile_flag})
  else()
    string(STRIP "${compile_flag} ${link_flag}" both)
  endif()
  set(vostrel_hardening ${vostrel_hardening} "${both}" PARENT_SCOPE)
endfunction()

set(vostrel_hardening)
# Given to the link too, where it brings its library (libssp on MinGW).
vostrel_harden(-fstack-protector-strong -fstack-protector-strong)

if(WIN32)
  vostrel_harden("" -Wl,--dynamicbase)
  vostrel_harden("" -Wl,--nxcompat)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    vostrel_harden("" -Wl,--high-entropy-va)
  endif()
else()
  # Windows probes every large stack frame by itself (__chkstk); elsewhere
  # the compiler has to.
  vostrel_harden(-fstack-clash-protection "")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86|x86)$")
    vostrel_harden(-fcf-protection "")
  endif()
  vostrel_harden("" -Wl,-z,relro,-z,now)

  # A position-independent program. The static libraries go only into
  # programs, so they are compiled with -fPIE as well, not with the -fPIC
  # of CMAKE_POSITION_INDEPENDENT_CODE, which would keep every global
  # function interposable and so out of reach of inlining.
  vostrel_harden(-fPIE -pie)

  # Fortified calls need optimisation (the C library warns without it) and
  # are taken at level 3 where the compiler and C library have it. Where the
  # compiler or CMAKE_CXX_FLAGS define _FORTIFY_SOURCE already, that level stays.
  set(CMAKE_REQUIRED_QUIET ON)
  set(CMAKE_REQUIRED_FLAGS -O2)
  check_cxx_source_compiles("
#ifdef _FORTIFY_SOURCE
#error _FORTIFY_SOURCE is already defined
#endif
int main() { return 0; }" VOSTREL_FORTIFY_UNDEFINED)
  if(VOSTREL_SANITIZE OR VOSTREL_THREAD_SANITIZE)
    message(STATUS "Hardening: no _FORTIFY_SOURCE in a sanitizer build")
  elseif(NOT VOSTREL_FORTIFY_UNDEFINED)
    list(APPEND vostrel_hardening "_FORTIFY_SOURCE as already defined")
  else()
    foreach(level 3 2)
      set(CMAKE_REQUIRED_FLAGS "-O2 -D_FORTIFY_SOURCE=${level}")
      # glibc quietly lowers the level to what the compiler supports.
      check_cxx_source_compiles("
#include <cstring>
#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < ${level}
#error no fortified calls at level ${level}
#endif
int main() { return 0; }" VOSTREL_FORTIFY_${level})
      if(VOSTREL_FORTIFY_${level})
        add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=${level}>)
        list(APPEND vostrel_hardening "-D_FORTIFY_SOURCE=${level} (optimised builds)")
        break()
      endif()
    endforeach()
    if(NOT VOSTREL_FORTIFY_3 AND NOT VOSTREL_FORTIFY_2)
      message(STATUS "Hardening: no _FORTIFY_SOURCE (the C library has no fortified calls)")
    endif()
  endif()
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_QUIET)
endif()

list(JOIN vostrel_hardening ", " vostrel_hardening_text)
message(STATUS "Hardening: ${vostrel_hardening_text}")
