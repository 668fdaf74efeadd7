/*
 * Shows one change record as six rows of caption and value beside a Close button. The constructor
 * builds and places the controls, fits the font, centres the window and only then loads the
 * record. The font is therefore fitted to the fixed captions alone, and a value too long for its
 * box is elided by its label. The record is held from loading until done() releases it.
 */
#include "frmResults.h"

#include "elided_label.h"
#include "form_font.h"
#include "form_layout.h"
#include "frmMain.h"
#include "ole_text.h"
#include "time_label.h"

#include <comrt/cpp/bstr.h>
#include <comrt/cpp/variant.h>

#include <QPushButton>

using client::TwipsBox;

namespace {

// Boxes here are in twips: at 96 dpi the client area is 402 by 213 pixels.
constexpr int kClientWidth = 6030;
constexpr int kClientHeight = 3195;

constexpr TwipsBox kClose{4680, 120, 1215, 375};
constexpr int kCaptionLeft = 120;
constexpr int kValueLeft = 1920;
constexpr int kCaptionWidth = 1695;
constexpr int kValueWidth = 2655;
constexpr int kRowHeight = 375;
constexpr int kFirstRowTop = 120;
constexpr int kRowPitch = 480;

client::ElidedLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, int left,
                               int width, int row) {
    auto* label = new client::ElidedLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    // Labels show folder and file names, which may look like markup; they are never interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Rows count from 0: row 5 starts at 120 + 5 * 480 = 2520 and ends at 2895, inside the client
    // height of 3195.
    client::Place(*label, {left, kFirstRowTop + row * kRowPitch, width, kRowHeight});
    return label;
}

} // namespace

frmResults::frmResults(frmMain& owner) : QDialog(&owner) {
    setObjectName(QStringLiteral("frmResults"));
    setWindowTitle(tr("File Changed"));
    client::SetFixedDialogFrame(*this, kClientWidth, kClientHeight);
    BuildControls();
    client::ApplyCaptionFont(*this);
    client::CentreOver(*this, owner);
    Form_Load(owner);
}

void frmResults::BuildControls() {
    cmdClose = new QPushButton(tr("&Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    client::Place(*cmdClose, kClose);
    // Closing a visible dialog goes through reject() to done(), so this button and the title bar's
    // close box both release the record.
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::close);

    // Ties each caption to the member that receives its value label, so one loop can build every
    // row. QT_TR_NOOP only marks the text for translation; tr() in the loop looks it up.
    struct Row {
        const char* captionName;
        const char* caption;
        client::ElidedLabel* frmResults::*value;
        const char* valueName;
    };
    static constexpr Row rows[] = {
        {"Label1", QT_TR_NOOP("Path:"), &frmResults::lblPath, "lblPath"},
        {"Label2", QT_TR_NOOP("Name:"), &frmResults::lblName, "lblName"},
        {"Label3", QT_TR_NOOP("Size:"), &frmResults::lblSize, "lblSize"},
        {"Label4", QT_TR_NOOP("Time Created:"), &frmResults::lblTimeCreated, "lblTimeCreated"},
        {"Label5", QT_TR_NOOP("Time Last Accessed:"), &frmResults::lblTimeLastAccessed,
         "lblTimeLastAccessed"},
        {"Label6", QT_TR_NOOP("Time Modified:"), &frmResults::lblTimeModified, "lblTimeModified"},
    };
    int row = 0;
    for (const Row& r : rows) {
        MakeLabel(this, r.captionName, tr(r.caption), kCaptionLeft, kCaptionWidth, row);
        this->*r.value = MakeLabel(this, r.valueName, QString(), kValueLeft, kValueWidth, row);
        ++row;
    }
    cmdClose->setFocus();
}

void frmResults::Form_Load(const frmMain& owner) {
    // Takes a reference of its own, so the record stays valid here even if the main window drops
    // or replaces its one.
    cfi_ = owner.CFIInstance();
    // Without a record the window still opens, with its value labels empty.
    if (!cfi_) {
        return;
    }
    // Read in this order; a getter that fails leaves its label empty.
    comrt::Bstr text;
    if (SUCCEEDED(cfi_->get_Name(text.put()))) {
        lblName->setText(client::FromBstr(text.get()));
    }
    if (SUCCEEDED(cfi_->get_Path(text.put()))) {
        lblPath->setText(client::FromBstr(text.get()));
    }
    LONG size = 0;
    if (SUCCEEDED(cfi_->get_Size(&size))) {
        lblSize->setText(QString::number(size));
    }
    comrt::Variant time;
    if (SUCCEEDED(cfi_->get_TimeCreated(time.put()))) {
        lblTimeCreated->setText(client::TimeLabelText(*time.get()));
    }
    if (SUCCEEDED(cfi_->get_TimeLastAccessed(time.put()))) {
        lblTimeLastAccessed->setText(client::TimeLabelText(*time.get()));
    }
    // The row captioned "Time Modified:" shows the record's last-written time.
    if (SUCCEEDED(cfi_->get_TimeLastWritten(time.put()))) {
        lblTimeModified->setText(client::TimeLabelText(*time.get()));
    }
}

// Releases the record before the base class hides the dialog and ends exec(); the labels keep
// their own text.
void frmResults::done(int result) {
    Form_Unload();
    QDialog::done(result);
}

void frmResults::Form_Unload() {
    cfi_ = nullptr;
}
