// The folder picker, alone and behind Add Folder, and the main window before any watch.
#include "modUtil.h"
#include "scenario.h"
#include "window_driver.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using client_test::MainWindow;

struct SeenPicker {
    QString title;
    bool modal = false;
    QWidget* owner = nullptr;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    bool dirsOnly = false;
    QString openedAt;
    QList<QUrl> sidebar;
    QString afterClickingTheFirstPlace;
    QStringList history;
};

// The mount points the kernel lists for this process, from its own table.
QStringList MountPoints() {
    QStringList points;
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (mounts.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : mounts.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() > 1) {
                // Blanks and other bytes in a mount point are written as octal escapes.
                points.append(QString::fromUtf8(fields[1]).replace(QStringLiteral("\\040"),
                                                                   QStringLiteral(" ")));
            }
        }
    }
    return points;
}

// Records the dialog as it is up, then chooses `folder` (or cancels when empty).
void InspectNextPicker(SeenPicker& seen, const QString& folder) {
    QTimer* poll = new QTimer(qApp);
    poll->setInterval(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &seen] {
        auto* dialog = client_test::ActiveModal<QFileDialog>();
        if (dialog == nullptr) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        seen.title = dialog->windowTitle();
        seen.modal = dialog->isModal();
        seen.owner = dialog->parentWidget();
        seen.mode = dialog->fileMode();
        seen.dirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
        seen.openedAt = dialog->directory().absolutePath();
        seen.sidebar = dialog->sidebarUrls();
        seen.history = dialog->history();
        // A user's click on the first place of the sidebar.
        auto* places = dialog->findChild<QAbstractItemView*>(QStringLiteral("sidebar"));
        if (places != nullptr && places->model()->rowCount() > 0) {
            const QRect first = places->visualRect(places->model()->index(0, 0));
            QTest::mouseClick(places->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
            seen.afterClickingTheFirstPlace = dialog->directory().absolutePath();
        }
    });
    poll->start();
    client_test::AnswerNextPicker(folder);
}

TEST(BrowseForFolderTest, ReturnsTheChosenFolderFromAModalFoldersOnlyDialogTitledWithThePrompt) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("chosen")));
    const QString chosen = root.filePath(QStringLiteral("chosen"));
    QWidget owner;
    owner.show();
    SeenPicker seen;
    InspectNextPicker(seen, chosen);
    EXPECT_EQ(modUtil::BrowseForFolder(QStringLiteral("Pick one"), &owner), chosen);
    EXPECT_EQ(seen.title, QStringLiteral("Pick one"));
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(seen.owner, &owner);
    EXPECT_EQ(seen.mode, QFileDialog::Directory);
    EXPECT_TRUE(seen.dirsOnly);
}

TEST(BrowseForFolderTest, OpensAtHomeWithTheRootHomeAndMountedVolumesBeside) {
    const QList<QUrl> places = modUtil::TopPlaces();
    ASSERT_GE(places.size(), 2);
    EXPECT_EQ(places[0], QUrl::fromLocalFile(QStringLiteral("/")));
    EXPECT_EQ(places[1], QUrl::fromLocalFile(QDir::homePath()));
    const QStringList mounts = MountPoints();
    QStringList seenPaths;
    for (const QUrl& place : places) {
        const QString path = place.toLocalFile();
        EXPECT_FALSE(seenPaths.contains(path)) << path.toStdString();
        seenPaths.append(path);
        EXPECT_TRUE(QFileInfo(path).isDir()) << path.toStdString();
    }
    for (qsizetype i = 2; i < places.size(); ++i) {
        EXPECT_TRUE(mounts.contains(places[i].toLocalFile())) << places[i].toString().toStdString();
    }

    QWidget owner;
    owner.show();
    SeenPicker seen;
    InspectNextPicker(seen, QString());
    EXPECT_EQ(modUtil::BrowseForFolder(QStringLiteral("Pick one"), &owner), QString());
    EXPECT_EQ(seen.openedAt, QDir::homePath());
    EXPECT_EQ(seen.sidebar, places);
    EXPECT_EQ(seen.afterClickingTheFirstPlace, QStringLiteral("/"));
}

TEST(BrowseForFolderTest, ReadsAndWritesNoSettings) {
    const QDir config(qEnvironmentVariable("XDG_CONFIG_HOME"));
    ASSERT_TRUE(config.exists()) << "the tests' entry point gives each process its own";
    QTemporaryDir earlier;
    QTemporaryDir chosen;
    // What Qt's dialog would have kept from an earlier program's pick.
    const QString stateFile = config.filePath(QStringLiteral("QtProject.conf"));
    const QByteArray state =
        "[FileDialog]\nhistory=" + QUrl::fromLocalFile(earlier.path()).toEncoded() +
        "\nlastVisited=" + QUrl::fromLocalFile(earlier.path()).toEncoded() + "\n";
    {
        QFile file(stateFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(state);
    }
    QWidget owner;
    owner.show();
    SeenPicker seen;
    InspectNextPicker(seen, chosen.path());
    EXPECT_EQ(modUtil::BrowseForFolder(QStringLiteral("Pick one"), &owner), chosen.path());
    EXPECT_FALSE(seen.history.contains(earlier.path())) << seen.history.join(u' ').toStdString();
    QFile file(stateFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), state.toStdString());
    file.close();
    EXPECT_EQ(config.entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("QtProject.conf")});
    ASSERT_TRUE(QFile::remove(stateFile));
}

TEST(BrowseForFolderTest, CancelGivesTheEmptyText) {
    QWidget owner;
    owner.show();
    client_test::AnswerNextPicker(QString());
    EXPECT_EQ(modUtil::BrowseForFolder(QStringLiteral("Pick one"), &owner), QString());
}

TEST(AddFolderTest, TheChosenFolderIsAppendedUnticked) {
    QTemporaryDir first;
    QTemporaryDir second;
    MainWindow main;
    SeenPicker seen;
    InspectNextPicker(seen, first.path());
    main.Click(main.cmdAddFolder());
    main.AddFolder(second.path());
    main.AddFolder(first.path());
    EXPECT_EQ(seen.title, QStringLiteral("Please select a folder to add to Notification watch"));
    EXPECT_EQ(seen.owner, &main.form());
    ASSERT_EQ(main.lbxFolders()->count(), 3);
    const QString expected[] = {first.path(), second.path(), first.path()};
    for (int i = 0; i < 3; ++i) {
        const QListWidgetItem* item = main.lbxFolders()->item(i);
        EXPECT_EQ(item->text(), expected[i]);
        EXPECT_TRUE(item->flags().testFlag(Qt::ItemIsUserCheckable));
        EXPECT_EQ(item->checkState(), Qt::Unchecked);
    }
    main.ToggleItem(1);
    EXPECT_EQ(main.lbxFolders()->item(1)->checkState(), Qt::Checked);
    main.ToggleItem(1);
    EXPECT_EQ(main.lbxFolders()->item(1)->checkState(), Qt::Unchecked);
}

TEST(MainWindowIdleTest, OpensWithBothWatchButtonsDisabledAndEverythingEmpty) {
    MainWindow main;
    EXPECT_TRUE(main.cmdAddFolder()->isEnabled());
    EXPECT_FALSE(main.cmdStartWatch()->isEnabled());
    EXPECT_FALSE(main.cmdEndWatch()->isEnabled());
    EXPECT_TRUE(main.cmdClear()->isEnabled());
    EXPECT_EQ(main.lbxFolders()->count(), 0);
    EXPECT_EQ(main.lblStatus()->text(), QString());
    EXPECT_FALSE(main.form().CFIInstance());
}

TEST(MainWindowIdleTest, ClearRightAfterStartChangesNothing) {
    MainWindow main;
    main.Click(main.cmdClear());
    EXPECT_EQ(main.lbxFolders()->count(), 0);
    EXPECT_FALSE(main.cmdStartWatch()->isEnabled());
    EXPECT_FALSE(main.cmdEndWatch()->isEnabled());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(main.Visible());
}

TEST(MainWindowIdleTest, CancelledPickerAddsNothingButEnablesStartWatch) {
    MainWindow main;
    main.AddFolderCancelled();
    EXPECT_EQ(main.lbxFolders()->count(), 0);
    EXPECT_TRUE(main.cmdStartWatch()->isEnabled());
    EXPECT_FALSE(main.cmdEndWatch()->isEnabled());
}

TEST(MainWindowIdleTest, ClearEmptiesTheListAndLeavesTheButtons) {
    QTemporaryDir folder;
    MainWindow main;
    main.AddFolder(folder.path());
    main.AddFolder(folder.path());
    main.Click(main.cmdClear());
    EXPECT_EQ(main.lbxFolders()->count(), 0);
    EXPECT_TRUE(main.cmdStartWatch()->isEnabled());
    EXPECT_FALSE(main.cmdEndWatch()->isEnabled());
}

TEST(MainWindowIdleTest, AltWithTheUnderlinedLetterPressesTheButton) {
    QTemporaryDir folder;
    MainWindow main;
    client_test::AnswerNextPicker(folder.path());
    // An access key presses its button the way a click does, a moment later.
    QTest::keyClick(&main.form(), Qt::Key_A, Qt::AltModifier);
    ASSERT_TRUE(client_test::WaitFor([&] { return main.lbxFolders()->count() == 1; }));
    EXPECT_TRUE(main.cmdStartWatch()->isEnabled());
    // On the offscreen platform nothing hands the activation back once the picker has closed.
    main.form().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main.form()));
    QTest::keyClick(&main.form(), Qt::Key_C, Qt::AltModifier);
    EXPECT_TRUE(client_test::WaitFor([&] { return main.lbxFolders()->count() == 0; }));
}

// This suite's registry is empty: the watcher cannot be created.
TEST(MainWindowIdleTest, StartWatchWithoutTheComponentRegisteredChangesNothing) {
    QTemporaryDir folder;
    MainWindow main;
    main.AddFolder(folder.path());
    client_test::ShownBox box;
    client_test::AnswerNextMessageBox(box);
    main.Click(main.cmdStartWatch());
    EXPECT_EQ(box.title, QStringLiteral("Test"));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    const QString classUnknown = QString::number(static_cast<long>(CO_E_CLASSSTRING));
    const QString classNotRegistered = QString::number(static_cast<long>(REGDB_E_CLASSNOTREG));
    EXPECT_TRUE(
        box.text.startsWith(QStringLiteral("Error: ") + classUnknown + QStringLiteral("\r\n")) ||
        box.text.startsWith(QStringLiteral("Error: ") + classNotRegistered +
                            QStringLiteral("\r\n")))
        << box.text.toStdString();
    EXPECT_TRUE(main.cmdStartWatch()->isEnabled());
    EXPECT_FALSE(main.cmdEndWatch()->isEnabled());
    EXPECT_EQ(main.lbxFolders()->count(), 1);
}

} // namespace
