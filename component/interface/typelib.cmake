# The component's type library: widl compiles Wexmoor.idl, then comrt's tlbfix applies what widl
# cannot express (the published order of the type descriptions, the event interface's version and
# non-extensible flag, help strings on the enumeration members). wex_embed_typelib(target)
# embeds the result as resource TYPELIB 1 into the module or into a test program that links the
# engine, whose IDispatch reads it from there.
include(Widl)
include(ComrtResources)

set(WEX_INTERFACE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(WEX_TYPELIB_DIR ${CMAKE_BINARY_DIR}/component/interface)
set(WEX_TYPELIB_RAW ${WEX_TYPELIB_DIR}/Wexmoor.widl.tlb)
set(WEX_TYPELIB ${WEX_TYPELIB_DIR}/Wexmoor.tlb)

set(WEX_TLBFIX_ARGS
    --order
    _FileChangeNotification,FileChangeNotification,_ChangedFileInfo,ChangedFileInfo,__FileChangeNotification,wxmNOTIFY_FLAGS,wxmFILE_ATTRIBUTES
    --version __FileChangeNotification=1.0
    --add-flags __FileChangeNotification=0x80
    --enum-help-strings)

function(wex_embed_typelib target)
    add_dependencies(${target} wex_typelib)
    comrt_embed_resources(TARGET ${target} RESOURCES TYPELIB 1 ${WEX_TYPELIB} DEPENDS wex_typelib)
endfunction()

# Included from more than one directory: the variables are set in each, the rules made once.
if(TARGET wex_typelib)
    return()
endif()

# Widl.cmake's paths are directory variables behind a global include guard; when another
# directory included it first they are not set here.
if(NOT COMRT_IDL_DIR)
    get_filename_component(COMRT_IDL_DIR ${WEX_INTERFACE_DIR}/../../comrt/idl ABSOLUTE)
    set(COMRT_STDOLE2_DIR ${CMAKE_BINARY_DIR}/comrt/idl)
endif()
comrt_widl_typelib(OUTPUT ${WEX_TYPELIB_RAW} IDL ${WEX_INTERFACE_DIR}/Wexmoor.idl)
add_custom_command(
    OUTPUT ${WEX_TYPELIB}
    COMMAND comrt_tlbfix ${WEX_TYPELIB_RAW} ${WEX_TYPELIB} ${WEX_TLBFIX_ARGS}
    DEPENDS comrt_tlbfix ${WEX_TYPELIB_RAW}
    COMMENT "Post-processing the Wexmoor type library"
    VERBATIM)
add_custom_target(wex_typelib DEPENDS ${WEX_TYPELIB})

