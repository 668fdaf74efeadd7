/*
 * Builds the folders and files a watch test needs, starts the watch by clicking the real button,
 * and supplies the conditions and steps scenarios are made of. A test adds its steps first and
 * calls StartWatch last, because the click does not return while the watch runs and the steps act
 * from inside it.
 */
#include "watch_fixture.h"

#include <QDir>
#include <QFile>

namespace client_test {

namespace {
constexpr int kScenarioDeadlineMs = 30000;
}

QString WatchTest::MakeFolder(const QString& relative) const {
    const QString path = root.filePath(relative);
    EXPECT_TRUE(QDir().mkpath(path)) << path.toStdString();
    return path;
}

void WatchTest::WriteFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
}

void WatchTest::StartWatch() {
    scenario.RescueAfter(kScenarioDeadlineMs, [this] { CloseEverything(main.form()); });
    scenario.Start();
    main.Click(main.cmdStartWatch());
}

ShownBox WatchTest::StartFailingAfterScanning(const QString& tree) {
    const QString gone = MakeFolder(QStringLiteral("gone"));
    main.AddFolder(tree);
    main.AddFolder(gone);
    main.ToggleItem(0);
    // Deleted only after it was listed, and listed behind the tree, so the tree is scanned before
    // the start reaches the missing folder.
    EXPECT_TRUE(QDir(gone).removeRecursively());
    ShownBox box;
    AnswerNextMessageBox(box);
    StartWatch();
    return box;
}

Scenario::Condition WatchTest::WatchRunning(const MainWindow& window) {
    return [&window] { return window.Watching(); };
}

Scenario::Condition WatchTest::ResultWindowOpen(int nth) const {
    // The count tells the nth window from an earlier one that is still open; once the window
    // closes this is false again.
    return [this, nth] { return results.Shown() == nth && results.Open() != nullptr; };
}

Scenario::Condition WatchTest::ResultWindowClosed() const {
    return [this] { return results.Open() == nullptr; };
}

void WatchTest::ReadFirstResultThenEnd(Scenario& steps, ShownResult& shown) {
    steps
        .When(ResultWindowOpen(1),
              [this, &shown] {
                  shown = ReadResult(*results.Open());
                  CloseWithButton(*results.Open());
              })
        .When(ResultWindowClosed(), [this] { main.Click(main.cmdEndWatch()); });
}

} // namespace client_test
