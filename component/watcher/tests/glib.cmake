# The watcher's tests drive the thread's GLib main context (timeouts standing in for a client's
# window messages) and use the platform's fault seam where it is built.
pkg_check_modules(WEX_ENGINE_TEST_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
file(GLOB watcher_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
foreach(src ${watcher_tests})
    get_filename_component(name ${src} NAME_WE)
    target_link_libraries(${name} PRIVATE PkgConfig::WEX_ENGINE_TEST_GLIB)
endforeach()
