/*
 * Checks the two comparisons that change detection rests on: finding the first new or changed
 * entry of a fresh listing, and deciding whether two records show the same file state. The list
 * tests build entries with File, convert their names with InSystemText and compare the returned
 * pointer with an address inside the fresh list, so the position counts as well as the content.
 * The record tests fill records from RecordState through the setters, or make them from entries
 * where the precision of the times matters. Most record cases are run with the arguments in both
 * orders.
 */
#include "watcher/change_detection.h"

#include "contract/errors.h"
#include "platform/system_text.h"
#include "record/changed_file_info.h"

#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/utf.h>
#include <comrt/cpp/variant.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using wex::FileEntry;
using wex::FileList;
using wex::LocalTime;

constexpr int64_t kNull = LocalTime::kNull;

// The defaults are all different, so a case can change one field by spelling out the arguments up
// to it: File("a", 10, 0x20, 1001) differs from File("a") in the creation time alone.
FileEntry File(std::string name, int32_t size = 10, uint32_t attributes = 0x20,
               int64_t created = 1000, int64_t accessed = 2000, int64_t written = 3000) {
    FileEntry f;
    f.Name = std::move(name);
    f.Size = size;
    f.Attributes = attributes;
    f.TimeCreated.ticks = created;
    f.TimeLastAccessed.ticks = accessed;
    f.TimeLastWritten.ticks = written;
    return f;
}

// The engine's names are in the system's narrow text: UTF-8 here, the ANSI code page on Windows.
// The cases are written in UTF-8; on Windows a case whose names the code page cannot hold does
// not apply, and bytes that are no UTF-8 are taken as they are.
std::optional<FileList> InSystemText(const FileList& list) {
#ifdef _WIN32
    FileList out = list;
    for (FileEntry& f : out) {
        const std::basic_string<OLECHAR> wide = comrt::Utf8ToUtf16(f.Name);
        // A name that does not survive the way to UTF-16 and back was no valid UTF-8. It keeps its
        // bytes, since converting it would test a different name.
        if (comrt::Utf16ToUtf8(wide) != f.Name) {
            continue;
        }
        const std::string narrow = wex::platform::OleToSystem(wide);
        // A character outside the code page does not come back from the round trip. The whole case
        // is then given up, because comparing altered names could give another answer than the one
        // the case expects.
        if (wex::platform::SystemToOle(narrow) != wide) {
            return std::nullopt;
        }
        f.Name = narrow;
    }
    return out;
#else
    return list;
#endif
}

struct CompareCase {
    const char* what;
    FileList oldList;
    FileList newList;
    // Index into newList of the expected result; none when nothing is new or changed.
    std::optional<size_t> expected;
};

TEST(CompareFileLists, FindsTheFirstNewOrChangedFileOfTheFreshListing) {
    // The expected value is an index into the fresh list, not the old one. In "two changed files"
    // the fresh order is c, a, b with c and b changed, so the answer is 0, for c, although b comes
    // before c in the old list.
    const std::vector<CompareCase> cases = {
        {"a new file", {File("a"), File("b")}, {File("a"), File("b"), File("c")}, 2},
        {"a deleted file", {File("a"), File("b")}, {File("b")}, std::nullopt},
        {"a rename in letter case only", {File("Report.TXT")}, {File("report.txt")}, std::nullopt},
        {"attributes only", {File("a", 10, 0x20)}, {File("a", 10, 0x21)}, 0},
        {"size only", {File("a", 10)}, {File("a", 11)}, 0},
        {"creation time", {File("a")}, {File("a", 10, 0x20, 1001)}, 0},
        {"access time", {File("a")}, {File("a", 10, 0x20, 1000, 2001)}, 0},
        {"write time", {File("a")}, {File("a", 10, 0x20, 1000, 2000, 3001)}, 0},
        {"two changed files: the first in listing order",
         {File("a"), File("b"), File("c")},
         {File("c", 99), File("a"), File("b", 98)},
         0},
        {"an empty fresh listing", {File("a")}, {}, std::nullopt},
        {"an empty snapshot", {}, {File("x"), File("y")}, 0},
        {"nothing changed", {File("a"), File("b")}, {File("b"), File("a")}, std::nullopt},
        {"a time turning null",
         {File("a")},
         {File("a", 10, 0x20, kNull, kNull, kNull)},
         std::nullopt},
        {"a time turning back from null",
         {File("a", 10, 0x20, 1000, kNull, 3000)},
         {File("a")},
         std::nullopt},
        {"null times do not hide a size change",
         {File("a", 10, 0x20, kNull, kNull, kNull)},
         {File("a", 12, 0x20, kNull, kNull, kNull)},
         0},
        {"Readme and README, the second changed",
         {File("Readme", 1), File("README", 2)},
         {File("Readme", 1), File("README", 5)},
         1},
        {"Readme and README, the first changed",
         {File("Readme", 1), File("README", 2)},
         {File("Readme", 5), File("README", 2)},
         0},
        {"Readme and README listed the other way round, the second listed changed",
         {File("Readme", 1), File("README", 2)},
         {File("README", 2), File("Readme", 5)},
         1},
        {"Readme and README listed the other way round, neither changed",
         {File("Readme", 1), File("README", 2)},
         {File("README", 2), File("Readme", 1)},
         std::nullopt},
        {"a new name beside an old one that differs only in case",
         {File("Case")},
         {File("Case"), File("case")},
         1},
        {"an old name taken by its exact match is no counterpart for a case variant",
         {File("Case", 1)},
         {File("case", 1), File("Case", 1)},
         0},
        {"a case-only rename matches the first of several case variants",
         {File("Readme", 1), File("README", 2)},
         {File("readme", 1)},
         std::nullopt},
        {"duplicate old names: the first one counts",
         {File("a", 1), File("a", 2)},
         {File("a", 1)},
         std::nullopt},
        {"duplicate old names: a later namesake in the same position is not the counterpart",
         {File("a", 1), File("a", 2)},
         {File("a", 1), File("a", 1)},
         std::nullopt},
        {"duplicate old names: a match with the second is still a change",
         {File("a", 1), File("a", 2)},
         {File("a", 2)},
         0},
        {"case beyond ASCII", {File("\xC3\x84rger.txt")}, {File("\xC3\xA4rger.txt")}, std::nullopt},
        {"Greek capitals against small letters with a final sigma",
         {File("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3")}, // ΟΔΟΣ
         {File("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82")}, // οδος
         std::nullopt},
        {"a non-ASCII name folding to an ASCII one",
         {File("k.txt")},
         {File("\xE2\x84\xAA.txt")}, // KELVIN SIGN
         std::nullopt},
        {"different letters beyond ASCII", {File("\xC3\xA4.txt")}, {File("\xC3\xB6.txt")}, 0},
        {"names that are not UTF-8", {File("\xFF\xFE")}, {File("\xFF\xFE"), File("\xFF\xFD")}, 1},
    };
    int outsideCodePage = 0;
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<FileList> oldList = InSystemText(c.oldList);
        const std::optional<FileList> newList = InSystemText(c.newList);
        if (!oldList || !newList) {
            ++outsideCodePage;
            continue;
        }
        // The result points into *newList, so the converted list has to live until the checks
        // below are done, and the expected value is an address in that same list, not in
        // c.newList.
        const FileEntry* found = wex::CompareFileLists(*oldList, *newList);
        if (c.expected) {
            EXPECT_EQ(found, &(*newList)[*c.expected]);
        } else {
            // The streamed part is evaluated only when the expectation fails, which is just when
            // found is not null, so found->Name never goes through a null pointer.
            EXPECT_EQ(found, nullptr) << found->Name;
        }
    }
    // The skip comes after the loop, so the cases that the code page can hold have been checked by
    // then.
    if (outsideCodePage > 0) {
        GTEST_SKIP() << "expected difference: " << outsideCodePage
                     << " cases whose names the system's code page cannot hold";
    }
}

// Large enough for long probe chains in the index; the answer must still be the one a plain
// nested scan gives.
TEST(CompareFileLists, AgreesWithANestedScanOnLargeShuffledListings) {
    FileList oldList;
    for (int i = 0; i < 20000; ++i) {
        // The number makes the names distinct even without regard to case, and the size repeats
        // it, so pairing an entry with the wrong old one would show up as a size change.
        oldList.push_back(File((i % 3 == 0 ? "File" : "file") + std::to_string(i), i));
    }
    FileList newList = oldList;
    std::mt19937 random(7);
    std::shuffle(newList.begin(), newList.end(), random);
    for (FileEntry& f : newList) {
        // No upper-cased name equals an old one exactly (File0 becomes FILE0, file1 becomes
        // FILE1), so each of the 20000 lookups has to succeed by ignoring case.
        std::transform(f.Name.begin(), f.Name.end(), f.Name.begin(),
                       [](char c) { return static_cast<char>(std::toupper(c)); });
    }
    EXPECT_EQ(wex::CompareFileLists(oldList, newList), nullptr);

    // No old entry has size -1, and "brand-new" has no counterpart at all. Both entries count as
    // findings, and the one at the lower index, 15000, must be returned.
    newList[15000].Size = -1;
    newList[17000].Name = "brand-new";
    EXPECT_EQ(wex::CompareFileLists(oldList, newList), &newList[15000]);
}

// The defaults describe a complete record, so a case names only the fields that differ. A time
// without a value becomes a Null variant in TimeVariant.
struct RecordState {
    std::basic_string<OLECHAR> path = OLESTR("/data/");
    std::basic_string<OLECHAR> name = OLESTR("a.txt");
    int32_t size = 10;
    int32_t attributes = 0x20;
    std::optional<std::basic_string<OLECHAR>> created = OLESTR("2026-12-22 10:00:00");
    std::optional<std::basic_string<OLECHAR>> accessed = OLESTR("2026-12-22 11:00:00");
    std::optional<std::basic_string<OLECHAR>> written = OLESTR("2026-12-22 12:00:00");
};

comrt::Variant TimeVariant(const std::optional<std::basic_string<OLECHAR>>& text) {
    return text ? comrt::Variant::String(*text) : comrt::Variant::Null();
}

// Goes through the setters and not through MakeChangedFileInfo, so the times of these records are
// compared as texts.
comrt::ComPtr<_ChangedFileInfo> Record(const RecordState& s) {
    using wex::ChangedFileInfo;
    comrt::ComPtr<ChangedFileInfo> r = wex::CreateChangedFileInfo();
    ChangedFileInfo::Path(r.get(), s.path);
    ChangedFileInfo::Name(r.get(), s.name);
    ChangedFileInfo::Size(r.get(), s.size);
    // The temporary variant lasts until the end of the statement, so the pointer given to the
    // setter is valid during the call and not after it.
    ChangedFileInfo::TimeCreated(r.get(), *TimeVariant(s.created).get());
    ChangedFileInfo::TimeLastAccessed(r.get(), *TimeVariant(s.accessed).get());
    ChangedFileInfo::TimeLastWritten(r.get(), *TimeVariant(s.written).get());
    ChangedFileInfo::Attributes(r.get(), s.attributes);
    return r;
}

// Two missing records do not count as the same state either, so a caller without an earlier record
// gets false and not a match.
TEST(IsSameFileState, IsFalseWhenEitherRecordIsMissing) {
    comrt::ComPtr<_ChangedFileInfo> r = Record({});
    EXPECT_FALSE(wex::IsSameFileState(r.get(), nullptr));
    EXPECT_FALSE(wex::IsSameFileState(nullptr, r.get()));
    EXPECT_FALSE(wex::IsSameFileState(nullptr, nullptr));
}

TEST(IsSameFileState, ComparesPathNameTimesAndSizeButNotAttributes) {
    // Each case is compared with a record of all the defaults, so an empty initializer is the
    // identical record and a named field is the one difference on that side.
    const struct {
        const char* what;
        RecordState other;
        bool same;
    } cases[] = {
        {"identical", {}, true},
        {"attributes differ only", {.attributes = 0x21}, true},
        {"path, name and times differ in letter case only",
         {.path = OLESTR("/DATA/"),
          .name = OLESTR("A.TXT"),
          .created = OLESTR("2026-12-22 10:00:00"),
          .accessed = OLESTR("2026-12-22 11:00:00"),
          .written = OLESTR("2026-12-22 12:00:00")},
         true},
        {"size", {.size = 11}, false},
        {"path", {.path = OLESTR("/data/sub/")}, false},
        {"name", {.name = OLESTR("b.txt")}, false},
        {"creation time", {.created = OLESTR("2026-12-22 10:00:01")}, false},
        {"access time", {.accessed = OLESTR("2026-12-22 11:00:01")}, false},
        {"write time", {.written = OLESTR("2026-12-22 12:00:01")}, false},
        {"size differs while the times are null",
         {.size = 11, .created = std::nullopt, .accessed = std::nullopt, .written = std::nullopt},
         false},
        {"name differs while a time is null",
         {.name = OLESTR("b.txt"), .accessed = std::nullopt},
         false},
        {"a time differs while another is null",
         {.accessed = std::nullopt, .written = OLESTR("2026-12-22 12:00:01")},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary records keep their references until the whole expression ends, so the raw
        // pointers from get() stay valid during the call. The second line swaps the sides, since
        // the answer must not depend on which record is the older one.
        EXPECT_EQ(wex::IsSameFileState(Record(c.other).get(), Record({}).get()), c.same);
        EXPECT_EQ(wex::IsSameFileState(Record({}).get(), Record(c.other).get()), c.same);
    }
}

TEST(IsSameFileState, NonAsciiLettersCompareWithoutCase) {
    RecordState lower{.path = OLESTR("/\u00E4/"), .name = OLESTR("\u03BF\u03B4\u03BF\u03C3")};
    RecordState upper{.path = OLESTR("/\u00C4/"), .name = OLESTR("\u039F\u0394\u039F\u03A3")};
    EXPECT_TRUE(wex::IsSameFileState(Record(lower).get(), Record(upper).get()));
    // The third letter is now a capital alpha where the lower name has an omicron: another letter,
    // not another case, so folding must not make the two equal.
    upper.name = OLESTR("\u039F\u0394\u0391\u03A3");
    EXPECT_FALSE(wex::IsSameFileState(Record(lower).get(), Record(upper).get()));
#ifndef _WIN32
    // Simple case folding also meets the letters that have two small forms.
    lower.name = OLESTR("\u03BF\u03B4\u03BF\u03C2");
    // Puts back the omicron that was replaced above. The lower name now ends in the final sigma
    // U+03C2, which simple folding maps to U+03C3, as it does the capital U+03A3.
    upper.name = OLESTR("\u039F\u0394\u039F\u03A3");
    EXPECT_TRUE(wex::IsSameFileState(Record(lower).get(), Record(upper).get()));
#endif
}

// Anyone who can write to a watched folder can make a time null (a date the system cannot show):
// that must neither end the watch nor hide a change.
TEST(IsSameFileState, TwoNullTimesAreEqualAndANullAgainstATextDiffers) {
    const RecordState allNull{
        .created = std::nullopt, .accessed = std::nullopt, .written = std::nullopt};
    const struct {
        const char* what;
        RecordState a;
        RecordState b;
        bool same;
    } cases[] = {
        {"all three null on both sides", allNull, allNull, true},
        {"the access time null on both sides",
         {.accessed = std::nullopt},
         {.accessed = std::nullopt},
         true},
        {"the creation time null on one side", {.created = std::nullopt}, {}, false},
        {"the access time null on one side", {.accessed = std::nullopt}, {}, false},
        {"the write time null on one side", {.written = std::nullopt}, {}, false},
        {"all null on one side", allNull, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wex::IsSameFileState(Record(c.a).get(), Record(c.b).get()), c.same);
        EXPECT_EQ(wex::IsSameFileState(Record(c.b).get(), Record(c.a).get()), c.same);
    }
}

// Two saves within one second show the same texts; the records the component made tell them
// apart, while a record filled through the setters is compared by its texts.
TEST(IsSameFileState, RecordsMadeFromEntriesCompareTimesAtTheirFullPrecision) {
    FileEntry file = File("a.txt");
    // A whole number of seconds plus 1000 ticks. The later file lies 6000 ticks past the same
    // second, so both records show the same text and only the ticks tell them apart.
    file.TimeLastWritten.ticks = 13442421909 * wex::kTicksPerSecond + 1000;
    FileEntry later = file;
    later.TimeLastWritten.ticks += 5000;
    const auto first = wex::MakeChangedFileInfo("/data/", file);
    const auto again = wex::MakeChangedFileInfo("/data/", file);
    const auto second = wex::MakeChangedFileInfo("/data/", later);
    EXPECT_TRUE(wex::IsSameFileState(first.get(), again.get()));
    EXPECT_FALSE(wex::IsSameFileState(first.get(), second.get()));

    comrt::Variant text;
    // Reads the time as text and sets that very text again. What the record shows does not change,
    // but the finer value no longer counts, so the record that differed from the first one now
    // equals it.
    ASSERT_EQ(second->get_TimeLastWritten(text.put()), S_OK);
    wex::ChangedFileInfo::TimeLastWritten(second.get(), *text.get());
    EXPECT_TRUE(wex::IsSameFileState(first.get(), second.get()))
        << "a time set through the setter is compared as its text";
}

// No setter has run on either record, so this covers the state in which CreateChangedFileInfo
// leaves them.
TEST(IsSameFileState, TwoUnfilledRecordsAreTheSame) {
    comrt::ComPtr<wex::ChangedFileInfo> a = wex::CreateChangedFileInfo();
    comrt::ComPtr<wex::ChangedFileInfo> b = wex::CreateChangedFileInfo();
    EXPECT_TRUE(wex::IsSameFileState(a.get(), b.get()));
}

} // namespace
