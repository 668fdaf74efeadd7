// The two windows as designed: every control's box converted from twips, the fixed dialog
// frames, the start positions, the tab order and the first focus, and captions that fit.
#include "form_font.h"
#include "form_layout.h"
#include "frmMain.h"
#include "frmResults.h"
#include "window_driver.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <vector>

using client::TwipsBox;
using client_test::Control;

namespace {

// One row of a layout table. The box is in twips relative to the window's client area, and
// ExpectControlsAsDesigned converts it at the window's own density before comparing. An empty
// caption differs from a null one: it demands that the control starts without text.
struct DesignedControl {
    const char* name;
    const char* caption; // null for a control without one
    TwipsBox box;
};

// The layout tables, as designed.
const DesignedControl kMainControls[] = {
    {"Label1", "Folders to watch: (Check to include subfolders)", {90, 315, 3705, 240}},
    {"lbxFolders", nullptr, {45, 585, 3705, 2085}},
    {"cmdAddFolder", "&Add Folder", {3825, 585, 1185, 420}},
    {"cmdStartWatch", "&Start Watch", {3825, 1080, 1185, 375}},
    {"cmdEndWatch", "&End Watch", {3825, 1530, 1185, 375}},
    {"cmdClear", "&Clear", {3825, 1980, 1185, 375}},
    {"lblStatus", "", {0, 2700, 4965, 465}},
};

// The rows are 480 twips apart and 375 high, which at 96 dpi is a 25-pixel box every 32 pixels.
const DesignedControl kResultControls[] = {
    {"cmdClose", "&Close", {4680, 120, 1215, 375}},
    {"Label1", "Path:", {120, 120, 1695, 375}},
    {"lblPath", "", {1920, 120, 2655, 375}},
    {"Label2", "Name:", {120, 600, 1695, 375}},
    {"lblName", "", {1920, 600, 2655, 375}},
    {"Label3", "Size:", {120, 1080, 1695, 375}},
    {"lblSize", "", {1920, 1080, 2655, 375}},
    {"Label4", "Time Created:", {120, 1560, 1695, 375}},
    {"lblTimeCreated", "", {1920, 1560, 2655, 375}},
    {"Label5", "Time Last Accessed:", {120, 2040, 1695, 375}},
    {"lblTimeLastAccessed", "", {1920, 2040, 2655, 375}},
    {"Label6", "Time Modified:", {120, 2520, 1695, 375}},
    {"lblTimeModified", "", {1920, 2520, 2655, 375}},
};

// The label cast also matches classes derived from QLabel. Controls that are neither button nor
// label yield an empty text, which ExpectCaptionsFit and the font test take as nothing to measure.
QString CaptionOf(const QWidget& control) {
    if (const auto* button = qobject_cast<const QPushButton*>(&control)) {
        return button->text();
    }
    if (const auto* label = qobject_cast<const QLabel*>(&control)) {
        return label->text();
    }
    return {};
}

// A missing control ends this helper through ASSERT_NE, leaving the later rows unchecked, while
// the calling test goes on.
void ExpectControlsAsDesigned(const QWidget& window, std::span<const DesignedControl> controls) {
    const int dpiX = window.logicalDpiX();
    const int dpiY = window.logicalDpiY();
    for (const DesignedControl& designed : controls) {
        SCOPED_TRACE(designed.name);
        const QWidget* control = Control<QWidget>(window, designed.name);
        ASSERT_NE(control, nullptr);
        // geometry() is relative to the parent, so the comparison with the designed box holds only
        // for direct children of the window.
        EXPECT_EQ(control->parentWidget(), &window);
        EXPECT_EQ(control->geometry(), client::TwipsToPixels(designed.box, dpiX, dpiY));
        if (designed.caption != nullptr) {
            EXPECT_EQ(CaptionOf(*control), QString::fromLatin1(designed.caption));
        }
    }
}

// The width the caption's text needs in the window's font, against the room its control
// draws it in: the label's contents, or the button's contents inside its bevel and margin.
void ExpectCaptionsFit(const QWidget& window) {
    const QFontMetrics metrics(window.font());
    // Counts the measured captions, so that a window in which none was found fails instead of
    // passing with an empty loop.
    int checked = 0;
    for (const QWidget* control : window.findChildren<QWidget*>()) {
        const QString caption = CaptionOf(*control);
        if (caption.isEmpty()) {
            continue;
        }
        SCOPED_TRACE(caption.toStdString());
        QRect room = control->contentsRect();
        if (const auto* button = qobject_cast<const QPushButton*>(control)) {
            // initFrom() copies only the general widget state, such as rectangle and font metrics.
            // Text and the auto-default feature are set by hand because a style may reserve extra
            // room for them, which narrows the contents rectangle.
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = caption;
            if (button->autoDefault()) {
                option.features |= QStyleOptionButton::AutoDefaultButton;
            }
            room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        }
        // Widths are measured with the window's font, so a control whose own font has another
        // height would make the measurement meaningless.
        EXPECT_EQ(QFontMetrics(control->font()).height(), metrics.height());
        // Access key marks are not drawn, so they are dropped before measuring. The caption has to
        // fit on a single line, since its full advance is compared with the room.
        EXPECT_LE(metrics.horizontalAdvance(client::VisibleCaption(caption)), room.width());
        EXPECT_LE(metrics.height(), room.height());
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// CustomizeWindowHint turns off the default title bar hints, so the flags set explicitly decide
// which buttons appear. The size is the client area without the frame; equal minimum and maximum
// sizes keep the user from resizing it. At 96 dpi, 5010 by 3195 twips is 334 by 213 pixels.
void ExpectFixedDialogFrame(const QWidget& window, int widthTwips, int heightTwips) {
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
    const QSize client(client::TwipsToPixels(widthTwips, window.logicalDpiX()),
                       client::TwipsToPixels(heightTwips, window.logicalDpiY()));
    EXPECT_EQ(window.size(), client);
    EXPECT_EQ(window.minimumSize(), client);
    EXPECT_EQ(window.maximumSize(), client);
}

// Works from width and height, because QRect's right() and bottom() lie one pixel inside the true
// edge. A rectangle at 0 that is 334 wide has its centre at 167 here, where QRect::center() gives
// 166.
QPoint Centre(const QRect& r) {
    return {r.left() + r.width() / 2, r.top() + r.height() / 2};
}

// Integer centring may leave the window half a pixel off the exact centre.
void ExpectCentred(const QRect& window, const QRect& area) {
    // The Manhattan length adds both axes: one pixel off in each direction passes, as does two in
    // one direction, but two and one together fail.
    EXPECT_LE((Centre(window) - Centre(area)).manhattanLength(), 2)
        << "window " << window.x() << "," << window.y() << " area " << area.x() << "," << area.y();
}

// The focusable controls in the order Tab visits them, starting after `first`.
std::vector<QString> TabOrderFrom(QWidget* first, int count) {
    // The focus chain is a ring that also holds labels and the window itself, so widgets without
    // the Tab focus bit are skipped. The policy is read, not the enabled state, so a disabled
    // button still counts. The walk ends back at `first` or once `count` names are collected.
    std::vector<QString> order;
    QWidget* w = first;
    do {
        if (w->focusPolicy() & Qt::TabFocus) {
            order.push_back(w->objectName());
        }
        w = w->nextInFocusChain();
    } while (w != first && static_cast<int>(order.size()) < count);
    return order;
}

TEST(TwipsTest, FifteenTwipsMakeOnePixelAt96DpiAndScaleWithDensity) {
    struct Case {
        int twips;
        int dpi;
        int pixels;
    };
    // A twip is 1/1440 inch, so pixels are twips * dpi / 1440, rounded to nearest with halves
    // going up: 1185 at 120 dpi is 98.75 and gives 99, 1185 at 144 dpi is 118.5 and gives 119. At
    // 96 dpi, 7 twips (0.47) vanish while 8 (0.53) make a pixel.
    const Case cases[] = {{15, 96, 1},     {5010, 96, 334}, {3195, 96, 213},  {45, 96, 3},
                          {1185, 120, 99}, {375, 120, 31},  {1185, 144, 119}, {1440, 144, 144},
                          {0, 96, 0},      {7, 96, 0},      {8, 96, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(client::TwipsToPixels(c.twips, c.dpi), c.pixels)
            << c.twips << " twips at " << c.dpi << " dpi";
    }
}

TEST(MainWindowLayoutTest, ControlsStandInTheirDesignedBoxesWithTheirCaptions) {
    client_test::MainWindow main;
    EXPECT_EQ(main.form().windowTitle(), QStringLiteral("FindFirstChangeNotification Sample"));
    ExpectControlsAsDesigned(main.form(), kMainControls);
    ExpectFixedDialogFrame(main.form(), 5010, 3195);
}

TEST(MainWindowLayoutTest, StatusLineAloneHasASingleLineBorder) {
    client_test::MainWindow main;
    const QLabel* status = main.lblStatus();
    EXPECT_EQ(status->frameShape(), QFrame::Box);
    EXPECT_EQ(status->frameShadow(), QFrame::Plain);
    EXPECT_EQ(status->lineWidth(), 1);
    EXPECT_EQ(Control<QLabel>(main.form(), "Label1")->frameShape(), QFrame::NoFrame);
}

TEST(MainWindowLayoutTest, OpensCentredOnTheScreenAsATaskBarWindow) {
    client_test::MainWindow main;
    EXPECT_EQ(main.form().windowType(), Qt::Window);
    EXPECT_EQ(main.form().parentWidget(), nullptr);
    // The available geometry leaves out space reserved by task bars and the like, and the window
    // is taken with its frame.
    ExpectCentred(main.form().frameGeometry(), main.form().screen()->availableGeometry());
}

TEST(MainWindowLayoutTest, TabOrderRunsThroughTheButtonsThenTheListAndFocusStartsOnAddFolder) {
    client_test::MainWindow main;
    // The application's focus widget is null while none of its windows is active, so this also
    // needs the main window to be activated by now.
    EXPECT_EQ(QApplication::focusWidget(), main.cmdAddFolder());
    const std::vector<QString> expected = {"cmdAddFolder", "cmdStartWatch", "cmdEndWatch",
                                           "cmdClear", "lbxFolders"};
    EXPECT_EQ(TabOrderFrom(main.cmdAddFolder(), 5), expected);
}

TEST(MainWindowLayoutTest, EveryCaptionFitsItsControl) {
    client_test::MainWindow main;
    ExpectCaptionsFit(main.form());
}

TEST(ResultWindowLayoutTest, ControlsStandInTheirDesignedBoxesWithTheirCaptions) {
    client_test::MainWindow main;
    frmResults results(main.form());
    EXPECT_EQ(results.windowTitle(), QStringLiteral("File Changed"));
    ExpectControlsAsDesigned(results, kResultControls);
    ExpectFixedDialogFrame(results, 6030, 3195);
    for (const QLabel* label : results.findChildren<QLabel*>()) {
        EXPECT_EQ(label->frameShape(), QFrame::NoFrame) << label->objectName().toStdString();
    }
    ExpectCaptionsFit(results);
}

TEST(ResultWindowLayoutTest, OpensModallyCentredOverItsOwnerWithFocusOnClose) {
    client_test::MainWindow main;
    // Moves the owner towards the corner, so that its centre and the screen's differ and the
    // centring check can tell them apart.
    main.form().move(40, 30);
    frmResults results(main.form());
    QRect shownAt;
    QWidget* focus = nullptr;
    bool transient = false;
    // exec() blocks in its own event loop, so the checks are queued beforehand and run inside it.
    // Focus and frame are recorded while the dialog is still open, and close() is what lets exec()
    // return.
    QTimer::singleShot(0, &results, [&] {
        static_cast<void>(QTest::qWaitForWindowExposed(&results));
        shownAt = results.frameGeometry();
        focus = QApplication::focusWidget();
        transient = results.windowHandle()->transientParent() == main.form().windowHandle();
        results.close();
    });
    results.exec();
    EXPECT_FALSE(results.isVisible());
    // Owned by the main window: a transient dialog, which window managers keep off the task bar.
    EXPECT_EQ(results.windowType(), Qt::Dialog);
    // Read from the native window handles, which exist once the dialog has been shown.
    EXPECT_TRUE(transient);
    EXPECT_EQ(focus, Control<QPushButton>(results, "cmdClose"));
    ExpectCentred(shownAt, main.form().frameGeometry());
}

// Collects the room of each captioned control, then checks two things: a 9-point DejaVu Sans cuts
// at least one caption, and the font FitCaptionFont derives from it cuts none. The first applies
// only where that family is installed, since Qt otherwise substitutes another; the second holds
// for whichever font results.
TEST(CaptionFontTest, TheDesktopDefaultCutsCaptionsWhichTheChosenFontFits) {
    client_test::MainWindow main;
    std::vector<client::CaptionRoom> rooms;
    for (const QWidget* control : main.form().findChildren<QWidget*>()) {
        if (const QString caption = CaptionOf(*control); !caption.isEmpty()) {
            rooms.push_back(client::CaptionRoomOf(*control, caption));
        }
    }
    QFont wide(QStringLiteral("DejaVu Sans"));
    wide.setPointSizeF(9);
    int cut = 0;
    for (const client::CaptionRoom& room : rooms) {
        cut += client::CaptionFits(wide, room) ? 0 : 1;
    }
    // The fault the choice guards against, on this machine's fonts.
    if (QFontInfo(wide).family() == QStringLiteral("DejaVu Sans")) {
        EXPECT_GT(cut, 0);
    }
    const QFont chosen = client::FitCaptionFont(wide, rooms);
    for (const client::CaptionRoom& room : rooms) {
        EXPECT_TRUE(client::CaptionFits(chosen, room)) << room.caption.toStdString();
    }
}

// A single ampersand marks the next character as access key and disappears, a doubled one stands
// for a literal ampersand, and one at the very end has nothing to mark and stays.
TEST(CaptionFontTest, VisibleCaptionDropsAccessKeyMarks) {
    EXPECT_EQ(client::VisibleCaption(QStringLiteral("&Add Folder")), QStringLiteral("Add Folder"));
    EXPECT_EQ(client::VisibleCaption(QStringLiteral("Save && &Quit")),
              QStringLiteral("Save & Quit"));
    EXPECT_EQ(client::VisibleCaption(QStringLiteral("Trailing&")), QStringLiteral("Trailing&"));
}

} // namespace
