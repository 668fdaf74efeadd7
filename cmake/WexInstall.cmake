# Where `cmake --install` puts things, and how the installed programs find the installed runtime.
#
#   wex_install_runpath(<target> <destination>)
#       Gives a target installed into <destination> (relative to the prefix) a RUNPATH to the
#       library folder relative to $ORIGIN, so that an installed tree keeps working wherever it is
#       unpacked (a scratch prefix, DESTDIR, a package) and never reaches back into the build tree.
include_guard(GLOBAL)
include(GNUInstallDirs)

# The component is a plug-in loaded by path, not a library to link: a folder of its own keeps it
# out of the linker's search path.
set(WEX_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/wexmoor)
set(WEX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/comrt)

function(wex_install_runpath target destination)
    file(RELATIVE_PATH to_lib /${destination} /${CMAKE_INSTALL_LIBDIR})
    string(REGEX REPLACE "/$" "" to_lib "${to_lib}")
    if(to_lib STREQUAL "")
        set(runpath "$ORIGIN")
    else()
        set(runpath "$ORIGIN/${to_lib}")
    endif()
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${runpath}")
    # RUNPATH rather than RPATH: LD_LIBRARY_PATH still wins, as users of a library expect.
    target_link_options(${target} PRIVATE -Wl,--enable-new-dtags)
endfunction()
