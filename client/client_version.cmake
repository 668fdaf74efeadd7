# The program's version data, embedded as its RT_VERSION resource where comrt's resource helper
# is available; the file name is the program's own on this platform. The installed copy carries
# the same data: it is the same program under another file name.
include(ComrtResources OPTIONAL)
if(COMMAND comrt_version_resource)
    foreach(program Test wexmoor_sample)
        comrt_version_resource(TARGET ${program}
            FILE_VERSION 1.0.0.0
            PRODUCT_VERSION 1.0.0.0
            FILE_TYPE 1
            FILE_OS 4
            STRINGS
                FileVersion "1.00"
                InternalName "Test"
                OriginalFilename "Test${CMAKE_EXECUTABLE_SUFFIX}"
                ProductName "Test"
                ProductVersion "1.00")
    endforeach()
endif()
