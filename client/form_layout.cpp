#include "form_layout.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <utility>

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

// Placed by its client area, from the frame margins the platform reports: the window's own
// notion of where its frame stands may lag behind the window manager's last move.
void MoveCentred(QWidget& window, const QRect& area) {
    const QWindow* handle = window.windowHandle();
    const QMargins frame = handle != nullptr ? handle->frameMargins() : QMargins();
    const QSize outer = window.size().grownBy(frame);
    const QPoint frameTopLeft(area.left() + (area.width() - outer.width()) / 2,
                              area.top() + (area.height() - outer.height()) / 2);
    window.setGeometry(QRect(frameTopLeft + QPoint(frame.left(), frame.top()), window.size()));
}

// A window manager frames a window only once it is mapped, and may first show it where the
// client area alone was centred; its first exposure comes after the frame has been measured.
class CentreWhenFramed final : public QObject {
public:
    CentreWhenFramed(QWidget& window, std::function<QRect()> area)
        : QObject(&window), window_(window), area_(std::move(area)) {
        window.windowHandle()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && window_.windowHandle()->isExposed()) {
            watched->removeEventFilter(this);
            MoveCentred(window_, area_());
            deleteLater();
        }
        return false;
    }

private:
    QWidget& window_;
    std::function<QRect()> area_;
};

void Centre(QWidget& window, std::function<QRect()> area) {
    // The platform window carries the frame margins where the platform knows them before the
    // window is shown.
    static_cast<void>(window.winId());
    MoveCentred(window, area());
    new CentreWhenFramed(window, std::move(area));
}

QRect AvailableArea(const QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : window.frameGeometry();
}

} // namespace

void CentreOnScreen(QWidget& window) {
    Centre(window, [&window] { return AvailableArea(window); });
}

void CentreOver(QWidget& window, const QWidget& owner) {
    // The owner outlives a modal window it owns, but not necessarily its first exposure.
    const QPointer<const QWidget> alive(&owner);
    Centre(window,
           [&window, alive] { return alive ? alive->frameGeometry() : AvailableArea(window); });
}

} // namespace client
