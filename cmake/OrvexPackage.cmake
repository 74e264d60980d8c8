# The Debian package (make package, i.e. cpack -G DEB in the build folder): everything that
# make install puts in place, under /usr. Its dependencies are computed by dpkg-shlibdeps from
# the libraries the installed files link (zlib and SQLite for the library, libjpeg and FLTK
# for the demos, the C and C++ run-time); without dpkg-shlibdeps they are named by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvex)
set(CPACK_PACKAGE_VENDOR "Orvex developers")
set(CPACK_PACKAGE_CONTACT "Orvex developers <orvex@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "library for distributing work over TCP, with its admin command")
set(CPACK_PACKAGE_DESCRIPTION "Orvex is a small C++20 library with a plain C interface: a master
sends named jobs with typed parameters to slaves over TCP and collects their events; a slave
runs registered job functions on a worker pool. The package holds both builds of the library
(8-bit and UTF-16), the header, CMake and pkg-config files, the orvex admin command and the
demo programs.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The package ships the programs and libraries without their debugging information.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(ORVEX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ORVEX_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The programs link the package's own libraries.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS
        "libc6, libstdc++6, libgcc-s1, zlib1g, libsqlite3-0, libjpeg62-turbo")
endif()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
