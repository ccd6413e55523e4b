# Installation and the packages. `cmake --install` puts the program in bin/, its manual page
# (compressed, as man finds it) in share/man/man1/, and the README and the notes on third-party
# terms in share/doc/trivane/, the notes also as the `copyright` file a Debian package has; on
# Linux also the library (api/) and the Python module (python/).
# `cpack` makes the Debian packages of the Linux build, split as Debian splits a library:
# trivane (the program), libtrivane0 (the shared library), libtrivane-dev (its header, CMake
# package and pkg-config file) and python3-trivane (the module); and a zip of the Windows
# build, which holds the program, the README and the notes side by side.
include(GNUInstallDirs)

configure_file(${PROJECT_SOURCE_DIR}/doc/trivane.1.in ${PROJECT_BINARY_DIR}/doc/trivane.1 @ONLY)

if(WIN32)
  install(TARGETS trivane RUNTIME DESTINATION . COMPONENT program)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT program)
  install(FILES ${PROJECT_SOURCE_DIR}/NOTICE DESTINATION . RENAME NOTICE.txt COMPONENT program)
else()
  # Without a name or a time stamp inside, so that the same page always gives the same bytes.
  find_program(TRIVANE_GZIP gzip REQUIRED)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/trivane.1.gz
                     COMMAND ${TRIVANE_GZIP} -9nfk ${PROJECT_BINARY_DIR}/doc/trivane.1
                     DEPENDS ${PROJECT_BINARY_DIR}/doc/trivane.1 VERBATIM)
  add_custom_target(trivane_manual_page ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/trivane.1.gz)
  install(TARGETS trivane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(FILES ${PROJECT_BINARY_DIR}/doc/trivane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT program)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/NOTICE
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)
  # Every Debian package has its copyright file, under its own name.
  foreach(_package IN ITEMS trivane libtrivane0 libtrivane-dev python3-trivane)
    if(_package STREQUAL trivane)
      set(_component program)
    elseif(_package STREQUAL libtrivane0)
      set(_component library)
    elseif(_package STREQUAL libtrivane-dev)
      set(_component development)
    else()
      set(_component python)
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/NOTICE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package}
            RENAME copyright COMPONENT ${_component})
  endforeach()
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
# <package>_<version>_<architecture>.deb, each with the run-time dependencies read from its
# libraries (dpkg-shlibdeps); the dialog's face is only recommended, as batch runs need none.
# The zip holds everything in one.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The module's dependency on the library comes from the components'; dpkg-shlibdeps need only
# find the library, in its package's staging folder beside the module's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../library/usr/${CMAKE_INSTALL_LIBDIR})
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME trivane)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS fonts-ipafont-gothic)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libtrivane0)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The shlibs file of the library's package, so that what links it depends on that package.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtrivane-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-trivane)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.11), python3 (<< 3.12), python3-numpy")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
set(CPACK_COMPONENT_PYTHON_DEPENDS library)
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
string(JOIN "\n" CPACK_COMPONENT_LIBRARY_DESCRIPTION
  "The shared library of Trivane: its simplification of triangle meshes by"
  "vertex-pair contraction, its readers and writers of model and mesh files,"
  "and its measured error, for programs that hold their meshes in memory.")
string(JOIN "\n" CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "The development files of the Trivane library: the header trivane/trivane.h,"
  "the CMake package (find_package(Trivane)) and the pkg-config file (trivane).")
string(JOIN "\n" CPACK_COMPONENT_PYTHON_DESCRIPTION
  "The Python module trivane: simplify meshes held in NumPy arrays, and load and"
  "save model and mesh files, with the settings of the trivane program.")
if(TARGET trivane_python)
  set(CPACK_COMPONENTS_ALL program library development python)
elseif(TARGET trivane_library)
  set(CPACK_COMPONENTS_ALL program library development)
else()
  set(CPACK_COMPONENTS_ALL program)
endif()
include(CPack)
