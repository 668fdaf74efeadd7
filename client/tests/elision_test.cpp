// Texts longer than the fixed labels that show them: drawn elided in the middle on whole
// characters, a path with its start and its last folder, the whole text kept as the caption and
// offered as the tooltip, and the labels' boxes as designed.
#include "elided_label.h"
#include "scenario.h"
#include "window_driver.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QImage>
#include <QTextBoundaryFinder>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {

using client::ElidedLabel;
using client_test::Control;

const QChar kEllipsis(0x2026);

// The length of every whole-character prefix of `text`, that is every grapheme boundary.
std::vector<qsizetype> CharacterBoundaries(const QString& text) {
    std::vector<qsizetype> boundaries;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = 0; at != -1; at = finder.toNextBoundary()) {
        boundaries.push_back(at);
    }
    return boundaries;
}

bool IsCharacterBoundary(const QString& text, qsizetype at) {
    const std::vector<qsizetype> b = CharacterBoundaries(text);
    return std::find(b.begin(), b.end(), at) != b.end();
}

// `shown` is `text` with one run of whole characters replaced by the ellipsis; returns the
// lengths of the start and the end kept.
std::pair<qsizetype, qsizetype> KeptEnds(const QString& text, const QString& shown) {
    const qsizetype at = shown.indexOf(kEllipsis);
    EXPECT_GE(at, 0) << shown.toStdString();
    EXPECT_EQ(shown.count(kEllipsis), text.count(kEllipsis) + 1) << shown.toStdString();
    const QString start = shown.left(at);
    const QString end = shown.mid(at + 1);
    EXPECT_TRUE(text.startsWith(start)) << shown.toStdString();
    EXPECT_TRUE(text.endsWith(end)) << shown.toStdString();
    EXPECT_LT(start.size() + end.size(), text.size());
    EXPECT_TRUE(IsCharacterBoundary(text, start.size())) << shown.toStdString();
    EXPECT_TRUE(IsCharacterBoundary(text, text.size() - end.size())) << shown.toStdString();
    return {start.size(), end.size()};
}

QFont TestFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(8);
    return font;
}

TEST(ElideInMiddleTest, TextThatFitsStaysWhole) {
    const QFontMetrics metrics(TestFont());
    for (const QString& text : {QString(), QStringLiteral("/tmp/a/"), QStringLiteral("name.txt")}) {
        EXPECT_EQ(client::ElideInMiddle(text, metrics, metrics.horizontalAdvance(text)), text);
    }
}

TEST(ElideInMiddleTest, APathKeepsItsStartAndItsLastFolder) {
    const QFontMetrics metrics(TestFont());
    struct Case {
        QString path;
        QString last; // what must stay visible at its end
    };
    const Case cases[] = {
        {QStringLiteral("/home/someone/Projects/a-rather-long-folder/and-deeper/still/sub7/new/"),
         QStringLiteral("/new/")},
        {QStringLiteral("/srv/drop/incoming/2026/december/twenty-fourth/report-final.txt"),
         QStringLiteral("/report-final.txt")},
        // Combining accents and characters beyond the basic plane: two code units, or two code
        // points, that make one character.
        {QStringLiteral("/home/e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301/"
                        "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600/"
                        "\U0001F4C1last/"),
         QStringLiteral("/\U0001F4C1last/")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const int full = metrics.horizontalAdvance(c.path);
        for (const int width : {full - 1, full * 3 / 4, full / 2,
                                metrics.horizontalAdvance(QStringLiteral("/h…") + c.last)}) {
            const QString shown = client::ElideInMiddle(c.path, metrics, width);
            EXPECT_LE(metrics.horizontalAdvance(shown), width) << shown.toStdString();
            EXPECT_TRUE(shown.endsWith(kEllipsis + c.last)) << shown.toStdString();
            const auto [start, end] = KeptEnds(c.path, shown);
            EXPECT_GE(start, 1) << shown.toStdString();
            EXPECT_EQ(end, c.last.size());
        }
    }
}

TEST(ElideInMiddleTest, OtherTextsAndTooWideLastFoldersLoseTheirMiddleOnWholeCharacters) {
    const QFontMetrics metrics(TestFont());
    const QString texts[] = {
        QStringLiteral("a-file-name-much-longer-than-its-label-would-ever-show.txt"),
        QStringLiteral("\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600"
                       "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600"),
        QStringLiteral("/one-single-folder-name-too-wide-for-the-label-on-its-own-here/"),
        QStringLiteral("/a/one-single-folder-name-too-wide-for-the-label-on-its-own-here"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const int width = metrics.horizontalAdvance(text) / 3;
        const QString shown = client::ElideInMiddle(text, metrics, width);
        EXPECT_LE(metrics.horizontalAdvance(shown), width);
        const auto [start, end] = KeptEnds(text, shown);
        EXPECT_GT(start, 0);
        EXPECT_GT(end, 0);
    }
}

// The fixed labels of both windows, as the component fills them.
struct FixedLabel {
    const char* window; // "main" or "results"
    const char* name;
};
const FixedLabel kFixedLabels[] = {
    {"main", "lblStatus"},          {"results", "lblPath"},
    {"results", "lblName"},         {"results", "lblSize"},
    {"results", "lblTimeCreated"},  {"results", "lblTimeLastAccessed"},
    {"results", "lblTimeModified"},
};

const QString kLongPath = QStringLiteral(
    "/home/someone/Documents/Projects/a-rather-long-folder-name/and-a-deeper-one/sub7/new/");

// What a plain label of the same box, font and frame draws for `text`.
QImage PlainRendering(const ElidedLabel& model, const QString& text) {
    QWidget parent;
    parent.setFont(model.font());
    QLabel plain(text, &parent);
    plain.setTextFormat(model.textFormat());
    plain.setAlignment(model.alignment());
    plain.setFrameStyle(model.frameStyle());
    plain.setLineWidth(model.lineWidth());
    plain.setGeometry(model.geometry());
    plain.ensurePolished();
    return plain.grab().toImage();
}

TEST(FixedLabelTest, ALongTextIsDrawnElidedWithTheWholeAsCaptionAndTooltip) {
    client_test::MainWindow main;
    frmResults results(main.form());
    for (const FixedLabel& fixed : kFixedLabels) {
        SCOPED_TRACE(fixed.name);
        QWidget& window = std::string_view(fixed.window) == "main"
                              ? static_cast<QWidget&>(main.form())
                              : static_cast<QWidget&>(results);
        auto* label = Control<ElidedLabel>(window, fixed.name);
        ASSERT_NE(label, nullptr);
        const QRect box = label->geometry();

        label->setText(kLongPath);
        EXPECT_EQ(label->text(), kLongPath);
        EXPECT_EQ(label->toolTip(), kLongPath);
        const QString shown = label->shownText();
        EXPECT_TRUE(shown.endsWith(kEllipsis + QStringLiteral("/new/"))) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(QStringLiteral("/home/"))) << shown.toStdString();
        EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->textRoom());
        EXPECT_EQ(label->geometry(), box);
        // It draws what shownText() says, as a plain label of the same box would draw it.
        EXPECT_EQ(label->grab().toImage(), PlainRendering(*label, shown));

        label->setText(QStringLiteral("short"));
        EXPECT_EQ(label->shownText(), QStringLiteral("short"));
        EXPECT_EQ(label->toolTip(), QString());
        EXPECT_EQ(label->grab().toImage(), PlainRendering(*label, QStringLiteral("short")));
    }
}

TEST(FixedLabelTest, HoveringAnElidedLabelShowsTheWholeText) {
    client_test::MainWindow main;
    auto* status = Control<ElidedLabel>(main.form(), "lblStatus");
    status->setText(kLongPath);
    const QPoint at = status->rect().center();
    QHelpEvent hover(QEvent::ToolTip, at, status->mapToGlobal(at));
    QApplication::sendEvent(status, &hover);
    EXPECT_TRUE(client_test::WaitFor([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), kLongPath);
    QToolTip::hideText();
}

} // namespace
