#include "form_layout.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace client {

int TwipsToPixels(int twips, int dpi) {
    // Rounded to the nearest pixel; integer arithmetic keeps neighbouring boxes consistent.
    const long long scaled = static_cast<long long>(twips) * dpi;
    return static_cast<int>((scaled + kTwipsPerInch / 2) / kTwipsPerInch);
}

QRect TwipsToPixels(const TwipsBox& box, int dpiX, int dpiY) {
    return {TwipsToPixels(box.left, dpiX), TwipsToPixels(box.top, dpiY),
            TwipsToPixels(box.width, dpiX), TwipsToPixels(box.height, dpiY)};
}

void Place(QWidget& widget, const TwipsBox& box) {
    widget.setGeometry(TwipsToPixels(box, widget.logicalDpiX(), widget.logicalDpiY()));
}

void SetFixedDialogFrame(QWidget& window, int clientWidthTwips, int clientHeightTwips) {
    Qt::WindowFlags flags = window.windowFlags() & Qt::WindowType_Mask;
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
             Qt::MSWindowsFixedSizeDialogHint;
    window.setWindowFlags(flags);
    window.setFixedSize(TwipsToPixels(clientWidthTwips, window.logicalDpiX()),
                        TwipsToPixels(clientHeightTwips, window.logicalDpiY()));
}

namespace {

void MoveCentred(QWidget& window, const QRect& area) {
    // The platform window carries the frame margins where the platform knows them before the
    // window is shown; without them the client area is centred instead of the whole window.
    static_cast<void>(window.winId());
    const QSize size = window.frameGeometry().size();
    window.move(area.left() + (area.width() - size.width()) / 2,
                area.top() + (area.height() - size.height()) / 2);
}

} // namespace

void CentreOnScreen(QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        MoveCentred(window, screen->availableGeometry());
    }
}

void CentreOver(QWidget& window, const QWidget& owner) {
    MoveCentred(window, owner.frameGeometry());
}

} // namespace client
