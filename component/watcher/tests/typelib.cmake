# The engine's IDispatch reads the component's type library from the module that holds it; in
# the engine's tests that module is the test program, so each one embeds the library.
include(${CMAKE_CURRENT_LIST_DIR}/../../interface/typelib.cmake)
foreach(src ${engine_tests})
    get_filename_component(name ${src} NAME_WE)
    if(TARGET ${name})
        wex_embed_typelib(${name})
    endif()
endforeach()
