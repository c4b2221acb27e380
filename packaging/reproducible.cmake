# reproducible.cmake - read by cpack before each generator
# (CPACK_PROJECT_CONFIG_FILE). CPack 3.25 dates the entries of the .deb, the
# .tar.xz and the zip at SOURCE_DATE_EPOCH when it is set; where it is not,
# this sets it to the commit time of the source tree's HEAD, so that two
# packagings of one commit give the same dates. Without git (a tree that is
# not a checkout) it stays unset and the entries get the time of packaging.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  find_program(vostrel_git git)
  if(vostrel_git)
    execute_process(COMMAND ${vostrel_git} log -1 --format=%ct
                    WORKING_DIRECTORY ${CPACK_VOSTREL_SOURCE_DIR}
                    OUTPUT_VARIABLE vostrel_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE vostrel_git_result ERROR_QUIET)
    if(vostrel_git_result EQUAL 0 AND vostrel_epoch MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${vostrel_epoch})
    endif()
  endif()
endif()
# Said in cpack's output, once for each generator.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  message(STATUS "SOURCE_DATE_EPOCH not set and no commit time: the package entries get today's date")
else()
  string(TIMESTAMP vostrel_date "%Y-%m-%d %H:%M:%S UTC" UTC)
  message(STATUS "Package entries dated SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH} (${vostrel_date})")
endif()
