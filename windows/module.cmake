# Wexmoor.dll, included from component/interface: the same sources as the POSIX module, with the
# resource script (type library and version data) and the export list of this folder.
set(WEX_HOST_TLB "" CACHE FILEPATH
    "Post-processed Wexmoor.tlb from a native build (its target wex_typelib)")
if(NOT EXISTS "${WEX_HOST_TLB}")
    message(FATAL_ERROR "The Windows build embeds the type library a native build makes: build "
                        "the target wex_typelib natively and pass -DWEX_HOST_TLB=<its Wexmoor.tlb> "
                        "(now: '${WEX_HOST_TLB}')")
endif()
set(WEX_TYPELIB ${WEX_HOST_TLB})
get_filename_component(wex_typelib_dir ${WEX_HOST_TLB} DIRECTORY)

set(wex_interface_dir ${PROJECT_SOURCE_DIR}/component/interface)
set(wex_windows_dir ${PROJECT_SOURCE_DIR}/windows)

# The resource script with the version data of cmake/WexmoorVersion.cmake filled in.
include(WexmoorVersion)
set(wex_resource_script ${CMAKE_CURRENT_BINARY_DIR}/Wexmoor.rc)
configure_file(${wex_windows_dir}/Wexmoor.rc.in ${wex_resource_script} @ONLY)

add_library(Wexmoor MODULE ${wex_interface_dir}/class_factory.cpp
                           ${wex_interface_dir}/module_exports.cpp
                           ${wex_interface_dir}/registration.cpp
                           ${wex_resource_script}
                           ${wex_windows_dir}/Wexmoor.def)
target_link_libraries(Wexmoor PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,wex_engine>" wex_contract
                                      comrt)
# windres finds "Wexmoor.tlb" of the script in the include folders.
set_source_files_properties(${wex_resource_script} PROPERTIES
    INCLUDE_DIRECTORIES ${wex_typelib_dir}
    OBJECT_DEPENDS ${WEX_HOST_TLB})
set_target_properties(Wexmoor PROPERTIES
    PREFIX ""
    OUTPUT_NAME Wexmoor
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/component)
wex_warnings(Wexmoor)
