// The keyboard in both windows: Return and keypad Enter press the main window's focused button,
// as Space does; Enter, Escape and Alt+C close the result window.
#include "scenario.h"
#include "window_driver.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

using client_test::MainWindow;

struct Key {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};
const Key kPressKeys[] = {
    {"Return", Qt::Key_Return, Qt::NoModifier},
    {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier},
    {"Space", Qt::Key_Space, Qt::NoModifier},
};

// Typed into the window as the platform delivers keys: to whichever control has the focus.
void Type(QWidget& window, const Key& key) {
    QTest::keyClick(window.windowHandle(), key.key, key.modifiers);
}

TEST(MainWindowKeysTest, ReturnEnterAndSpacePressTheFocusedButton) {
    for (const Key& key : kPressKeys) {
        SCOPED_TRACE(key.name);
        QTemporaryDir folder;
        MainWindow main;
        ASSERT_EQ(main.form().focusWidget(), main.cmdAddFolder());
        client_test::AnswerNextPicker(folder.path());
        Type(main.form(), key);
        ASSERT_TRUE(client_test::WaitFor([&] { return main.lbxFolders()->count() == 1; }));
        EXPECT_TRUE(main.cmdStartWatch()->isEnabled());

        // On the offscreen platform nothing hands the activation back once the picker has closed.
        main.form().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&main.form()));
        main.cmdClear()->setFocus();
        Type(main.form(), key);
        EXPECT_TRUE(client_test::WaitFor([&] { return main.lbxFolders()->count() == 0; }));
    }
}

TEST(ResultWindowKeysTest, EnterEscapeAndAltCCloseIt) {
    const Key keys[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier},
        {"Escape", Qt::Key_Escape, Qt::NoModifier},
        {"Alt+C", Qt::Key_C, Qt::AltModifier},
    };
    MainWindow main;
    for (const Key& key : keys) {
        SCOPED_TRACE(key.name);
        frmResults results(main.form());
        client_test::Scenario scenario;
        scenario.RescueAfter(10000, [&] { results.close(); });
        scenario
            .When([&] { return QTest::qWaitForWindowActive(&results); },
                  [&] { Type(results, key); })
            .Start();
        results.exec();
        EXPECT_TRUE(scenario.Finished());
        EXPECT_FALSE(results.isVisible());
    }
}

} // namespace
