/*
 * Checks that two shared modules keep separate object counts: an object created in module A raises
 * that count alone, leaving module B and the test executable unchanged, and its release makes
 * module A unloadable again.
 */
#include <comrt/cpp/object.h>

#include <gtest/gtest.h>

extern "C" IUnknown* ModuleACreate();
extern "C" ULONG ModuleAObjects();
extern "C" HRESULT ModuleACanUnloadNow();
extern "C" ULONG ModuleBObjects();
extern "C" HRESULT ModuleBCanUnloadNow();

namespace {

TEST(ModuleCount, EachSharedModuleCountsOnlyItsOwnObjects) {
    // Compared with a baseline and not with zero, so objects alive elsewhere in this executable do
    // not matter.
    const ULONG here = comrt::ModuleObjectCount();
    IUnknown* thing = ModuleACreate();
    ASSERT_NE(thing, nullptr);
    EXPECT_EQ(ModuleAObjects(), 1u);
    EXPECT_EQ(ModuleACanUnloadNow(), S_FALSE);
    EXPECT_EQ(ModuleBObjects(), 0u);
    EXPECT_EQ(ModuleBCanUnloadNow(), S_OK);
    EXPECT_EQ(comrt::ModuleObjectCount(), here);
    thing->Release();
    EXPECT_EQ(ModuleAObjects(), 0u);
    EXPECT_EQ(ModuleACanUnloadNow(), S_OK);
}

} // namespace
