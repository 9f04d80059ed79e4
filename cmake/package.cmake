# The Linux release package: a .deb of the programs and their man pages, laid
# out as `cmake --install` lays them under /usr. scripts/package makes it
# (and the Windows zip beside it) from a build without the tests, and the arm64
# one from the aarch64 cross build.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()
if(CMAKE_CROSSCOMPILING)
  # dpkg would name the host's architecture. The cross build's dependencies
  # are worked out by scripts/package: dpkg-shlibdeps alone finds no library
  # for an arm64 program here.
  if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    return()
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bbswatch)
set(CPACK_PACKAGE_VERSION 3.00)
set(CPACK_PACKAGE_CONTACT "The bbswatch maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "carrier-watch statistics, warnings and message posting for a FidoNet-style BBS")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "hangstat counts carrier drops, time-outs and leech downloads per user from the board's "
       "logs, writes a bulletin and a sysop report and posts private warnings with quiller, which "
       "posts one message into a *.MSG area or a Squish base; hsmigrat upgrades an old statistics "
       "file and areatool lists, shows, checks and creates message areas.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
# Depends on the C and C++ libraries the programs were linked against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
