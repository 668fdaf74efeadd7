/*
 * Measures the captions of a window's labels and push buttons and looks for one font under which
 * all of them fit. ApplyCaptionFont collects a CaptionRoom for each non-empty caption, and
 * FitCaptionFont tries candidate fonts against that list until one passes CaptionFits for every
 * room. The rooms come from the controls' present geometry, so controls must be placed and
 * captioned beforehand.
 */
#include "form_font.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <vector>

namespace client {

// Skips each mark and copies the character after it, so "&Add Folder" gives "Add Folder"; a '&' at
// the very end has nothing to mark and is kept.
QString VisibleCaption(const QString& caption) {
    QString out;
    out.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&' && i + 1 < caption.size()) {
            ++i;
        }
        out += caption[i];
    }
    return out;
}

CaptionRoom CaptionRoomOf(const QWidget& control, const QString& caption) {
    if (const auto* button = qobject_cast<const QPushButton*>(&control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = caption;
        // Styles that mark the default button may take room for the mark inside the bevel.
        if (button->autoDefault()) {
            option.features |= QStyleOptionButton::AutoDefaultButton;
        }
        const QRect contents =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        return {caption, contents.width(), contents.height()};
    }
    if (const auto* label = qobject_cast<const QLabel*>(&control)) {
        // The frame already lies outside contentsRect; the margin lies inside it on both sides,
        // hence twice.
        const QRect contents = label->contentsRect();
        const int margin = label->margin();
        return {caption, contents.width() - 2 * margin, contents.height() - 2 * margin};
    }
    return {caption, control.width(), control.height()};
}

bool CaptionFits(const QFont& font, const CaptionRoom& room) {
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(VisibleCaption(room.caption)) <= room.width &&
           metrics.height() <= room.height;
}

namespace {

// An empty list fits at once, which selects the first candidate, 8 points unstretched.
bool AllFit(const QFont& font, std::span<const CaptionRoom> rooms) {
    for (const CaptionRoom& room : rooms) {
        if (!CaptionFits(font, room)) {
            return false;
        }
    }
    return true;
}

constexpr double kDesignPoints = 8.0;
constexpr double kSmallestPoints = 6.0;
constexpr double kStep = 0.5;

} // namespace

QFont FitCaptionFont(QFont preferred, std::span<const CaptionRoom> rooms) {
    QFont font = preferred;
    // Five sizes by three widths make at most fifteen candidates; 0.5 is exact in binary, so
    // rounding cannot skip 6.0.
    for (double points = kDesignPoints; points >= kSmallestPoints; points -= kStep) {
        font.setPointSizeF(points);
        for (const int stretch :
             {int(QFont::Unstretched), int(QFont::SemiCondensed), int(QFont::Condensed)}) {
            font.setStretch(stretch);
            if (AllFit(font, rooms)) {
                return font;
            }
        }
    }
    return font;
}

void ApplyCaptionFont(QWidget& window) {
    std::vector<CaptionRoom> rooms;
    for (const QWidget* control : window.findChildren<QWidget*>()) {
        QString caption;
        if (const auto* button = qobject_cast<const QPushButton*>(control)) {
            caption = button->text();
        } else if (const auto* label = qobject_cast<const QLabel*>(control)) {
            caption = label->text();
        }
        // Labels still empty when this runs put no limit on the font.
        if (!caption.isEmpty()) {
            rooms.push_back(CaptionRoomOf(*control, caption));
        }
    }
    window.setFont(FitCaptionFont(QApplication::font(&window), rooms));
}

} // namespace client
