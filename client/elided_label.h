// A label of fixed size whose text may be longer than its box. It keeps the whole text as its
// caption and draws what fits: the middle gives way to "…", a path keeping its start and its last
// folder, and the whole text is then the label's tooltip.
#pragma once

#include <QLabel>
#include <QString>

class QFontMetrics;

namespace client {

// The text as it is drawn in `width` pixels: whole when it fits; a path as much of its start as
// fits, "…" and its last folder (or file); any other text, or a path whose last folder alone is
// too wide, with its middle elided. Never cut within a character.
QString ElideInMiddle(const QString& text, const QFontMetrics& metrics, int width);

class ElidedLabel final : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    // Hides QLabel::setText, which cannot be overridden, so that the tooltip follows the text.
    void setText(const QString& text);

    // What the label draws: its text, elided when it does not fit.
    QString shownText() const;
    // The width the label's style leaves for its text.
    int textRoom() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int EffectiveIndent() const;
    void UpdateToolTip();
};

} // namespace client
