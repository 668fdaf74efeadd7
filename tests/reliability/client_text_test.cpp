// Names from the file system that the sample client shows: in its status line, its result window
// and its error box they are text, never markup that Qt would render.
#include "error_box.h"
#include "ole_text.h"
#include "watch_fixture.h"

#include <QDir>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

namespace client_test {
namespace {

// Qt renders a label's text as rich text unless the label is told it is plain, or the text does
// not look like markup.
bool ShownAsText(const QLabel& label) {
    return label.textFormat() == Qt::PlainText ||
           (label.textFormat() == Qt::AutoText && !Qt::mightBeRichText(label.text()));
}

// No "/" in it: it names one folder or file.
const QString kHostile = QStringLiteral("<b>%s%n%x<i>&amp;");

TEST(ClientText, ErrorBoxShowsAHostileDescriptionAsText) {
    frmMain owner;
    const client::ComError error{static_cast<HRESULT>(0x80042714),
                                 QStringLiteral("%s%n%x <i>source</i>"),
                                 kHostile + QStringLiteral("\r\n")};
    QString text;
    QString title;
    Qt::TextFormat format = Qt::AutoText;
    QTimer::singleShot(0, [&] {
        auto* box = ActiveModal<QMessageBox>();
        ASSERT_NE(box, nullptr);
        text = box->text();
        title = box->windowTitle();
        format = box->textFormat();
        box->accept();
    });
    client::ShowErrorBox(&owner, error);
    EXPECT_EQ(text, QStringLiteral("Error: -2147211500\r\n") + kHostile + QStringLiteral("\r\n"));
    EXPECT_EQ(title, error.source);
    EXPECT_EQ(format, Qt::PlainText);
}

class ClientNames : public WatchTest {};

// The status line keeps the last folder the scan entered when the start then fails on a
// folder that has gone.
TEST_F(ClientNames, StatusLineShowsAHostileFolderNameAsText) {
    const QString folder = MakeFolder(kHostile);
    MakeFolder(kHostile + QStringLiteral("/") + kHostile);
    const QString gone = MakeFolder(QStringLiteral("gone"));
    main.AddFolder(folder);
    main.AddFolder(gone);
    main.ToggleItem(0);
    ASSERT_TRUE(QDir(gone).removeRecursively());
    ShownBox box;
    AnswerNextMessageBox(box);
    StartWatch();
    EXPECT_EQ(box.title, QStringLiteral("Wexmoor.WatchFolder"));
    EXPECT_EQ(main.lblStatus()->text(), WithSlash(folder) + kHostile + QStringLiteral("/"));
    EXPECT_TRUE(ShownAsText(*main.lblStatus()));
}

TEST_F(ClientNames, ResultWindowShowsHostileNamesAsText) {
    const QString folder = MakeFolder(kHostile);
    const QString file = kHostile + QStringLiteral(".txt");
    main.AddFolder(folder);
    ShownResult shown;
    bool nameAsText = false;
    bool pathAsText = false;
    scenario.When(WatchRunning(main), [&] { WriteFile(folder + QStringLiteral("/") + file); })
        .When(ResultWindowOpen(1),
              [&] {
                  frmResults& window = *results.Open();
                  shown = ReadResult(window);
                  nameAsText = ShownAsText(*Control<QLabel>(window, "lblName"));
                  pathAsText = ShownAsText(*Control<QLabel>(window, "lblPath"));
                  CloseWithButton(window);
              })
        .When(ResultWindowClosed(), [&] { main.Click(main.cmdEndWatch()); });
    StartWatch();
    EXPECT_TRUE(scenario.Finished());
    EXPECT_EQ(shown.name, file);
    EXPECT_EQ(shown.path, WithSlash(folder));
    EXPECT_TRUE(nameAsText);
    EXPECT_TRUE(pathAsText);
}

} // namespace
} // namespace client_test
