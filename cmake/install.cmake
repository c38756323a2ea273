# What `cmake --install` puts under the prefix:
#   include/kestrav/*.h                  the public headers, with the generated version.h
#   lib/libkestrav.so.MAJOR.MINOR.PATCH  the shared library, its SONAME link libkestrav.so.MAJOR
#                                        and the link libkestrav.so that -lkestrav finds
#                                        (Windows: bin/kestrav.dll, lib/kestrav.dll.a)
#   lib/pkgconfig/kestrav.pc             for pkg-config
#   lib/cmake/Kestrav/                   for find_package(Kestrav): Kestrav::kestrav
#   bin/kestrav-client, bin/kestrav-rehash
#   share/doc/kestrav/                   the host guide, README, CHANGELOG, the example source
include(CMakePackageConfigHelpers)

set(KESTRAV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kestrav)

install(TARGETS kestrav EXPORT KestravTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kestrav DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(FILES ${KESTRAV_GENERATED_INCLUDE}/kestrav/version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrav)

# The programs. The example client links the shared library and finds it beside itself,
# in the prefix's library folder, wherever the prefix is.
install(TARGETS kestrav-rehash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET kestrav-client)
  if(NOT WIN32)
    file(RELATIVE_PATH _bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(kestrav-client PROPERTIES INSTALL_RPATH "$ORIGIN/${_bin_to_lib}")
  endif()
  install(TARGETS kestrav-client RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# pkg-config: every path relative to the folder of the .pc file, so the tree can move.
set(_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "the install folders must be relative to the prefix")
endif()
file(RELATIVE_PATH KESTRAV_PC_TO_PREFIX /prefix/${_pc_dir} /prefix)
string(REGEX REPLACE "/$" "" KESTRAV_PC_TO_PREFIX "${KESTRAV_PC_TO_PREFIX}")
set(KESTRAV_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
set(KESTRAV_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kestrav.pc.in ${PROJECT_BINARY_DIR}/kestrav.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kestrav.pc DESTINATION ${_pc_dir})

# The CMake package, with a version file: a host asking for 0.1 accepts any 0.x from 0.1 on,
# never another major version (the SONAME's rule).
install(EXPORT KestravTargets NAMESPACE Kestrav:: DESTINATION ${KESTRAV_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KestravConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/KestravConfig.cmake
                              INSTALL_DESTINATION ${KESTRAV_CMAKE_DIR}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KestravConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KestravConfig.cmake ${PROJECT_BINARY_DIR}/KestravConfigVersion.cmake
        DESTINATION ${KESTRAV_CMAKE_DIR})

# What a host developer reads.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
              ${PROJECT_SOURCE_DIR}/docs/host-guide.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/examples/kestrav-client.c)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/kestrav-client.c DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()
