# Install rules: the two libraries, the services layer they and every host
# share, the public headers, a CMake package and pkg-config files.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/qxkit)
set(QX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/QxImagingKit)
set(QX_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Installed libraries find libqxwin beside themselves.
set_target_properties(QXDCM32 QXTIF32 PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS platform QXDCM32 QXTIF32 LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

install(FILES ${PROJECT_SOURCE_DIR}/include/qxkit.h ${PROJECT_SOURCE_DIR}/include/qxdcm32.h
              ${PROJECT_SOURCE_DIR}/include/qxtif32.h
        DESTINATION ${QX_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/platform/win32.h ${PROJECT_SOURCE_DIR}/platform/plat.h
        DESTINATION ${QX_INSTALL_INCLUDEDIR}/platform)

set(QX_LIB_QXWIN ${CMAKE_SHARED_LIBRARY_PREFIX}qxwin${CMAKE_SHARED_LIBRARY_SUFFIX})
set(QX_LIB_QXDCM32 ${CMAKE_SHARED_LIBRARY_PREFIX}QXDCM32${CMAKE_SHARED_LIBRARY_SUFFIX})
set(QX_LIB_QXTIF32 ${CMAKE_SHARED_LIBRARY_PREFIX}QXTIF32${CMAKE_SHARED_LIBRARY_SUFFIX})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QxImagingKitConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/QxImagingKitConfig.cmake
                              INSTALL_DESTINATION ${QX_INSTALL_CMAKEDIR}
                              PATH_VARS QX_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QxImagingKitConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QxImagingKitConfig.cmake ${PROJECT_BINARY_DIR}/QxImagingKitConfigVersion.cmake
        DESTINATION ${QX_INSTALL_CMAKEDIR})

# The .pc files name their prefix relative to their own folder, so that an
# install into any prefix (cmake --install --prefix) stays usable.
file(RELATIVE_PATH QX_PC_TO_PREFIX /${QX_INSTALL_PKGCONFIGDIR} /)
string(REGEX REPLACE "/$" "" QX_PC_TO_PREFIX "${QX_PC_TO_PREFIX}")
foreach(_pc qxwin qxdcm32 qxtif32)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${_pc}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${_pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${_pc}.pc DESTINATION ${QX_INSTALL_PKGCONFIGDIR})
endforeach()
