# staged-modes.cmake - run by cpack once it has installed the files into its
# staging folder and before it packs them (CPACK_PRE_BUILD_SCRIPTS). The
# folders that the installation makes take their modes from the umask
# (CMake 3.25's CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS changes neither
# those of cmake --install nor those of CPack's staging), and the packages
# keep them; so every staged folder is set to rwxr-xr-x here, and the
# packages hold the same modes whatever the umask. The files' own modes are
# set by install() already.
file(GLOB_RECURSE vostrel_staged LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
foreach(entry IN LISTS vostrel_staged ITEMS ${CPACK_TEMPORARY_DIRECTORY})
  if(IS_DIRECTORY ${entry} AND NOT IS_SYMLINK ${entry})
    file(CHMOD ${entry} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                              GROUP_READ GROUP_EXECUTE
                                              WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
