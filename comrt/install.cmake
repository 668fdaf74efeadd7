# Installing comrt as a library others build against: the shared library with its SONAME, the
# public headers, a pkg-config file and a CMake package whose imported target is comrt::comrt.
include(CMakePackageConfigHelpers)

install(TARGETS comrt EXPORT comrtTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/comrt DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT comrtTargets NAMESPACE comrt:: DESTINATION ${WEX_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/comrtConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/comrtConfig.cmake
                              INSTALL_DESTINATION ${WEX_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/comrtConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/comrtConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/comrtConfigVersion.cmake
        DESTINATION ${WEX_INSTALL_CMAKEDIR})

# The prefix is only known when installing: `cmake --install --prefix` and CPack both choose it
# then, so the pkg-config file is written at that moment rather than at configure time.
set(comrt_pc ${CMAKE_CURRENT_BINARY_DIR}/comrt.pc)
install(CODE "
    set(COMRT_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/comrt.pc.in\" \"${comrt_pc}\" @ONLY)")
install(FILES ${comrt_pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
