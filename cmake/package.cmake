# What `cmake --install` puts beside the programs, and the Linux release
# package: a .deb laid out as the install lays it under /usr. scripts/package
# makes it (and the Windows zip beside it) from a build without the tests, and
# the arm64 one from the aarch64 cross build.
file(GLOB man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  return()
endif()

# Debian's layout: man pages and the changelog gzipped (-n: no name or time
# inside, so that a rebuild gives the same bytes), and the README, the
# copyright and the example board in /usr/share/doc/bbswatch.
find_program(BBS_GZIP gzip REQUIRED)
set(gz_dir ${CMAKE_BINARY_DIR}/gzipped)
set(gz_files)
foreach(source ${man_pages} ${PROJECT_SOURCE_DIR}/packaging/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(
    OUTPUT ${gz_dir}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gz_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${gz_dir}/${name}
    COMMAND ${BBS_GZIP} -9nf ${gz_dir}/${name}
    DEPENDS ${source}
    VERBATIM)
  list(APPEND gz_files ${gz_dir}/${name}.gz)
endforeach()
add_custom_target(gzipped_docs ALL DEPENDS ${gz_files})
list(FILTER gz_files INCLUDE REGEX "\\.1\\.gz$")
install(FILES ${gz_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${gz_dir}/changelog.gz ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/example DESTINATION ${CMAKE_INSTALL_DOCDIR})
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
set(CPACK_PACKAGE_CONTACT "The bbswatch maintainers <bbswatch@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "carrier-watch statistics, warnings and message posting for a FidoNet-style BBS")
# In lines that fit the control file's 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "hangstat counts carrier drops, time-outs and leech downloads per user\n"
       "from the board's logs, writes a bulletin and a sysop report and posts\n"
       "private warnings with quiller, which posts one message into a *.MSG area\n"
       "or a Squish base; hsmigrat upgrades an old statistics file and areatool\n"
       "lists, shows, checks and creates message areas.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
# Depends on the C and C++ libraries the programs were linked against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
