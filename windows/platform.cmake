# The Windows platform layer, included from component/platform. The engine calls kernel32
# directly; the sources in win32/ cover what comrt's own API adds and what is not a kernel32 call.
set(wex_win32_dir ${PROJECT_SOURCE_DIR}/component/platform/win32)

# The system's COM and OLE Automation under comrt's name, so that every target that links comrt
# elsewhere links the system here. comrt's portable headers stay: comrt/ole.h gives way to the
# system's, and win32/include supplies the Windows form of comrt/api.h.
add_library(comrt INTERFACE)
target_include_directories(comrt INTERFACE ${wex_win32_dir}/include
                                           ${PROJECT_SOURCE_DIR}/comrt/include)
target_link_libraries(comrt INTERFACE ole32 oleaut32 uuid user32 advapi32)

add_library(wex_platform STATIC
    ${wex_win32_dir}/change_touches.cpp
    ${wex_win32_dir}/folder_identity.cpp
    ${wex_win32_dir}/folder_names.cpp
    ${wex_win32_dir}/module_of_address.cpp
    ${wex_win32_dir}/name_case.cpp
    ${wex_win32_dir}/path_test.cpp
    ${wex_win32_dir}/pump_step.cpp)
target_include_directories(wex_platform PUBLIC ${PROJECT_SOURCE_DIR}/component)
target_link_libraries(wex_platform PUBLIC comrt)
wex_warnings(wex_platform)
