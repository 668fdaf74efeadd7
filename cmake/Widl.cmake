# Compiling IDL to type libraries with the Wine IDL compiler (Debian's mingw-w64-tools). The
# i686 compiler writes 32-bit Windows libraries (SYS_WIN32), the system kind that registration
# and the component's contract use.
#
#   comrt_widl_typelib(OUTPUT <file.tlb> IDL <file.idl> [INCLUDES <dir>...]
#                      [IMPORT_DIRS <dir>...] [DEPENDS <file>...])
#
# Adds the custom command that builds OUTPUT from IDL; a target in the same directory that
# depends on OUTPUT runs it. Imports (`import "x.idl"`) are looked up in the IDL's own folder,
# in INCLUDES and in comrt/idl; imported libraries (`importlib("x.tlb")`) in IMPORT_DIRS, and
# `importlib("stdole2.tlb")` finds comrt's stand-in of the standard automation library. List a
# generated imported library in DEPENDS. The output is byte-reproducible: the compiler's time
# stamp is pinned to 0.
include_guard(GLOBAL)

find_program(COMRT_WIDL i686-w64-mingw32-widl REQUIRED)

get_filename_component(COMRT_IDL_DIR ${CMAKE_CURRENT_LIST_DIR}/../comrt/idl ABSOLUTE)
set(COMRT_STDOLE2_DIR ${CMAKE_BINARY_DIR}/comrt/idl)
set(COMRT_STDOLE2_TLB ${COMRT_STDOLE2_DIR}/stdole2.tlb)

# The stand-in is compiled at configure time: every later IDL compilation in any directory
# needs it, and a file made by configure is there before any build rule runs.
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                                           ${COMRT_IDL_DIR}/stdole2.idl)
file(MAKE_DIRECTORY ${COMRT_STDOLE2_DIR})
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env WIDL_TIME_OVERRIDE=0 ${COMRT_WIDL} -t -o ${COMRT_STDOLE2_TLB}
            ${COMRT_IDL_DIR}/stdole2.idl
    RESULT_VARIABLE comrt_stdole2_result
    ERROR_VARIABLE comrt_stdole2_error)
if(NOT comrt_stdole2_result EQUAL 0)
    message(FATAL_ERROR "Compiling stdole2.idl failed: ${comrt_stdole2_error}")
endif()

function(comrt_widl_typelib)
    cmake_parse_arguments(ARG "" "OUTPUT;IDL" "INCLUDES;IMPORT_DIRS;DEPENDS" ${ARGN})
    if(NOT ARG_OUTPUT OR NOT ARG_IDL)
        message(FATAL_ERROR "comrt_widl_typelib needs OUTPUT and IDL")
    endif()
    get_filename_component(idl ${ARG_IDL} ABSOLUTE)
    get_filename_component(idl_dir ${idl} DIRECTORY)
    get_filename_component(output ${ARG_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
    get_filename_component(out_dir ${output} DIRECTORY)
    set(flags -I ${idl_dir})
    foreach(dir ${ARG_INCLUDES})
        list(APPEND flags -I ${dir})
    endforeach()
    list(APPEND flags -I ${COMRT_IDL_DIR})
    foreach(dir ${ARG_IMPORT_DIRS})
        list(APPEND flags -L ${dir})
    endforeach()
    list(APPEND flags -L ${COMRT_STDOLE2_DIR})
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
        COMMAND ${CMAKE_COMMAND} -E env WIDL_TIME_OVERRIDE=0 ${COMRT_WIDL} -t ${flags} -o ${output}
                ${idl}
        DEPENDS ${idl} ${COMRT_IDL_DIR}/stdole2.idl ${ARG_DEPENDS}
        COMMENT "Compiling ${ARG_IDL} to a type library"
        VERBATIM)
endfunction()
