// The forms' font: chosen so that every caption fits its designed box on one line, whatever
// fonts the machine has. The design assumed a small system font; the desktop's default is often
// wider, and a caption cut off at its end would lose its meaning.
#pragma once

#include <QFont>
#include <QString>

#include <span>

class QWidget;

namespace client {

// One caption and the room its control leaves for the text, in pixels.
struct CaptionRoom {
    QString caption; // as written, '&' marking the access key
    int width;
    int height;
};

// The caption as drawn: the access-key marks removed ("&&" stands for one '&').
QString VisibleCaption(const QString& caption);

// The room a placed label or push button leaves for its caption, as the style draws it.
CaptionRoom CaptionRoomOf(const QWidget& control, const QString& caption);

bool CaptionFits(const QFont& font, const CaptionRoom& room);

// `preferred` at the largest size from the design's 8 points down at which every caption fits,
// narrowing the face at a size before going smaller; the smallest candidate when none fits.
QFont FitCaptionFont(QFont preferred, std::span<const CaptionRoom> rooms);

// Gives `window` the font that fits the captions of all its placed labels and push buttons.
void ApplyCaptionFont(QWidget& window);

} // namespace client
