# comrt's tools: comreg (registration and registry listing), the host program that writes
# version blocks for comrt_version_resource, and tlbfix, the post-pass over a type library that
# widl compiled (the order of its type descriptions, versions, flags, help strings). The resource functions for other areas' CMake come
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

# tlbfix reads the library through the reader's layout header alone; it links no runtime.
add_executable(comrt_tlbfix ${CMAKE_CURRENT_LIST_DIR}/tlbfix/main.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/tlbfix/msft_file.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/tlbfix/fixups.cpp)
target_include_directories(comrt_tlbfix PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                                                ${CMAKE_CURRENT_SOURCE_DIR}/include)
set_target_properties(comrt_tlbfix PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/comrt)
wex_warnings(comrt_tlbfix)

wex_install_runpath(comreg ${CMAKE_INSTALL_BINDIR})
install(TARGETS comreg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
