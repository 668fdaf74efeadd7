// A module whose only content is its TYPELIB resources (1: the test library, 2: the standalone
// one), as a component carries its type library.
extern "C" __attribute__((visibility("default"))) int comrt_typelib_test_module_marker() {
    return 1;
}
