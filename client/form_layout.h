// Placing the forms' controls from their design units (twips) on a screen of any density, and
// the window behaviour both forms share: a fixed dialog frame and an explicit start position,
// since there may be no window manager to centre anything.
#pragma once

#include <QRect>

class QWidget;

namespace client {

inline constexpr int kTwipsPerInch = 1440;

// A control's box as designed: left, top, width and height in twips.
struct TwipsBox {
    int left;
    int top;
    int width;
    int height;
};

// 15 twips make one pixel at 96 dpi; other densities scale from there.
int TwipsToPixels(int twips, int dpi);
QRect TwipsToPixels(const TwipsBox& box, int dpiX, int dpiY);

// Moves and sizes the widget to its box at the widget's logical density.
void Place(QWidget& widget, const TwipsBox& box);

// A fixed dialog frame: title bar with a close box, no minimise or maximise box, a client area
// of exactly the given twips that cannot be resized.
void SetFixedDialogFrame(QWidget& window, int clientWidthTwips, int clientHeightTwips);

// Centres the window with its frame: at once as far as the frame is known, and again when the
// window is first exposed, by which time a window manager has framed it. After that the window
// stays where the user puts it.
void CentreOnScreen(QWidget& window);
void CentreOver(QWidget& window, const QWidget& owner);

} // namespace client
