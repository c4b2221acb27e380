# VostrelTesting.cmake - GoogleTest for the unit tests, natively or in the
# cross build of the Windows program. Included from tests/, so what it sets
# for the directory holds for the test programs only.
#
# Natively the system's package is used. A cross build compiles GoogleTest
# from Debian's sources with the cross compiler, and CTest runs the test
# programs through CMAKE_CROSSCOMPILING_EMULATOR (Wine).
if(CMAKE_CROSSCOMPILING)
  set(VOSTREL_GTEST_SOURCE /usr/src/googletest/googletest
      CACHE PATH "GoogleTest sources compiled into the cross build")
  if(NOT EXISTS ${VOSTREL_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${VOSTREL_GTEST_SOURCE} for the cross build: "
                        "apt-get install googletest (or configure with -DVOSTREL_BUILD_TESTS=OFF)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VOSTREL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Our warning flags are for our code: GoogleTest's own sources are not held to -Werror.
  foreach(lib gtest gtest_main)
    get_target_property(options ${lib} COMPILE_OPTIONS)
    if(options)
      list(REMOVE_ITEM options -Werror)
      set_target_properties(${lib} PROPERTIES COMPILE_OPTIONS "${options}")
    endif()
  endforeach()
  if(NOT TARGET GTest::gtest)  # older GoogleTest sources name them only plainly
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest)
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "The unit tests need GoogleTest: apt-get install libgtest-dev "
                        "(or configure with -DVOSTREL_BUILD_TESTS=OFF)")
  endif()
endif()
include(GoogleTest)

if(CMAKE_CROSSCOMPILING_EMULATOR)
  # Under Wine, the fixture wine_server: a server that stays for every test
  # with Wine's services, which would otherwise start with the first test
  # and hold its output pipe open for a minute after it ends, and, after the
  # last test, the server ended and Wine's folder for it in the system's
  # temporary folder removed (scripts/lib/wine-run).
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 vostrel_emulator)
  set(vostrel_emulator_end)
  if(vostrel_emulator MATCHES "/wine-run$")
    list(SUBLIST CMAKE_CROSSCOMPILING_EMULATOR 1 -1 vostrel_emulator_prefix)
    set(vostrel_emulator_end COMMAND ${vostrel_emulator} --end ${vostrel_emulator_prefix})
    add_test(NAME wine_server.start COMMAND ${vostrel_emulator} --start ${vostrel_emulator_prefix})
    add_test(NAME wine_server.end COMMAND ${vostrel_emulator} --end ${vostrel_emulator_prefix})
    set_tests_properties(wine_server.start PROPERTIES FIXTURES_SETUP wine_server)
    set_tests_properties(wine_server.end PROPERTIES FIXTURES_CLEANUP wine_server)
    # For every test run through the emulator.
    set(VOSTREL_EMULATED_TEST_PROPERTIES FIXTURES_REQUIRED wine_server)
  endif()

  # The first program started through the emulator can take seconds (Wine
  # makes its prefix then), more than CTest waits for a list of tests; so
  # one is started once at build time, and Wine's server ended after it.
  add_custom_target(vostrel_emulator_ready ALL
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:vostrel_unit_tests>
            --gtest_list_tests --gtest_filter=-*
    ${vostrel_emulator_end}
    COMMENT "Starting a test program through ${CMAKE_CROSSCOMPILING_EMULATOR}"
    VERBATIM)
  add_dependencies(vostrel_emulator_ready vostrel_unit_tests)
endif()
