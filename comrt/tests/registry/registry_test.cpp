/*
 * Exercises registry keys and values from creation to deletion, along with enumeration, buffer
 * sizes, stale handles, malformed paths and the place where writes through HKEY_CLASSES_ROOT land.
 * A typical test sets up its own keys, acts through one handle or path and looks at the result
 * through another, so that both the return code and the effect are checked. Small helpers turn
 * creation and enumeration into handles, lists and strings that can be compared directly. The
 * chosen classes root outlasts the call that sets it, so the tests that change it choose the
 * user's root again when they finish.
 */
#include "test_support.h"

#include <cstring>

namespace {

using regtest::GetString;
using regtest::SetString;

class RegistryKeys : public regtest::RegistryTest {};

// Opens the key if it exists already, and the caller must close the handle. A failure is recorded
// without stopping the test, since a function that returns a value cannot use ASSERT_EQ.
HKEY Create(HKEY root, const char16_t* path, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(
        RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, disposition),
        ERROR_SUCCESS);
    return key;
}

// Lists the names in the order the registry gives them. Any error ends the walk, but one other
// than ERROR_NO_MORE_ITEMS also fails the test, so a short list cannot pass for a complete one.
std::vector<std::u16string> SubKeys(HKEY key) {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        // Goes in as the capacity and comes back as the length of the name, so it has to be set
        // anew for each index.
        DWORD length = 256;
        const LSTATUS st = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (st != ERROR_SUCCESS) {
            EXPECT_EQ(st, ERROR_NO_MORE_ITEMS);
            return names;
        }
        names.emplace_back(name, length);
    }
}

TEST_F(RegistryKeys, CreateReportsWhetherTheKeyIsNewAndMakesEveryLevel) {
    DWORD disposition = 0;
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Wexmoor\\Deep", &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    RegCloseKey(key);
    // The second call finds the key of the first, so only the disposition differs.
    key = Create(HKEY_CURRENT_USER, u"Software\\Wexmoor\\Deep", &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    RegCloseKey(key);

    HKEY middle = nullptr;
    // Nothing created this level by name, so being able to open it shows that the deeper path made
    // it on the way.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Wexmoor", 0, KEY_READ, &middle),
              ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(middle), std::vector<std::u16string>{u"Deep"});
    EXPECT_EQ(RegCloseKey(middle), ERROR_SUCCESS);
}

TEST_F(RegistryKeys, NamesCompareWithoutCaseButKeepTheirFirstSpelling) {
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\MixedCase", u"Value", u"one"),
              ERROR_SUCCESS);
    std::u16string text;
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, u"SOFTWARE\\mixedcase", u"VALUE", text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"one");
    // Non-ASCII letters fold too.
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Software\\\u00C4rger", nullptr, u"x"), ERROR_SUCCESS);
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, u"software\\\u00E4RGER", nullptr, text), ERROR_SUCCESS);

    // Opens the existing Software key through another spelling. The names listed below it were
    // written through the first one.
    HKEY software = Create(HKEY_CURRENT_USER, u"software");
    // Ordered by the folded bytes, so the non-ASCII name comes last.
    EXPECT_EQ(SubKeys(software), (std::vector<std::u16string>{u"MixedCase", u"\u00C4rger"}));
    // Writing through another spelling replaces the value rather than adding one.
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"software\\MIXEDCASE", u"value", u"two"),
              ERROR_SUCCESS);
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, u"Software\\MixedCase", u"Value", text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"two");
    RegCloseKey(software);
}

TEST_F(RegistryKeys, EnumerationIsInNameOrderAndChecksTheBufferSize) {
    HKEY root = Create(HKEY_CURRENT_USER, u"Enum");
    // Made out of order, so the sorted list below cannot simply be the order of creation.
    for (const char16_t* name : {u"beta", u"Alpha", u"gamma"}) {
        RegCloseKey(Create(root, name));
    }
    EXPECT_EQ(SubKeys(root), (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));

    char16_t name[8];
    DWORD length = 5; // "Alpha" needs 6 with its NUL
    EXPECT_EQ(RegEnumKeyExW(root, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    // The capacity counts the NUL and the returned length does not: 6 goes in and 5 comes out.
    length = 6;
    EXPECT_EQ(RegEnumKeyExW(root, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::u16string(name), u"Alpha");
    RegCloseKey(root);
}

// Gives the name at one index, or the status in angle brackets, so that a failure can be compared
// like a name and shows up readably when a check fails.
std::u16string NameAt(HKEY key, DWORD index) {
    char16_t name[256];
    DWORD length = 256;
    const LSTATUS st = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    return st == ERROR_SUCCESS ? std::u16string(name, length)
                               : u"<" + comrt::Utf8ToUtf16(std::to_string(st)) + u">";
}

TEST_F(RegistryKeys, EnumerationByIndexSeesKeysAddedBetweenCalls) {
    HKEY root = Create(HKEY_CURRENT_USER, u"Walk");
    for (const char16_t* name : {u"b", u"c", u"d"}) {
        RegCloseKey(Create(root, name));
    }
    // Asked before "a" is added, so that the enumeration has a position it could wrongly continue
    // from.
    EXPECT_EQ(NameAt(root, 0), u"b");
    RegCloseKey(Create(root, u"a"));
    // Index 1 of a, b, c, d: a walk that merely continued after "b" would say "c".
    EXPECT_EQ(NameAt(root, 1), u"b");
    EXPECT_EQ(NameAt(root, 2), u"c");
    EXPECT_EQ(NameAt(root, 3), u"d");
    // Four keys fill indexes 0 to 3. 259 is ERROR_NO_MORE_ITEMS in the form NameAt gives it.
    EXPECT_EQ(NameAt(root, 4), u"<259>");
    // Asking out of order still answers by position.
    EXPECT_EQ(NameAt(root, 0), u"a");
    EXPECT_EQ(NameAt(root, 3), u"d");
    RegCloseKey(root);
}

// One query and what it must leave behind. The reported size is the full size of the value even
// when the buffer is too small, so a caller can allocate that much and ask again.
struct SizeCase {
    const char* what;
    bool passData;
    DWORD bufferSize;
    LSTATUS expected;
    DWORD reportedSize;
};

class QuerySizes : public regtest::RegistryTest, public ::testing::WithParamInterface<SizeCase> {};

// "abc" as REG_SZ is 8 bytes: the NUL counts.
TEST_P(QuerySizes, FollowTheStandardSizeRules) {
    const SizeCase& c = GetParam();
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Sizes", u"s", u"abc"), ERROR_SUCCESS);
    HKEY key = Create(HKEY_CURRENT_USER, u"Sizes");
    BYTE buffer[32];
    // A fill byte that the value does not contain makes a write beyond its end visible.
    std::memset(buffer, 0xEE, sizeof buffer);
    DWORD size = c.bufferSize;
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"s", nullptr, &type, c.passData ? buffer : nullptr, &size),
              c.expected)
        << c.what;
    EXPECT_EQ(size, c.reportedSize) << c.what;
    // The type is filled in on ERROR_MORE_DATA too, not only when the data is delivered.
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << c.what;
    if (c.passData && c.expected == ERROR_SUCCESS) {
        // Eight bytes are three characters and the NUL at two bytes each, so the terminator is
        // compared as well.
        EXPECT_EQ(std::memcmp(buffer, u"abc", 8), 0);
        EXPECT_EQ(buffer[8], 0xEE) << "nothing is written past the value";
    }
    RegCloseKey(key);
}

// A size of 0 appears twice with different results: without a buffer it asks how much is needed
// and succeeds, with a buffer it is simply too small.
INSTANTIATE_TEST_SUITE_P(Registry, QuerySizes,
                         ::testing::Values(SizeCase{"size only", false, 0, ERROR_SUCCESS, 8},
                                           SizeCase{"exact buffer", true, 8, ERROR_SUCCESS, 8},
                                           SizeCase{"larger buffer", true, 32, ERROR_SUCCESS, 8},
                                           SizeCase{"one byte short, the NUL", true, 7,
                                                    ERROR_MORE_DATA, 8},
                                           SizeCase{"empty buffer", true, 0, ERROR_MORE_DATA, 8}),
                         regtest::CaseName<SizeCase>);

TEST_F(RegistryKeys, DwordAndDefaultValuesAndMissingOnes) {
    HKEY key = Create(HKEY_CURRENT_USER, u"Values");
    const DWORD number = 0x12345678;
    ASSERT_EQ(RegSetValueExW(key, u"n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
              ERROR_SUCCESS);
    DWORD read = 0;
    DWORD size = sizeof read;
    DWORD type = 0;
    // Stored as "n" and read as "N", since value names ignore case as key names do.
    EXPECT_EQ(RegQueryValueExW(key, u"N", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(read, number);

    // A null name and an empty name both mean the default value.
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(u"d"), 4),
              ERROR_SUCCESS);
    size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);

    EXPECT_EQ(RegQueryValueExW(key, u"absent", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    // A buffer without a size gives no limit for the copy, so the call is refused although the
    // value exists.
    EXPECT_EQ(
        RegQueryValueExW(key, u"n", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), nullptr),
        ERROR_INVALID_PARAMETER);
    // The first delete matches in another case. The second then finds nothing, which shows that
    // both spellings meant one value.
    EXPECT_EQ(RegDeleteValueW(key, u"N"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, u"n"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExW(key, u"n", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryKeys, DeleteKeyRefusesSubkeysAndDeleteTreeRemovesThem) {
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Tree\\A\\B", u"v", u"1"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Tree\\A", u"v", u"2"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Tree\\Other", u"v", u"3"), ERROR_SUCCESS);

    // A\B still lies beneath, so A is refused. Once B is gone A can be deleted, even though it
    // still has a value of its own.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Tree\\A"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Tree\\A\\B"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Tree\\A\\B"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Tree\\A"), ERROR_SUCCESS);

    // Two levels below A this time, so the delete has to reach further than the direct subkeys.
    ASSERT_EQ(SetString(HKEY_CURRENT_USER, u"Tree\\A\\B\\C", u"v", u"1"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"tree\\a"), ERROR_SUCCESS);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Tree\\A\\B\\C", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    std::u16string text;
    // The sibling of the deleted tree must survive.
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, u"Tree\\Other", u"v", text), ERROR_SUCCESS);

    // Without a subkey the key stays and loses its contents.
    HKEY tree = Create(HKEY_CURRENT_USER, u"Tree");
    // A value on the key itself, just a NUL of 2 bytes, so the check below can show that values go
    // along with the subkeys.
    ASSERT_EQ(RegSetValueExW(tree, u"own", 0, REG_SZ, reinterpret_cast<const BYTE*>(u""), 2),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(tree, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(SubKeys(tree).empty());
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(tree, u"own", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(tree);
}

TEST_F(RegistryKeys, AHandleToADeletedKeyFailsAndAnUnknownHandleIsRejected) {
    // Stays open across the delete, which succeeds all the same.
    HKEY key = Create(HKEY_CURRENT_USER, u"Doomed");
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Doomed"), ERROR_SUCCESS);
    DWORD size = 0;
    // Neither the key nor a value x exists, and the answer names the deleted key, not a missing
    // value.
    EXPECT_EQ(RegQueryValueExW(key, u"x", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    // Re-creating the name makes a new key; the old handle does not come back to life.
    RegCloseKey(Create(HKEY_CURRENT_USER, u"Doomed"));
    EXPECT_EQ(RegSetValueExW(key, u"x", 0, REG_SZ, reinterpret_cast<const BYTE*>(u""), 2),
              ERROR_KEY_DELETED);
    // A handle to a deleted key must still be closed, and only once: the second close finds an
    // unknown handle.
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryKeys, MalformedPathsAreRejected) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"\\Leading", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Double\\\\Slash", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_BAD_PATHNAME);
    // One more than the 255 characters a key name may have. This is reported as a bad parameter,
    // not as a bad path like the misplaced backslashes above.
    const std::u16string tooLong(256, u'k');
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, tooLong.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_INVALID_PARAMETER);
    // None of the three refused calls stored a handle.
    EXPECT_EQ(key, nullptr);
}

// The root that receives writes made through HKEY_CLASSES_ROOT, and the one that must stay without
// them.
struct ClassesTarget {
    const char* what;
    HKEY target;
    HKEY other;
};

class ClassesRootWrites : public regtest::RegistryTest,
                          public ::testing::WithParamInterface<ClassesTarget> {
protected:
    // Chooses the user's root again, so that the machine case does not leave later tests writing
    // to HKEY_LOCAL_MACHINE. The base class still has to do its own cleanup, hence the explicit
    // call.
    void TearDown() override {
        ComRtRegistrySetClassesRoot(HKEY_CURRENT_USER);
        RegistryTest::TearDown();
    }
};

TEST_P(ClassesRootWrites, LandInTheChosenClassesKeyOnly) {
    ASSERT_EQ(ComRtRegistrySetClassesRoot(GetParam().target), ERROR_SUCCESS);
    // With the user as target, CLSID\{X} becomes Software\Classes\CLSID\{X} under
    // HKEY_CURRENT_USER, where the next check reads it directly.
    ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, u"CLSID\\{X}", nullptr, u"via HKCR"), ERROR_SUCCESS);
    std::u16string text;
    EXPECT_EQ(GetString(GetParam().target, u"Software\\Classes\\CLSID\\{X}", nullptr, text),
              ERROR_SUCCESS);
    EXPECT_EQ(text, u"via HKCR");
    EXPECT_EQ(GetString(GetParam().other, u"Software\\Classes\\CLSID\\{X}", nullptr, text),
              ERROR_FILE_NOT_FOUND);

    HKEY same = nullptr;
    // A null path opens the root itself, which comes back as the same predefined handle and is not
    // closed here.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, nullptr, 0, KEY_READ, &same), ERROR_SUCCESS);
    EXPECT_EQ(same, HKEY_CLASSES_ROOT);
    EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT), std::vector<std::u16string>{u"CLSID"});
    // Deleting through HKEY_CLASSES_ROOT follows the same choice, so the key disappears from the
    // target as well.
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{X}"), ERROR_SUCCESS);
    EXPECT_EQ(GetString(GetParam().target, u"Software\\Classes\\CLSID\\{X}", nullptr, text),
              ERROR_FILE_NOT_FOUND);
}

const ClassesTarget kClassesTargets[] = {
    {"user", HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE},
    {"machine", HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER},
};
INSTANTIATE_TEST_SUITE_P(Targets, ClassesRootWrites, ::testing::ValuesIn(kClassesTargets),
                         regtest::CaseName<ClassesTarget>);

TEST_F(RegistryKeys, ClassesRootTakesOnlyTheTwoRoots) {
    // HKEY_CLASSES_ROOT cannot be its own target, and null is refused too instead of meaning a
    // default.
    EXPECT_EQ(ComRtRegistrySetClassesRoot(HKEY_CLASSES_ROOT), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ComRtRegistrySetClassesRoot(nullptr), ERROR_INVALID_PARAMETER);
}

} // namespace
