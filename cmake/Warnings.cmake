# Project-wide warning set; every target of the project gets it through wex_warnings().
option(WEX_WERROR "Treat warnings as errors" ON)

function(wex_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                             -Wno-sign-conversion)
    if(WEX_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
