# Install rules: the two libraries, the services layer they and every host
# share, the public headers, a CMake package and pkg-config files.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/qxkit)
set(QX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/QxImagingKit)
set(QX_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Installed libraries find libqxwin beside themselves. A host linking either
# library is linked to the services layer too and sees the public headers.
# The same in the build tree, where libqxwin is beside them too: a build
# RUNPATH that differs would be edited at install, and CMake pads such a one
# with an empty entry, which makes the loader search the working folder.
set_target_properties(QXDCM32 QXTIF32 PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
target_link_libraries(QXDCM32 INTERFACE platform)
target_link_libraries(QXTIF32 INTERFACE platform)
foreach(_lib platform QXDCM32 QXTIF32)
  target_include_directories(${_lib} INTERFACE $<INSTALL_INTERFACE:${QX_INSTALL_INCLUDEDIR}>)
endforeach()
install(TARGETS platform QXDCM32 QXTIF32 EXPORT QxImagingKitTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT QxImagingKitTargets NAMESPACE QxImagingKit:: DESTINATION ${QX_INSTALL_CMAKEDIR})

# What a host includes: the libraries' headers and the services layer's
# Windows calls and host controls; the layer's test controls stay in the tree.
install(FILES ${PROJECT_SOURCE_DIR}/include/qxkit.h ${PROJECT_SOURCE_DIR}/include/qxdcm32.h
              ${PROJECT_SOURCE_DIR}/include/qxtif32.h
        DESTINATION ${QX_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/platform/win32.h ${PROJECT_SOURCE_DIR}/platform/plathost.h
        DESTINATION ${QX_INSTALL_INCLUDEDIR}/platform)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QxImagingKitConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/QxImagingKitConfig.cmake
                              INSTALL_DESTINATION ${QX_INSTALL_CMAKEDIR})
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
