# VostrelPackage.cmake - CPack: a zip for the Windows program; a Debian
# package and a .tar.xz for Linux. Each comes with a SHA-256 checksum file.
#
#   cpack --config BUILD_DIR/CPackConfig.cmake   (or a package preset)
set(CPACK_PACKAGE_NAME vostrel)
set(CPACK_PACKAGE_VENDOR "the vostrel authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build[^/]*/" "/\\\\.git/" "__pycache__")

# The same sources give the same bytes: packaging/reproducible.cmake, read
# by cpack before each generator, dates every entry at SOURCE_DATE_EPOCH,
# taken from the commit time of HEAD where the variable is not set.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/reproducible.cmake)
set(CPACK_VOSTREL_SOURCE_DIR ${PROJECT_SOURCE_DIR})
# And whatever the umask: packaging/staged-modes.cmake gives every staged
# folder the same mode before it is packed.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/staged-modes.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vostrel-${PROJECT_VERSION}-win32)
  # One folder in the zip, named after the program and its version.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # The linker strips vostrel.exe already (VostrelInstall.cmake); strip run
  # again by CPack would put a time into its header.
  set(CPACK_STRIP_FILES OFF)
  # CPack's own zip records the builder's user and group and dates its
  # entries in the builder's time zone; packaging/windows/zip-again.cmake
  # makes it again with Python's own zipfile, without either.
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  set(CPACK_VOSTREL_PYTHON ${Python3_EXECUTABLE})
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/windows/zip-again.cmake)
else()
  set(CPACK_GENERATOR DEB TXZ)
  set(CPACK_PACKAGE_FILE_NAME vostrel-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})

  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(VOSTREL_MAINTAINER "the vostrel authors <vostrel@example.org>"
      CACHE STRING "Maintainer named in the Debian package")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VOSTREL_MAINTAINER}")
  # The synopsis is the summary above; this is the extended text under it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Expands one LZW-compressed .Z file (codes of 9 to 16 bits) into a new\nfile in the current directory, or describes it without writing anything.")
  # The C library and whatever else the program links, as dpkg-shlibdeps
  # finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
