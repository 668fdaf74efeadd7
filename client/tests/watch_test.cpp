// The main window's handlers against the real component: starting, ending and clearing watches,
// errors in the message box, the status line and one result window per change.
#include "watch_fixture.h"

#include "contract/errors.h"
#include "ole_text.h"

#include "elided_label.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

namespace client_test {
namespace {

const QString kFolderNotFoundText =
    QStringLiteral("Error: -2147211504\r\nThe system cannot find the path specified.");

// A click as the window system queues it: delivered by the next pass of whatever event loop
// runs, here the watch's pump step, together with every other input already queued.
void QueueClick(QPushButton* button, ulong timestampMs) {
    // Taken in button coordinates, then mapped to the screen, because a mouse event carries both
    // positions.
    const QPointF at = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(at);
    // postEvent takes ownership of the event, so it must come from the heap and is not deleted
    // here. The second button argument is the state after the event: left still held for the
    // press, none for the release.
    auto* press = new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                  Qt::LeftButton, Qt::NoModifier);
    // Set by hand so that a test decides how far apart two clicks seem to be, whatever time really
    // passes between them.
    press->setTimestamp(timestampMs);
    QCoreApplication::postEvent(button, press);
    auto* release = new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                    Qt::NoButton, Qt::NoModifier);
    release->setTimestamp(timestampMs);
    QCoreApplication::postEvent(button, release);
}

TEST_F(WatchTest, StartWatchWithNoFolderShowsError9ThenEndWatchRestoresTheButtons) {
    // The cancelled picker must leave the list empty and the buttons in their idle state, which is
    // the starting point for the failure below.
    main.AddFolderCancelled();
    EXPECT_TRUE(main.cmdStartWatch()->isEnabled());
    EXPECT_FALSE(main.cmdEndWatch()->isEnabled());

    ShownBox box;
    // Armed before the click: the box is modal and blocks inside the click, so only a timer that
    // is already running can answer it.
    AnswerNextMessageBox(box);
    StartWatch();
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("Error: 9\r\n"))) << box.text.toStdString();
    // The title is the source of the error. Its length is counted without the terminating null,
    // because FromOle gets the text as a pointer and a length.
    EXPECT_EQ(
        box.title,
        client::FromOle(wex::kSourceRuntime,
                        static_cast<UINT>(std::char_traits<OLECHAR>::length(wex::kSourceRuntime))));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // This error leaves the buttons as they are during a watch, unlike the deleted folder's error
    // in the next test, so End Watch is the way back to the idle state.
    EXPECT_FALSE(main.cmdStartWatch()->isEnabled());
    EXPECT_TRUE(main.cmdEndWatch()->isEnabled());

    main.Click(main.cmdEndWatch());
    EXPECT_TRUE(main.cmdStartWatch()->isEnabled());
    EXPECT_FALSE(main.cmdEndWatch()->isEnabled());
}

TEST_F(WatchTest, DeletedFolderShowsTheComponentsErrorAndTheWatchDoesNotStart) {
    // StartFailingAfterScanning ticks this folder, so the scan goes on into the subfolder and that
    // is the last path the status line gets.
    const QString scanned = MakeFolder(QStringLiteral("scanned"));
    MakeFolder(QStringLiteral("scanned/sub"));
    const ShownBox box = StartFailingAfterScanning(scanned);
    EXPECT_EQ(box.text, kFolderNotFoundText);
    EXPECT_EQ(box.title, QStringLiteral("Wexmoor.WatchFolder"));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // Stopped before its fourth step: the buttons as they were, the status line as the scan of
    // the first folder left it.
    EXPECT_TRUE(main.cmdStartWatch()->isEnabled());
    EXPECT_FALSE(main.cmdEndWatch()->isEnabled());
    // The status text is the full path with a closing slash, here the test's root followed by
    // "/scanned/sub/".
    EXPECT_EQ(main.lblStatus()->text(), WithSlash(scanned) + QStringLiteral("sub/"));
    EXPECT_EQ(results.Shown(), 0);
}

TEST_F(WatchTest, TickedItemsIncludeSubfoldersUntickedOnesDoNotAndOnlyLastWriteCounts) {
    // Listed first, so that a signal from either would be handled before the one expected.
    const QString renamedIn = MakeFolder(QStringLiteral("renamed"));
    // Created before the watch starts, so that the rename is the only thing that happens in this
    // folder while it is watched.
    WriteFile(renamedIn + QStringLiteral("/before.txt"));
    const QString unticked = MakeFolder(QStringLiteral("unticked"));
    MakeFolder(QStringLiteral("unticked/sub"));
    const QString ticked = MakeFolder(QStringLiteral("ticked"));
    MakeFolder(QStringLiteral("ticked/sub"));
    main.AddFolder(renamedIn);
    main.AddFolder(unticked);
    main.AddFolder(ticked);
    // Rows count from 0 in the order of adding, so row 2 is the folder `ticked`.
    main.ToggleItem(2);

    ShownResult shown;
    scenario.When(WatchRunning(main), [&] {
        // A rename signals only a file-name filter.
        ASSERT_TRUE(QFile::rename(renamedIn + QStringLiteral("/before.txt"),
                                  renamedIn + QStringLiteral("/after.txt")));
        // The folder itself is watched but its subfolders are not, so this write must go
        // unreported.
        WriteFile(unticked + QStringLiteral("/sub/below-unticked.txt"));
        WriteFile(ticked + QStringLiteral("/sub/below-ticked.txt"));
    });
    // Only the first result window is read. Had the rename or the write below the unticked folder
    // been reported, that window would have come first and the path check would fail.
    ReadFirstResultThenEnd(scenario, shown);
    StartWatch();
    EXPECT_TRUE(scenario.Finished());
    // The reported path is the folder that holds the file, with a closing slash; the file name
    // comes separately.
    EXPECT_EQ(shown.path, WithSlash(ticked) + QStringLiteral("sub/"));
    EXPECT_EQ(shown.name, QStringLiteral("below-ticked.txt"));
}

TEST_F(WatchTest, TheSameFolderTwiceIsAddedForBothItems) {
    const QString folder = MakeFolder(QStringLiteral("twice"));
    MakeFolder(QStringLiteral("twice/sub"));
    main.AddFolder(folder);
    main.AddFolder(folder);
    // Only the second item includes the subfolders: a change below is seen only if that item
    // was added too.
    main.ToggleItem(1);

    ShownResult shown;
    scenario.When(WatchRunning(main), [&] { WriteFile(folder + QStringLiteral("/sub/new.txt")); });
    ReadFirstResultThenEnd(scenario, shown);
    StartWatch();
    EXPECT_TRUE(scenario.Finished());
    EXPECT_EQ(shown.path, WithSlash(folder) + QStringLiteral("sub/"));
    EXPECT_EQ(shown.name, QStringLiteral("new.txt"));
    // The list keeps both entries: adding a folder that is already there neither merges nor
    // replaces it.
    EXPECT_EQ(main.lbxFolders()->count(), 2);
}

TEST_F(WatchTest, ClearDuringAWatchEndsItButLeavesTheButtonsUntilEndWatch) {
    main.AddFolder(MakeFolder(QStringLiteral("watched")));
    // No step presses End Watch, so the scenario finishing shows that Clear itself ended the
    // watch. If it did not, StartWatch would stay in the click until the rescue closed everything
    // after 30000 ms.
    scenario.When(WatchRunning(main), [&] { main.Click(main.cmdClear()); });
    StartWatch();
    // The click returned: the watch has ended.
    EXPECT_TRUE(scenario.Finished());
    EXPECT_EQ(main.lbxFolders()->count(), 0);
    // Clear empties the list but does not touch these two buttons, so they still look as they do
    // during a watch until End Watch is clicked.
    EXPECT_FALSE(main.cmdStartWatch()->isEnabled());
    EXPECT_TRUE(main.cmdEndWatch()->isEnabled());

    main.Click(main.cmdEndWatch());
    EXPECT_TRUE(main.cmdStartWatch()->isEnabled());
    EXPECT_FALSE(main.cmdEndWatch()->isEnabled());
}

TEST_F(WatchTest, ClosingTheWindowDuringAWatchEndsItAndNoEventReachesTheWindow) {
    const QString folder = MakeFolder(QStringLiteral("watched"));
    main.AddFolder(folder);
    scenario.When(WatchRunning(main), [&] {
        // Pending in the watcher when the window unloads: it must never be shown.
        WriteFile(folder + QStringLiteral("/late.txt"));
        main.CloseByCloseBox();
    });
    // There is no End Watch step here either: closing the window has to end the nested watch, or
    // this call would not return before the rescue.
    StartWatch();
    EXPECT_TRUE(scenario.Finished());
    EXPECT_FALSE(main.Visible());
    // Zero windows is the real check for the late file, since it was written while the watch still
    // ran.
    EXPECT_EQ(results.Shown(), 0);
    EXPECT_FALSE(main.form().CFIInstance());
}

TEST_F(WatchTest, TheProgramEndsOnlyAfterTheRunningStartWatchHasReturned) {
    main.AddFolder(MakeFolder(QStringLiteral("watched")));
    bool handlerReturned = false;
    bool returnedBeforeExit = false;
    // StartWatch is not used because the click has to come from inside exec below, so the rescue
    // is armed here with the same limit.
    scenario.RescueAfter(30000, [this] { CloseEverything(main.form()); });
    scenario.When(WatchRunning(main), [&] { main.CloseByCloseBox(); });
    // Must come before exec, which blocks until the program quits.
    scenario.Start();
    // As the program runs: the click's handler nested in the application's event loop, which
    // closing the last window quits.
    QTimer::singleShot(0, &main.form(), [&] {
        // Blocks for as long as the watch runs, so the flag on the next line is set only after the
        // Start Watch handler has returned.
        main.Click(main.cmdStartWatch());
        handlerReturned = true;
    });
    // Closing the last window is what makes exec return, so this test depends on the setting and
    // states it.
    QApplication::setQuitOnLastWindowClosed(true);
    QApplication::exec();
    // Copied as soon as exec is back. If the loop could end with the click still unfinished, the
    // flag would still be false here.
    returnedBeforeExit = handlerReturned;
    EXPECT_TRUE(scenario.Finished());
    EXPECT_TRUE(returnedBeforeExit);
    EXPECT_FALSE(main.Visible());
}

TEST_F(WatchTest, ClosingTheWindowWhileFoldersAreAddedStopsBeforeTheWatch) {
    const QString tree = MakeFolder(QStringLiteral("tree"));
    // The close has to arrive while the scan is still going; 40 subfolders give it many folders to
    // enter, and so many chances for the step to run.
    for (int i = 0; i < 40; ++i) {
        MakeFolder(QStringLiteral("tree/sub%1").arg(i));
    }
    main.AddFolder(tree);
    main.ToggleItem(0);
    ShownBox box;
    // Armed although no box is expected. If one came up, it would be answered instead of blocking
    // the click, and its text would fail the last check.
    AnswerNextMessageBox(box);
    QString statusAtClose;
    // The scan writes the first status text, so a text that is not empty means that folders are
    // being added and the watch has not begun.
    scenario.When([&] { return !main.lblStatus()->text().isEmpty(); },
                  [&] {
                      statusAtClose = main.lblStatus()->text();
                      main.CloseByCloseBox();
                  });
    StartWatch();
    // The click returned without a watch, and the handler touched no control after the close.
    EXPECT_TRUE(scenario.Finished());
    EXPECT_FALSE(main.Visible());
    // End Watch is still disabled, which shows that the handler stopped before the point where a
    // start switches the buttons.
    EXPECT_FALSE(main.cmdEndWatch()->isEnabled());
    // Only the beginning is compared, because how far the scan got before the close varies from
    // run to run.
    EXPECT_TRUE(main.lblStatus()->text().startsWith(WithSlash(tree)));
    EXPECT_TRUE(box.text.isEmpty()) << box.text.toStdString();
}

TEST_F(WatchTest, ClearWhileFoldersAreAddedStopsTheHandlerWithTheWindowsOwnError) {
    const QString tree = MakeFolder(QStringLiteral("tree"));
    for (int i = 0; i < 40; ++i) {
        MakeFolder(QStringLiteral("tree/sub%1").arg(i));
    }
    main.AddFolder(tree);
    // With a second folder, the handler still has an item to read when Clear empties the list
    // during the scan of the first.
    main.AddFolder(MakeFolder(QStringLiteral("second")));
    main.ToggleItem(0);
    ShownBox box;
    AnswerNextMessageBox(box);
    scenario.When([&] { return !main.lblStatus()->text().isEmpty(); },
                  [&] { main.Click(main.cmdClear()); });
    StartWatch();
    EXPECT_TRUE(scenario.Finished());
    // Only the number and the line break are compared; the description after them is left open.
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("Error: 381\r\n"))) << box.text.toStdString();
    // The title names the source of the error. The component's own failure carries
    // "Wexmoor.WatchFolder" here, so this tells the two apart.
    EXPECT_EQ(box.title, QStringLiteral("Test"));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    // Stopped during the scan, so the buttons were never switched and no End Watch is needed,
    // unlike after Clear in a running watch.
    EXPECT_TRUE(main.cmdStartWatch()->isEnabled());
    EXPECT_FALSE(main.cmdEndWatch()->isEnabled());
}

TEST_F(WatchTest, NoSecondWatchStartsWhileOneRuns) {
    const QString folder = MakeFolder(QStringLiteral("watched"));
    main.AddFolder(folder);
    // Both flags start with the value the checks reject, so a step that never ran cannot pass for
    // a good result.
    bool startEnabledAfterAdd = true;
    bool endEnabledAfterAdd = false;
    scenario
        .When(WatchRunning(main),
              [&] {
                  // Add Folder leaves the watch buttons to the running Start Watch handler.
                  main.AddFolder(MakeFolder(QStringLiteral("added")));
                  startEnabledAfterAdd = main.cmdStartWatch()->isEnabled();
                  endEnabledAfterAdd = main.cmdEndWatch()->isEnabled();
                  // The button is disabled at this point, so the click must do nothing. The write
                  // after it shows that the first watch goes on undisturbed.
                  main.Click(main.cmdStartWatch());
                  WriteFile(folder + QStringLiteral("/still-watched.txt"));
              })
        .When(ResultWindowOpen(1), [&] { CloseWithButton(*results.Open()); })
        .When(ResultWindowClosed(), [&] { main.Click(main.cmdEndWatch()); });
    StartWatch();
    EXPECT_TRUE(scenario.Finished());
    EXPECT_FALSE(startEnabledAfterAdd);
    EXPECT_TRUE(endEnabledAfterAdd);
    // The folder added during the watch did enter the list, even though the buttons stayed as they
    // were.
    EXPECT_EQ(main.lbxFolders()->count(), 2);
    // One write gives one window; a second watch on the same folder could have reported it again.
    EXPECT_EQ(results.Shown(), 1);
}

TEST_F(WatchTest, ASecondStartWatchAfterAnEndedOneWatchesWithANewWatcher) {
    const QString first = MakeFolder(QStringLiteral("first"));
    const QString second = MakeFolder(QStringLiteral("second"));
    main.AddFolder(first);
    scenario.When(WatchRunning(main), [&] { main.Click(main.cmdEndWatch()); });
    StartWatch();
    // The rest makes no sense while a first watch may still be running, so a failure here ends the
    // test.
    ASSERT_TRUE(scenario.Finished());
    EXPECT_TRUE(main.cmdStartWatch()->isEnabled());

    // Without this the new watch would include the first folder as well, and the write to it would
    // be reported rightly.
    main.Click(main.cmdClear());
    main.AddFolder(second);
    ShownResult shown;
    // The fixture's scenario has run out and StartWatch would start it again, so the second watch
    // gets its own scenario and is started by a direct click.
    Scenario again;
    again.RescueAfter(30000, [&] { CloseEverything(main.form()); });
    again.When(WatchRunning(main), [&] {
        // Written before the other file, so that a watch left over on the first folder would get
        // its change in first and spoil the path, the name or the count.
        WriteFile(first + QStringLiteral("/old-watch.txt"));
        WriteFile(second + QStringLiteral("/new-watch.txt"));
    });
    ReadFirstResultThenEnd(again, shown);
    again.Start();
    main.Click(main.cmdStartWatch());
    EXPECT_TRUE(again.Finished());
    EXPECT_EQ(shown.path, WithSlash(second));
    EXPECT_EQ(shown.name, QStringLiteral("new-watch.txt"));
    EXPECT_EQ(results.Shown(), 1);
}

TEST_F(WatchTest, StartWatchPressedAMillisecondAfterEndWatchStartsANewWatch) {
    const QString folder = MakeFolder(QStringLiteral("watched"));
    main.AddFolder(folder);
    // Watching is true during the first watch too, so this flag is what tells the restarted watch
    // from it.
    bool ended = false;
    QObject::connect(main.cmdEndWatch(), &QPushButton::clicked, [&] { ended = true; });
    ShownResult shown;
    scenario
        .When(WatchRunning(main),
              [&] {
                  // Both clicks are queued in one step, so the second is already waiting when the
                  // first ends the watch. The stamps 1000 and 1001 put them one millisecond apart.
                  QueueClick(main.cmdEndWatch(), 1000);
                  QueueClick(main.cmdStartWatch(), 1001);
              })
        // Running again after End Watch: the second press started a watch of its own.
        .When([&] { return ended && main.Watching(); },
              [&] { WriteFile(folder + QStringLiteral("/after-restart.txt")); });
    ReadFirstResultThenEnd(scenario, shown);
    // The wait that follows allows 40000 ms against the scenario's 30000, so a stuck run is ended
    // by the rescue before the wait gives up.
    StartWatch();
    // The first handler returned with its watch ended; the second runs from the event loop.
    EXPECT_TRUE(
        WaitFor([&] { return scenario.Finished() && main.cmdStartWatch()->isEnabled(); }, 40000));
    EXPECT_EQ(shown.name, QStringLiteral("after-restart.txt"));
    EXPECT_EQ(results.Shown(), 1);
    EXPECT_FALSE(main.cmdEndWatch()->isEnabled());
}

TEST_F(WatchTest, EndWatchPressedAMillisecondAfterStartWatchEndsTheWatchItStarted) {
    main.AddFolder(MakeFolder(QStringLiteral("watched")));
    bool watchingWhenEndPressed = false;
    bool ended = false;
    // A button emits pressed on the way down and clicked on release, so the state is read before
    // End Watch's click can change it.
    QObject::connect(main.cmdEndWatch(), &QPushButton::pressed,
                     [&] { watchingWhenEndPressed = main.Watching(); });
    QObject::connect(main.cmdEndWatch(), &QPushButton::clicked, [&] { ended = true; });
    // No scenario runs in this test, so it needs its own way out: after 30000 ms it records a
    // failure and closes everything, which ends a watch that would otherwise hold the wait below.
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [this] {
        ADD_FAILURE() << "End Watch was not handled";
        CloseEverything(main.form());
    });
    rescue.start(30000);
    QueueClick(main.cmdStartWatch(), 1000);
    // Posted events that were queued before a handler began wait for it to return; a press
    // arriving later is delivered by the pump step of the watch it started.
    QTimer::singleShot(1, [&] { QueueClick(main.cmdEndWatch(), 1001); });
    // The queued start press is delivered while this waits, so the watch runs nested inside the
    // wait and has to end before the wait can return.
    EXPECT_TRUE(WaitFor([&] { return ended; }));
    EXPECT_TRUE(watchingWhenEndPressed);
    EXPECT_TRUE(main.cmdStartWatch()->isEnabled());
    EXPECT_FALSE(main.cmdEndWatch()->isEnabled());
    // Tells a watch ended by its button from one ended by closing the window.
    EXPECT_TRUE(main.Visible());
}

TEST_F(WatchTest, ReturnAndEnterOnTheFocusedButtonStartAndEndTheWatch) {
    main.AddFolder(MakeFolder(QStringLiteral("watched")));
    // Return is the key of the main block and Enter the one on the keypad, which carries the
    // keypad modifier with it.
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {{Qt::Key_Return, Qt::NoModifier},
                                                              {Qt::Key_Enter, Qt::KeypadModifier}};
    // The step below copies both values through named captures, because C++17 does not let a
    // lambda capture structured bindings directly.
    for (const auto& [key, modifiers] : keys) {
        SCOPED_TRACE(key);
        // The key is sent to the window, which hands it to the widget with the focus, so the focus
        // has to be back on Start Watch in each round.
        main.cmdStartWatch()->setFocus();
        Scenario keyed;
        keyed.RescueAfter(30000, [this] { CloseEverything(main.form()); });
        // End Watch has the focus once the watch runs.
        keyed
            .When(WatchRunning(main),
                  [&, key = key, modifiers = modifiers] {
                      QTest::keyClick(main.form().windowHandle(), key, modifiers);
                  })
            .Start();
        // This press starts the watch and returns only when the step above, running inside it, has
        // pressed the same key on End Watch.
        QTest::keyClick(main.form().windowHandle(), key, modifiers);
        EXPECT_TRUE(keyed.Finished());
        EXPECT_TRUE(main.cmdStartWatch()->isEnabled());
        EXPECT_FALSE(main.cmdEndWatch()->isEnabled());
    }
}

TEST_F(WatchTest, StatusLineShowsTheStartAndTheLastFolderOfALongPathAndTheWholeAsTooltip) {
    // The names are long enough that the whole path should not fit the label, while the last one
    // is short enough to stay whole.
    const QString deep = QStringLiteral("a-long-folder-name-to-fill-the-status-line/") +
                         QStringLiteral("another-long-folder-name-below-it/") +
                         QStringLiteral("and-one-more-long-folder-name/last");
    const QString tree = MakeFolder(QStringLiteral("tree"));
    // One call makes the whole chain. It has no branches, so the scan ends in "last" whatever
    // order it takes siblings in.
    MakeFolder(QStringLiteral("tree/") + deep);
    const ShownBox box = StartFailingAfterScanning(tree);
    // If the start had failed for another reason, the status line might hold something else and
    // the checks below would mean nothing.
    ASSERT_EQ(box.title, QStringLiteral("Wexmoor.WatchFolder"));
    // MainWindow hands out the label as a plain QLabel; the shortened text and the room for it
    // need the derived type.
    auto* status = Control<client::ElidedLabel>(main.form(), "lblStatus");
    const QString whole = WithSlash(tree + QStringLiteral("/") + deep);
    // The label keeps the full path as its text and shortens only what it draws, so the text and
    // the tooltip are equal here.
    EXPECT_EQ(status->text(), whole);
    EXPECT_EQ(status->toolTip(), whole);
    const QString shown = status->shownText();
    // Four characters are enough to show that the start is kept; how much more remains depends on
    // the font and the width.
    EXPECT_TRUE(shown.startsWith(root.path().left(4))) << shown.toStdString();
    // The cut is in the middle: an ellipsis, then the last folder with both of its slashes.
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\u2026/last/"))) << shown.toStdString();
    EXPECT_LE(status->fontMetrics().horizontalAdvance(shown), status->textRoom());
}

TEST_F(WatchTest, StatusLineFollowsTheScanIsEmptiedForTheWatchAndShowsAnArrivingFolder) {
    const QString tree = MakeFolder(QStringLiteral("tree"));
    for (int i = 0; i < 20; ++i) {
        MakeFolder(QStringLiteral("tree/sub%1").arg(i));
    }
    main.AddFolder(tree);
    main.ToggleItem(0);

    QStringList duringScan;
    // A value the label never shows, so that an empty string at the end can come only from the
    // step having read it.
    QString whenWatchStarted = QStringLiteral("unset");
    QString withResultWindow;
    QTimer sampler;
    // An interval of 0 fires whenever the event loop has nothing else to do, so it can catch the
    // status each time the scan lets events through.
    sampler.setInterval(0);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const QString text = main.lblStatus()->text();
        // End Watch is disabled until the watch starts, which keeps the samples to the scan. Equal
        // neighbours are stored once: sub0, sub0, sub1 becomes sub0, sub1.
        if (!main.cmdEndWatch()->isEnabled() && !text.isEmpty() &&
            (duringScan.isEmpty() || duringScan.back() != text)) {
            duringScan.push_back(text);
        }
    });
    sampler.start();
    scenario
        .When(WatchRunning(main),
              [&] {
                  whenWatchStarted = main.lblStatus()->text();
                  // Made after the scan, so the watch has to take in the new folder by itself
                  // before it can report the file written next.
                  MakeFolder(QStringLiteral("tree/sub7/new"));
                  WriteFile(tree + QStringLiteral("/sub7/new/changed.txt"));
              })
        .When(ResultWindowOpen(1),
              [&] {
                  // Read while the result window holds the watch up, so no later folder can have
                  // replaced the text.
                  withResultWindow = main.lblStatus()->text();
                  CloseWithButton(*results.Open());
              })
        .When(ResultWindowClosed(), [&] { main.Click(main.cmdEndWatch()); });
    StartWatch();
    sampler.stop();
    EXPECT_TRUE(scenario.Finished());
    // The loop below would pass without checking anything if no sample had been taken.
    ASSERT_FALSE(duringScan.isEmpty());
    for (const QString& path : duringScan) {
        EXPECT_TRUE(path.startsWith(WithSlash(tree))) << path.toStdString();
        EXPECT_TRUE(path.endsWith(QLatin1Char('/'))) << path.toStdString();
    }
    EXPECT_EQ(whenWatchStarted, QString());
    // A folder that arrives in the tree is announced with ScanStatus before its file is reported.
    EXPECT_EQ(withResultWindow, WithSlash(tree + QStringLiteral("/sub7/new")));
}

TEST_F(WatchTest, TwoChangesShowTwoWindowsTheSecondOnlyAfterTheFirstClosed) {
    const QString folder = MakeFolder(QStringLiteral("watched"));
    main.AddFolder(folder);

    ShownResult first;
    ShownResult second;
    // Set from the destroyed signal, so the wait for the second window demands that the first is
    // gone and not merely hidden.
    bool firstGone = false;
    int shownWhenFirstClosed = 0;
    scenario.When(WatchRunning(main), [&] { WriteFile(folder + QStringLiteral("/one.txt")); })
        .When(ResultWindowOpen(1),
              [&] {
                  // The pointer is good only within this step, since closing the window destroys
                  // it; later steps ask Open again.
                  frmResults* window = results.Open();
                  first = ReadResult(*window);
                  QObject::connect(window, &QObject::destroyed, [&] { firstGone = true; });
                  // Made while the first window holds the watch up: reported after it.
                  WriteFile(folder + QStringLiteral("/two.txt"));
              })
        .When([&] { return !first.name.isEmpty(); },
              [&] {
                  // Read in a step of its own, after events have run since the second write, so a
                  // window opened too early would have been counted.
                  shownWhenFirstClosed = results.Shown();
                  CloseWithButton(*results.Open());
              })
        .When([&] { return firstGone && results.Shown() == 2 && results.Open() != nullptr; },
              [&] {
                  // By now the count is 2 and the first window is destroyed, so Open can only mean
                  // the second.
                  second = ReadResult(*results.Open());
                  CloseWithButton(*results.Open());
              })
        .When(ResultWindowClosed(), [&] { main.Click(main.cmdEndWatch()); });
    StartWatch();
    EXPECT_TRUE(scenario.Finished());
    EXPECT_EQ(shownWhenFirstClosed, 1);
    EXPECT_EQ(first.name, QStringLiteral("one.txt"));
    EXPECT_EQ(second.name, QStringLiteral("two.txt"));
    EXPECT_EQ(second.path, WithSlash(folder));
}

TEST_F(WatchTest, TheResultWindowsCloseBoxClosesItLikeItsButton) {
    const QString folder = MakeFolder(QStringLiteral("watched"));
    main.AddFolder(folder);

    bool firstGone = false;
    ShownResult second;
    scenario.When(WatchRunning(main), [&] { WriteFile(folder + QStringLiteral("/one.txt")); })
        .When(ResultWindowOpen(1),
              [&] {
                  frmResults* window = results.Open();
                  QObject::connect(window, &QObject::destroyed, [&] { firstGone = true; });
                  // Goes through the platform's close request and not the button, yet must destroy
                  // the window and let the watch continue in the same way.
                  CloseByCloseBox(*window);
              })
        // Written only once the first window is gone and the watch goes on.
        .When([&] { return firstGone; }, [&] { WriteFile(folder + QStringLiteral("/two.txt")); })
        .When(ResultWindowOpen(2),
              [&] {
                  // The count reaching 2 shows that the watch was still reporting after the first
                  // window's close box was used.
                  second = ReadResult(*results.Open());
                  CloseByCloseBox(*results.Open());
              })
        .When(ResultWindowClosed(), [&] { main.Click(main.cmdEndWatch()); });
    StartWatch();
    EXPECT_TRUE(scenario.Finished());
    EXPECT_EQ(second.name, QStringLiteral("two.txt"));
    EXPECT_FALSE(main.cmdEndWatch()->isEnabled());
}

} // namespace
} // namespace client_test
