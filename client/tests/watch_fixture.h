// A main window over real folders with the real component: Start Watch runs the watch nested in
// its click, so whatever happens during the watch is a scenario step acting from a timer.
#pragma once

#include "scenario.h"
#include "window_driver.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace client_test {

class WatchTest : public testing::Test {
protected:
    // Creates the folder (and its parents) under the test's own root; returns its path.
    QString MakeFolder(const QString& relative) const;
    // Creates or overwrites the file with `data`: the write is a last-write change.
    static void WriteFile(const QString& path, const QByteArray& data = "changed");
    static QString WithSlash(const QString& folder) { return folder + QLatin1Char('/'); }

    // Presses Start Watch; returns when its handler has. A scenario that gets stuck is failed
    // and its watch ended by closing everything.
    void StartWatch();
    // Adds `tree` ticked and a folder deleted before the start, then presses Start Watch: the
    // scan of `tree` runs and the start then fails on the deleted folder, so that the status line
    // keeps the last folder the scan entered. Returns the error box it showed.
    ShownBox StartFailingAfterScanning(const QString& tree);
    // Waits until the watch is running.
    static Scenario::Condition WatchRunning(const MainWindow& window);
    // The nth result window of the test is open.
    Scenario::Condition ResultWindowOpen(int nth) const;
    Scenario::Condition ResultWindowClosed() const;
    // Steps: the first result window is read into `shown` and closed with its button, then End
    // Watch is pressed.
    void ReadFirstResultThenEnd(Scenario& steps, ShownResult& shown);

    QTemporaryDir root;
    MainWindow main;
    ResultWindowWatch results;
    Scenario scenario;
};

} // namespace client_test
