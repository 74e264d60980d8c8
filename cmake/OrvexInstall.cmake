# Installation: cmake --install (make install PREFIX=... DESTDIR=...) puts in place
#   include/Orvex.h
#   lib/libOrvex.so.1.0.3, lib/libOrvexUnicode.so.1.0.3 (SONAME libOrvex*.so.1, plus links)
#   lib/cmake/Orvex/     find_package(Orvex): Orvex::Orvex and Orvex::OrvexUnicode
#   lib/pkgconfig/       orvex.pc and orvex-unicode.pc
#   bin/                 orvex, orvex-unicode and the demo programs
#   share/man/man1/      orvex.1
# Every installed file finds the others relative to its own place, so the tree can be moved
# (CPack installs it again under /usr for the Debian package).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The shared libraries carry the library version; the SONAME changes with the major version.
if(NOT WIN32)
    set_target_properties(Orvex OrvexUnicode PROPERTIES
        VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
        SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

install(FILES ${CMAKE_SOURCE_DIR}/Include/Orvex.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS Orvex OrvexUnicode EXPORT OrvexTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# CMake package.
set(ORVEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Orvex)
install(EXPORT OrvexTargets NAMESPACE Orvex:: DESTINATION ${ORVEX_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/install/OrvexConfig.cmake.in
    ${CMAKE_BINARY_DIR}/install/OrvexConfig.cmake INSTALL_DESTINATION ${ORVEX_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/OrvexConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/OrvexConfig.cmake
              ${CMAKE_BINARY_DIR}/install/OrvexConfigVersion.cmake
        DESTINATION ${ORVEX_CMAKE_DIR})

# pkg-config files; their prefix is found from the file's own folder (${pcfiledir}).
file(RELATIVE_PATH ORVEX_PC_TO_PREFIX
    ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ORVEX_PC_TO_PREFIX "${ORVEX_PC_TO_PREFIX}")
foreach(build Orvex OrvexUnicode)
    if(build STREQUAL "Orvex")
        set(ORVEX_PC_NAME orvex)
        set(ORVEX_PC_DESCRIPTION "Orvex, 8-bit build (texts are char)")
        set(ORVEX_PC_CFLAGS "")
    else()
        set(ORVEX_PC_NAME orvex-unicode)
        set(ORVEX_PC_DESCRIPTION "Orvex, Unicode build (texts are UTF-16)")
        set(ORVEX_PC_CFLAGS " -DORVEX_UNICODE")
    endif()
    set(ORVEX_PC_LIBRARY ${build})
    configure_file(${CMAKE_CURRENT_LIST_DIR}/install/orvex.pc.in
        ${CMAKE_BINARY_DIR}/install/${ORVEX_PC_NAME}.pc @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/install/${ORVEX_PC_NAME}.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# The programs: the admin command (tools/orvex) and the demos. The demos load
# ../lib/libOrvex.so relative to their own folder, which the default layout provides.
if(TARGET orvex)
    install(TARGETS orvex orvex-unicode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${CMAKE_SOURCE_DIR}/tools/orvex/orvex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
foreach(demo slave_demo master_demo stream_test)
    if(TARGET ${demo})
        install(TARGETS ${demo} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()

# make install into temporary prefixes and C consumers built against the result, through
# find_package and pkg-config (plain 64-bit builds only: the consumers are built with the
# system's compiler as they are, neither sanitized nor -m32).
if(ORVEX_BUILD_TESTS AND NOT ORVEX_SANITIZE AND TARGET orvex AND CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_test(NAME install_and_consume
        COMMAND ${CMAKE_SOURCE_DIR}/tests/install/check_install.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
    set_tests_properties(install_and_consume PROPERTIES TIMEOUT 300 LABELS install RUN_SERIAL TRUE)
endif()
