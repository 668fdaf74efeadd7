# Type libraries: the IDL compiler helper (and with it the stdole2 stand-in), the fuzz target of
# the reader and the dispatch benchmark.
include(Widl)

if(WEX_BENCH)
    comrt_widl_typelib(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/bench/typelib_test.tlb
                       IDL ${CMAKE_CURRENT_SOURCE_DIR}/tests/typelib/typelib_test.idl)
    add_custom_target(comrt_bench_typelib DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/bench/typelib_test.tlb)
    add_executable(bench_typelib_dispatch ${CMAKE_SOURCE_DIR}/bench/typelib_dispatch_bench.cpp)
    add_dependencies(bench_typelib_dispatch comrt_bench_typelib)
    target_include_directories(bench_typelib_dispatch
                               PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/typelib)
    target_compile_definitions(
        bench_typelib_dispatch
        PRIVATE COMRT_TEST_TLB="${CMAKE_CURRENT_BINARY_DIR}/bench/typelib_test.tlb")
    target_link_libraries(bench_typelib_dispatch PRIVATE comrt)
    wex_warnings(bench_typelib_dispatch)
endif()
