# Project-wide warning set; every target of the project gets it through wex_warnings().
# Off by default, so that a newer compiler's new warning does not break a user's build; the presets
# and CI turn it on.
option(WEX_WERROR "Treat warnings as errors" OFF)

function(wex_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                             -Wno-sign-conversion)
    if(WEX_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    # GCC 12 at -O2 and above reports -Wrestrict inside libstdc++ for `"text" + std::string`
    # (its bug 105329); the warning stays on for every other compiler.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
       AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
endfunction()
