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
