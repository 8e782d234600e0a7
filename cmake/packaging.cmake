# Installation and packages of the POSIX program.
#
# `cmake --install` puts the program in bin/, its manual page (compressed
# when gzip is at hand) in share/man/man1/ and its documents in
# share/doc/lmtpatch/. CPack makes a Debian package (DEB) and a tarball
# (TGZ) from the same rules; the tarball also holds an INSTALL note. The Windows and DOS programs are shipped as zip
# files instead: the `release-zips` target runs scripts/make-release-zips.py
# on the cross builds beside this one.

if(NOT LMT_HOST STREQUAL "posix")
  return()
endif()

include(GNUInstallDirs)

set(LMT_PACKAGING_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging)

# ---- The program ------------------------------------------------------------

install(TARGETS lmtpatch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# ---- The manual page ----------------------------------------------------------

# Debian wants manual pages compressed with gzip -9 and without a time stamp
# (-n), so that two builds of the same sources give the same bytes.
find_program(LMT_GZIP gzip)
set(LMT_MANPAGE ${CMAKE_CURRENT_SOURCE_DIR}/docs/lmtpatch.1)
if(LMT_GZIP)
  set(LMT_MANPAGE_GZ ${CMAKE_CURRENT_BINARY_DIR}/packaging/lmtpatch.1.gz)
  add_custom_command(
    OUTPUT ${LMT_MANPAGE_GZ}
    COMMAND ${CMAKE_COMMAND} -E copy ${LMT_MANPAGE} ${CMAKE_CURRENT_BINARY_DIR}/packaging/lmtpatch.1
    COMMAND ${LMT_GZIP} -9 -n -f ${CMAKE_CURRENT_BINARY_DIR}/packaging/lmtpatch.1
    DEPENDS ${LMT_MANPAGE}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(manpage ALL DEPENDS ${LMT_MANPAGE_GZ})
  install(FILES ${LMT_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${LMT_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# ---- The documents ------------------------------------------------------------

# The license and change log as they are, the README with its links to
# files that are not installed turned into their names, plus the copyright
# file and the compressed change log in the form Debian's tools read.
set(LMT_INSTALLED_README ${CMAKE_CURRENT_BINARY_DIR}/packaging/README.md)
add_custom_command(
  OUTPUT ${LMT_INSTALLED_README}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/README.md -DOUTPUT=${LMT_INSTALLED_README}
          -DINSTALLED=LICENSE,CHANGELOG.md -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/installed-readme.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_SOURCE_DIR}/cmake/installed-readme.cmake
  COMMENT "Writing the installed README"
  VERBATIM)
add_custom_target(installed-readme ALL DEPENDS ${LMT_INSTALLED_README})
install(FILES ${LMT_INSTALLED_README} LICENSE CHANGELOG.md ${LMT_PACKAGING_DIR}/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(LMT_GZIP)
  set(LMT_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
  add_custom_command(
    OUTPUT ${LMT_CHANGELOG_GZ}
    COMMAND ${CMAKE_COMMAND} -E copy ${LMT_PACKAGING_DIR}/debian/changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog
    COMMAND ${LMT_GZIP} -9 -n -f ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog
    DEPENDS ${LMT_PACKAGING_DIR}/debian/changelog
    COMMENT "Compressing the Debian change log"
    VERBATIM)
  add_custom_target(debian-changelog ALL DEPENDS ${LMT_CHANGELOG_GZ})
  install(FILES ${LMT_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# ---- Zip files for Windows and DOS --------------------------------------------

find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  add_custom_target(release-zips
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/make-release-zips.py
            --version ${PROJECT_VERSION} --out ${CMAKE_CURRENT_BINARY_DIR}/dist
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    COMMENT "Making the Windows and DOS zip files in dist/"
    VERBATIM)
endif()

# ---- CPack --------------------------------------------------------------------

set(CPACK_PACKAGE_NAME lmtpatch)
set(CPACK_PACKAGE_VENDOR "the lmtpatch developers")
set(CPACK_PACKAGE_CONTACT "lmtpatch developers <lmtpatch@example.org>"
    CACHE STRING "Maintainer of the packages, as Name <address>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "repair the daily download limits of a Spitfire BBS door record")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME
    ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The tarball alone carries packaging/tarball/INSTALL at its top, which says
# where its files go; CPack reads the per-generator settings from
# cmake/cpack-generator.cmake.
set(CPACK_LMT_TARBALL_EXTRAS ${LMT_PACKAGING_DIR}/tarball)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack-generator.cmake)

# Debian: a native package (no Debian revision), installed under /usr.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
file(READ ${LMT_PACKAGING_DIR}/debian/description LMT_DEB_DESCRIPTION)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LMT_PACKAGING_DIR}/debian/description)
string(STRIP "${LMT_DEB_DESCRIPTION}" LMT_DEB_DESCRIPTION)
# CPack puts the summary in front as the first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${LMT_DEB_DESCRIPTION}")

# The library dependencies come from dpkg-shlibdeps (it needs `file` too),
# as in the package scripts/make-release.sh builds: they name the least
# version of each library the program needs, which a Depends line written
# here could not know, and a package without them would install beside a C
# library too old to run the program. So without those tools CPack refuses
# the Debian package (cmake/cpack-generator.cmake) and still makes the
# tarball; a static program needs no library and is packaged all the same.
find_program(LMT_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(LMT_FILE file)
if(CMAKE_CROSSCOMPILING AND LMT_DEBIAN_ARCH)
  # A cross build (a toolchain of cmake/toolchains/linux-*.cmake): the package
  # is of the target's architecture, which dpkg would take for this
  # machine's, and its dependencies come from the target's C library among
  # the cross compiler's (cmake/cpack-generator.cmake).
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${LMT_DEBIAN_ARCH})
  if(NOT LMT_DPKG_SHLIBDEPS OR NOT LMT_FILE)
    message(FATAL_ERROR "a cross-built Debian package needs dpkg-shlibdeps (dpkg-dev) and file")
  endif()
  set(CPACK_LMT_DPKG_SHLIBDEPS ${LMT_DPKG_SHLIBDEPS})
  set(CPACK_LMT_CROSS_LIBRARIES /usr/${LMT_LINUX_TRIPLE}/lib)
  set(CPACK_LMT_PROGRAM ${CMAKE_BINARY_DIR}/lmtpatch)
  set(CPACK_LMT_SHLIBDEPS_FOLDER ${CMAKE_BINARY_DIR}/packaging/shlibdeps)
elseif(LMT_DPKG_SHLIBDEPS AND LMT_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(LMT_STATIC)
  message(STATUS "dpkg-shlibdeps or file not found: the static program needs no library")
else()
  string(CONCAT CPACK_LMT_DEB_REFUSED
         "its Depends line is worked out by dpkg-shlibdeps (dpkg-dev) with file, "
         "and one of them is missing: install them (scripts/install-deps.sh build release installs "
         "both) and configure again, or make the tarball alone with cpack -G TGZ")
  message(STATUS "dpkg-shlibdeps or file not found: cpack refuses the Debian package, "
                 "and makes the tarball")
endif()

include(CPack)
