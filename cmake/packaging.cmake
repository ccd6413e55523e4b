# Installation and the packages. `cmake --install` puts the program in bin/, its manual page
# (compressed, as man finds it) in share/man/man1/, and the README and the notes on third-party
# terms in share/doc/trivane/, the notes also as the `copyright` file a Debian package has.
# `cpack` makes a Debian package of the Linux build and a zip of the Windows build, which holds
# the program, the README and the notes side by side.
include(GNUInstallDirs)

configure_file(${PROJECT_SOURCE_DIR}/doc/trivane.1.in ${PROJECT_BINARY_DIR}/doc/trivane.1 @ONLY)

if(WIN32)
  install(TARGETS trivane RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/NOTICE DESTINATION . RENAME NOTICE.txt)
else()
  # Without a name or a time stamp inside, so that the same page always gives the same bytes.
  find_program(TRIVANE_GZIP gzip REQUIRED)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/trivane.1.gz
                     COMMAND ${TRIVANE_GZIP} -9nfk ${PROJECT_BINARY_DIR}/doc/trivane.1
                     DEPENDS ${PROJECT_BINARY_DIR}/doc/trivane.1 VERBATIM)
  add_custom_target(trivane_manual_page ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/trivane.1.gz)
  install(TARGETS trivane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/doc/trivane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/NOTICE
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/NOTICE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
endif()

set(TRIVANE_PACKAGE_CONTACT "Trivane developers <trivane@example.org>" CACHE STRING
    "Maintainer named in the packages")
set(CPACK_PACKAGE_NAME trivane)
set(CPACK_PACKAGE_VENDOR "Trivane developers")
set(CPACK_PACKAGE_CONTACT "${TRIVANE_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reduce the triangle count of 3D models")
# The long description in lines of a control file's width.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Trivane simplifies the triangle meshes of 3D models by iterative vertex-pair"
  "contraction under quadric error metrics. It reads model files in the chunked"
  "binary FHV v91 format, and OBJ, PLY, STL and OFF files, and writes the result"
  "with fresh normals, passing through unchanged what it does not interpret."
  "A model file is simplified in place, its previous version kept as a backup,"
  "or into another file; the settings come from the command line or from an"
  "options dialog.")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()
# trivane_<version>_<architecture>.deb, with the run-time dependencies read from the program's
# libraries (dpkg-shlibdeps); the dialog's face is only recommended, as batch runs need none.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-ipafont-gothic)
include(CPack)
