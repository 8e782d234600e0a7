# Settings of one CPack generator, read by CPack (CPACK_PROJECT_CONFIG_FILE)
# once per generator: the tarball gets the files of packaging/tarball (the
# INSTALL note) at its top, beside bin/ and share/; the Debian package does
# not, as dpkg puts its files in place itself, and is refused when its
# Depends line cannot be worked out (cmake/packaging.cmake).
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_INSTALLED_DIRECTORIES "${CPACK_LMT_TARBALL_EXTRAS};.")
endif()
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_LMT_DEB_REFUSED)
  message(FATAL_ERROR "No Debian package: ${CPACK_LMT_DEB_REFUSED}")
endif()

# A cross-built Debian package: dpkg-shlibdeps finds the target's C library
# among the cross compiler's libraries (before any of this machine's), whose
# package names it as libc6:<arch>. A package of that architecture depends on
# libc6 itself, without the qualifier.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_LMT_CROSS_LIBRARIES)
  file(MAKE_DIRECTORY ${CPACK_LMT_SHLIBDEPS_FOLDER}/debian)
  file(TOUCH ${CPACK_LMT_SHLIBDEPS_FOLDER}/debian/control)
  execute_process(
    COMMAND ${CPACK_LMT_DPKG_SHLIBDEPS} -l${CPACK_LMT_CROSS_LIBRARIES} -O -e ${CPACK_LMT_PROGRAM}
    WORKING_DIRECTORY ${CPACK_LMT_SHLIBDEPS_FOLDER}
    OUTPUT_VARIABLE shlibdeps
    ERROR_VARIABLE shlibdeps_errors
    RESULT_VARIABLE shlibdeps_status)
  if(NOT shlibdeps_status EQUAL 0 OR NOT shlibdeps MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps on ${CPACK_LMT_PROGRAM}: ${shlibdeps_errors}")
  endif()
  string(REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" "" CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()

