# comrt's tools: comreg (registration and registry listing) and the host program that writes
# version blocks for comrt_version_resource. The resource functions for other areas' CMake come
# from cmake/ComrtResources.cmake.
include(ComrtResources)

add_executable(comreg ${CMAKE_CURRENT_LIST_DIR}/comreg.cpp)
target_include_directories(comreg PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(comreg PRIVATE comrt PkgConfig::GLIB)
set_target_properties(comreg PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/comrt)
wex_warnings(comreg)

add_executable(comrt_verres ${CMAKE_CURRENT_LIST_DIR}/version_resource_writer.cpp)
target_link_libraries(comrt_verres PRIVATE PkgConfig::GLIB)
set_target_properties(comrt_verres PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/comrt)
wex_warnings(comrt_verres)

wex_install_runpath(comreg ${CMAKE_INSTALL_BINDIR})
install(TARGETS comreg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
