# The program's version data, embedded as its RT_VERSION resource where comrt's resource helper
# is available; the file name is the program's own on this platform.
include(ComrtResources OPTIONAL)
if(COMMAND comrt_version_resource)
    comrt_version_resource(TARGET Test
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
endif()
