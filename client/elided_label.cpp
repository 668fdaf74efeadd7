#include "elided_label.h"

#include <QDir>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

namespace client {

namespace {

bool IsSeparator(QChar c) {
    return c == u'/' || c == QDir::separator();
}

// Where the last folder (or file) of a path begins, at the separator before it; trailing
// separators belong to it. -1 when the text holds no such separator.
qsizetype LastComponentStart(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && IsSeparator(text[end - 1])) {
        --end;
    }
    for (qsizetype i = end - 1; i >= 0; --i) {
        if (IsSeparator(text[i])) {
            return i;
        }
    }
    return -1;
}

qsizetype CommonPrefixLength(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype i = 0;
    while (i < n && a[i] == b[i]) {
        ++i;
    }
    return i;
}

} // namespace

QString ElideInMiddle(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) {
        return text;
    }
    const qsizetype last = LastComponentStart(text);
    if (last > 0) {
        const QString tail = text.mid(last);
        const int headRoom = width - metrics.horizontalAdvance(tail);
        if (headRoom > 0) {
            const QString start = text.left(last);
            // Qt's eliding ends the start on a character boundary and appends the ellipsis; with
            // no room for one character of the start it gives the ellipsis alone, or nothing.
            const QString head = metrics.elidedText(start, Qt::ElideRight, headRoom);
            const qsizetype kept = CommonPrefixLength(head, start);
            const QString shown = head + tail;
            if (kept > 0 && kept < head.size() && metrics.horizontalAdvance(shown) <= width) {
                return shown;
            }
        }
    }
    return metrics.elidedText(text, Qt::ElideMiddle, width);
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    UpdateToolTip();
}

void ElidedLabel::setText(const QString& text) {
    QLabel::setText(text);
    UpdateToolTip();
}

QString ElidedLabel::shownText() const {
    return ElideInMiddle(text(), fontMetrics(), textRoom());
}

// QLabel's documented default: half the width of an "x" when the label has a frame, none
// without one.
int ElidedLabel::EffectiveIndent() const {
    if (indent() >= 0) {
        return indent();
    }
    return frameWidth() > 0 ? fontMetrics().horizontalAdvance(u'x') / 2 - margin() : 0;
}

int ElidedLabel::textRoom() const {
    return contentsRect().width() - 2 * margin() - std::max(EffectiveIndent(), 0);
}

void ElidedLabel::UpdateToolTip() {
    setToolTip(shownText() == text() ? QString() : text());
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
    const QString shown = shownText();
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    // As QLabel draws plain text, with the elided text in place of the whole.
    QPainter painter(this);
    drawFrame(&painter);
    QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const Qt::LayoutDirection direction =
        text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    const Qt::Alignment align = QStyle::visualAlignment(direction, alignment());
    if (const int m = EffectiveIndent(); m > 0) {
        if (align & Qt::AlignLeft) {
            room.setLeft(room.left() + m);
        }
        if (align & Qt::AlignRight) {
            room.setRight(room.right() - m);
        }
        if (align & Qt::AlignTop) {
            room.setTop(room.top() + m);
        }
        if (align & Qt::AlignBottom) {
            room.setBottom(room.bottom() - m);
        }
    }
    const int flags =
        static_cast<int>(align) |
        (direction == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft);
    style()->drawItemText(&painter, room, flags, palette(), isEnabled(), shown, foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    UpdateToolTip();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        UpdateToolTip();
    }
}

} // namespace client
