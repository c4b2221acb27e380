# zip-again.cmake - run by cpack after it made the zip
# (CPACK_POST_BUILD_SCRIPTS), before it copies it out and writes its
# checksum. CPack 3.25's zip keeps the builder's user and group in each
# entry, with the access and change times, and dates it in the builder's
# time zone. This makes it again from the same staged files with Python's
# own zipfile (zip-again.py: no extra fields, so no owner and no times but
# the one date), the names in sorted order, each entry dated
# SOURCE_DATE_EPOCH read as UTC (or now, where it is not set).
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  # As CPack does then: the entries are dated now.
  string(TIMESTAMP epoch "%s" UTC)
endif()
# The staged tree: CPACK_TEMPORARY_DIRECTORY is the zip's one top folder.
get_filename_component(top ${CPACK_TEMPORARY_DIRECTORY} NAME)
get_filename_component(parent ${CPACK_TEMPORARY_DIRECTORY} DIRECTORY)
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${parent} ${CPACK_TEMPORARY_DIRECTORY}/*)
list(APPEND entries ${top})
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(REMOVE ${package})
  execute_process(COMMAND ${CPACK_VOSTREL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/zip-again.py
                          ${package} ${epoch} ${entries}
                  WORKING_DIRECTORY ${parent} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "zip-again.cmake: zip-again.py ${package} failed")
  endif()
endforeach()
