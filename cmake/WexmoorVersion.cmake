# The module's version data, from which both its ELF version resource (comrt_version_resource in
# component/interface) and the Windows resource script (windows/Wexmoor.rc.in) are made. The
# numbers are the project's VERSION; the version text shows them as major, minor in two digits
# and the fourth number in four ("1.02.0004"), a form without the third, which stays 0.
include_guard(GLOBAL)

if(NOT PROJECT_VERSION_PATCH EQUAL 0)
    message(FATAL_ERROR "WexmoorVersion: the version text has no place for the third number of "
                        "${PROJECT_VERSION}")
endif()

function(_wexmoor_zero_padded out value width)
    string(LENGTH "${value}" length)
    while(length LESS width)
        string(PREPEND value "0")
        math(EXPR length "${length} + 1")
    endwhile()
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

_wexmoor_zero_padded(wexmoor_minor "${PROJECT_VERSION_MINOR}" 2)
_wexmoor_zero_padded(wexmoor_revision "${PROJECT_VERSION_TWEAK}" 4)

set(WEXMOOR_VERSION "${PROJECT_VERSION}")
set(WEXMOOR_VERSION_COMMAS
    "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${PROJECT_VERSION_TWEAK}")
set(WEXMOOR_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${wexmoor_minor}.${wexmoor_revision}")

# The fixed fields as numbers: VFT_DLL and VOS__WINDOWS32.
set(WEXMOOR_FILE_TYPE 2)
set(WEXMOOR_FILE_OS 4)

set(WEXMOOR_COMMENTS
    "File Change Notification Component. Notifies clients when changes are made to a folder or a file.")
set(WEXMOOR_FILE_DESCRIPTION "Notifies clients when changes are made to a folder or a file.")
set(WEXMOOR_INTERNAL_NAME "Wexmoor")
set(WEXMOOR_ORIGINAL_FILENAME "Wexmoor${CMAKE_SHARED_MODULE_SUFFIX}")
set(WEXMOOR_PRODUCT_NAME "Wexmoor")
