// The result window filled from a real change record: each label from its own property, the
// size as a signed 32-bit decimal.
#include "watch_fixture.h"

#include "elided_label.h"
#include "ole_text.h"
#include "time_label.h"

#include <comrt/cpp/bstr.h>
#include <comrt/cpp/variant.h>

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace client_test {
namespace {

// The record's own values, as the labels should show them.
ShownResult FromRecord(_ChangedFileInfo* cfi) {
    ShownResult r;
    comrt::Bstr text;
    if (SUCCEEDED(cfi->get_Path(text.put()))) {
        r.path = client::FromBstr(text.get());
    }
    if (SUCCEEDED(cfi->get_Name(text.put()))) {
        r.name = client::FromBstr(text.get());
    }
    LONG size = 0;
    if (SUCCEEDED(cfi->get_Size(&size))) {
        r.size = QString::number(size);
    }
    comrt::Variant time;
    if (SUCCEEDED(cfi->get_TimeCreated(time.put()))) {
        r.created = client::TimeLabelText(*time.get());
    }
    if (SUCCEEDED(cfi->get_TimeLastAccessed(time.put()))) {
        r.accessed = client::TimeLabelText(*time.get());
    }
    if (SUCCEEDED(cfi->get_TimeLastWritten(time.put()))) {
        r.modified = client::TimeLabelText(*time.get());
    }
    return r;
}

void SetTimes(const QString& path, time_t accessed, time_t modified) {
    const timespec times[2] = {{accessed, 0}, {modified, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

class ResultWindowTest : public WatchTest {
protected:
    // Runs one watch in which `change` is made; returns what the result window showed and what
    // the main window's record held while it was open.
    void WatchOneChange(const std::function<void()>& change) {
        scenario.When(WatchRunning(main), change)
            .When(ResultWindowOpen(1),
                  [&] {
                      shown = ReadResult(*results.Open());
                      const comrt::ComPtr<_ChangedFileInfo> cfi = main.form().CFIInstance();
                      ASSERT_TRUE(cfi);
                      expected = FromRecord(cfi.get());
                      CloseWithButton(*results.Open());
                  })
            .When(ResultWindowClosed(), [&] { main.Click(main.cmdEndWatch()); });
        StartWatch();
        EXPECT_TRUE(scenario.Finished());
    }

    ShownResult shown;
    ShownResult expected;
};

TEST_F(ResultWindowTest, EachLabelShowsItsOwnPropertyOfTheRecord) {
    const QString folder = MakeFolder(QStringLiteral("watched"));
    const QString file = folder + QStringLiteral("/times.txt");
    WriteFile(file, "12345");
    main.AddFolder(folder);
    // Accessed and written times far apart, so that a label showing the wrong one is seen.
    WatchOneChange(
        [&] { SetTimes(file, 978350400 /* 2001-01-01 */, 1293883200 /* 2011-01-01 */); });
    EXPECT_EQ(shown.path, WithSlash(folder));
    EXPECT_EQ(shown.name, QStringLiteral("times.txt"));
    EXPECT_EQ(shown.size, QStringLiteral("5"));
    EXPECT_EQ(shown.path, expected.path);
    EXPECT_EQ(shown.name, expected.name);
    EXPECT_EQ(shown.created, expected.created);
    EXPECT_EQ(shown.accessed, expected.accessed);
    EXPECT_EQ(shown.modified, expected.modified);
    EXPECT_FALSE(shown.accessed.isEmpty());
    EXPECT_FALSE(shown.modified.isEmpty());
    EXPECT_NE(shown.accessed, shown.modified);
}

TEST_F(ResultWindowTest, AFileBeyondTwoGibibytesShowsTheSignedSize) {
    const QString folder = MakeFolder(QStringLiteral("watched"));
    const QString file = folder + QStringLiteral("/large.bin");
    WriteFile(file, "");
    main.AddFolder(folder);
    // Sparse: 3 GiB of size, no blocks.
    WatchOneChange([&] { ASSERT_EQ(truncate(QFile::encodeName(file).constData(), 3LL << 30), 0); });
    EXPECT_EQ(shown.name, QStringLiteral("large.bin"));
    EXPECT_EQ(shown.size, QStringLiteral("-1073741824"));
}

TEST_F(ResultWindowTest, LongPathsAndNamesAreElidedInTheMiddleWithTheWholeAsTooltip) {
    const QString folder =
        MakeFolder(QStringLiteral("a-folder-with-a-rather-long-name/and-below-it-another/last"));
    const QString name = QStringLiteral("a-file-name-that-no-label-of-this-size-could-show.txt");
    main.AddFolder(folder);
    struct Seen {
        QString text;
        QString shown;
        QString toolTip;
        bool fits = false;
    };
    Seen path;
    Seen file;
    const auto see = [](const client::ElidedLabel& label) {
        return Seen{label.text(), label.shownText(), label.toolTip(),
                    label.fontMetrics().horizontalAdvance(label.shownText()) <= label.textRoom()};
    };
    scenario.When(WatchRunning(main), [&] { WriteFile(folder + QStringLiteral("/") + name); })
        .When(ResultWindowOpen(1),
              [&] {
                  path = see(*Control<client::ElidedLabel>(*results.Open(), "lblPath"));
                  file = see(*Control<client::ElidedLabel>(*results.Open(), "lblName"));
                  CloseWithButton(*results.Open());
              })
        .When(ResultWindowClosed(), [&] { main.Click(main.cmdEndWatch()); });
    StartWatch();
    EXPECT_TRUE(scenario.Finished());
    EXPECT_EQ(path.text, WithSlash(folder));
    EXPECT_EQ(path.toolTip, path.text);
    EXPECT_TRUE(path.shown.endsWith(QStringLiteral("\u2026/last/"))) << path.shown.toStdString();
    EXPECT_TRUE(path.fits);
    EXPECT_EQ(file.text, name);
    EXPECT_EQ(file.toolTip, name);
    const qsizetype cut = file.shown.indexOf(QChar(0x2026));
    ASSERT_GT(cut, 0) << file.shown.toStdString();
    EXPECT_TRUE(name.startsWith(file.shown.left(cut))) << file.shown.toStdString();
    EXPECT_TRUE(name.endsWith(file.shown.mid(cut + 1))) << file.shown.toStdString();
    EXPECT_TRUE(file.shown.endsWith(QStringLiteral(".txt")));
    EXPECT_TRUE(file.fits);
}

} // namespace
} // namespace client_test
