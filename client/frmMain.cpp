#include "frmMain.h"

#include "elided_label.h"
#include "error_box.h"
#include "form_font.h"
#include "form_layout.h"
#include "frmResults.h"
#include "modUtil.h"
#include "ole_text.h"

#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>

#include <optional>

using client::TwipsBox;

namespace {

constexpr int kClientWidth = 5010;
constexpr int kClientHeight = 3195;

constexpr TwipsBox kLabel1{90, 315, 3705, 240};
constexpr TwipsBox kFolders{45, 585, 3705, 2085};
constexpr TwipsBox kAddFolder{3825, 585, 1185, 420};
constexpr TwipsBox kStartWatch{3825, 1080, 1185, 375};
constexpr TwipsBox kEndWatch{3825, 1530, 1185, 375};
constexpr TwipsBox kClear{3825, 1980, 1185, 375};
constexpr TwipsBox kStatus{0, 2700, 4965, 465};

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption,
                        const TwipsBox& box) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    // Return and Enter press the focused button, as in the dialogs of the platform the window
    // was designed on.
    button->setAutoDefault(true);
    client::Place(*button, box);
    return button;
}

client::ElidedLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption,
                               const TwipsBox& box) {
    auto* label = new client::ElidedLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    // Labels show folder and file names, which may look like markup; they are never interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    client::Place(*label, box);
    return label;
}

} // namespace

frmMain::frmMain(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(tr("FindFirstChangeNotification Sample"));
    client::SetFixedDialogFrame(*this, kClientWidth, kClientHeight);
    BuildControls();
    client::ApplyCaptionFont(*this);
    client::CentreOnScreen(*this);
    Form_Load();
}

frmMain::~frmMain() {
    if (!unloaded_) {
        Form_Unload();
    }
}

void frmMain::BuildControls() {
    // Created in tab order: the buttons first, then the list, then the labels.
    cmdAddFolder = MakeButton(this, "cmdAddFolder", tr("&Add Folder"), kAddFolder);
    cmdStartWatch = MakeButton(this, "cmdStartWatch", tr("&Start Watch"), kStartWatch);
    cmdEndWatch = MakeButton(this, "cmdEndWatch", tr("&End Watch"), kEndWatch);
    cmdClear = MakeButton(this, "cmdClear", tr("&Clear"), kClear);

    lbxFolders = new QListWidget(this);
    lbxFolders->setObjectName(QStringLiteral("lbxFolders"));
    lbxFolders->setSortingEnabled(false);
    client::Place(*lbxFolders, kFolders);

    Label1 =
        MakeLabel(this, "Label1", tr("Folders to watch: (Check to include subfolders)"), kLabel1);
    lblStatus = MakeLabel(this, "lblStatus", QString(), kStatus);
    lblStatus->setFrameStyle(QFrame::Box | QFrame::Plain);
    lblStatus->setLineWidth(1);

    setTabOrder(cmdAddFolder, cmdStartWatch);
    setTabOrder(cmdStartWatch, cmdEndWatch);
    setTabOrder(cmdEndWatch, cmdClear);
    setTabOrder(cmdClear, lbxFolders);

    connect(cmdAddFolder, &QPushButton::clicked, this, &frmMain::cmdAddFolder_Click);
    connect(cmdStartWatch, &QPushButton::clicked, this, &frmMain::cmdStartWatch_Click);
    connect(cmdEndWatch, &QPushButton::clicked, this, &frmMain::cmdEndWatch_Click);
    connect(cmdClear, &QPushButton::clicked, this, &frmMain::cmdClear_Click);
}

void frmMain::Form_Load() {
    cmdStartWatch->setEnabled(false);
    cmdEndWatch->setEnabled(false);
    cmdAddFolder->setFocus();
}

void frmMain::closeEvent(QCloseEvent* event) {
    if (!unloaded_) {
        Form_Unload();
    }
    event->accept();
}

void frmMain::Form_Unload() {
    unloaded_ = true;
    lastChange_ = nullptr;
    if (clsWXM) {
        static_cast<void>(clsWXM->EndWatch());
    }
    clsWXM.Clear();
}

void frmMain::cmdAddFolder_Click() {
    const QString path =
        modUtil::BrowseForFolder(tr("Please select a folder to add to Notification watch"), this);
    if (!path.isEmpty()) {
        auto* item = new QListWidgetItem(path, lbxFolders);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    // While a Start Watch handler runs the watch buttons are its own: enabling Start Watch
    // here would let a second watch start beneath the first.
    if (phase_ == StartWatchPhase::Idle) {
        cmdStartWatch->setEnabled(true);
        cmdEndWatch->setEnabled(false);
    }
}

void frmMain::cmdStartWatch_Click() {
    if (unloaded_) {
        return;
    }
    if (phase_ == StartWatchPhase::Ending) {
        // Pressed after End Watch but before the ended watch has returned (within the same pump
        // step): it starts the next watch as soon as this handler has.
        startAfterEnd_ = true;
        cmdStartWatch->setEnabled(false);
        return;
    }
    if (phase_ != StartWatchPhase::Idle) {
        return;
    }
    phase_ = StartWatchPhase::AddingFolders;
    // The watcher lets window messages through while it adds folders; a second click must not
    // start a second handler.
    cmdStartWatch->setEnabled(false);
    // The window may be closed, or even destroyed, inside any call below that lets messages
    // through; after each such call nothing is touched unless it is still there and loaded.
    QPointer<frmMain> self(this);
    const auto gone = [&self] { return !self || self->unloaded_; };
    // Marks the handler as finished on every way out, but only on a window that still exists.
    const auto finish = [&self] {
        if (self) {
            self->FinishStartWatch();
        }
    };
    const auto failBeforeRunning = [&](const client::ComError& error) {
        cmdStartWatch->setEnabled(true);
        client::ShowErrorBox(this, error);
        finish();
    };

    CLSID clsid{};
    comrt::ComPtr<_FileChangeNotification> watcher;
    HRESULT hr = CLSIDFromProgID(kProgId_FileChangeNotification, &clsid);
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__FileChangeNotification,
                              watcher.put_void());
    }
    if (FAILED(hr)) {
        failBeforeRunning(client::CreationError(hr));
        return;
    }
    hr = clsWXM.Set(watcher);
    if (FAILED(hr)) {
        failBeforeRunning({hr, QString::fromLatin1(client::kOwnSource),
                           tr("The watcher's events cannot be received.")});
        return;
    }

    const int count = lbxFolders->count();
    for (int i = 0; i < count; ++i) {
        // Clear during a subfolder scan empties the list under this loop.
        const QListWidgetItem* item = lbxFolders->item(i);
        if (item == nullptr) {
            failBeforeRunning(client::ListIndexError());
            return;
        }
        const comrt::Bstr folderName = client::ToBstr(item->text());
        wxmNOTIFY_FLAGS watchFlags = FILE_NOTIFY_CHANGE_LAST_WRITE;
        VARIANT_BOOL includeSubFolders =
            item->checkState() == Qt::Checked ? VARIANT_TRUE : VARIANT_FALSE;
        hr = watcher->AddWatchFolder(folderName.get(), &watchFlags, &includeSubFolders);
        const std::optional<client::ComError> error =
            FAILED(hr) ? std::optional(
                             client::ErrorFromCall(watcher.get(), IID__FileChangeNotification, hr))
                       : std::nullopt;
        if (gone()) {
            finish();
            return;
        }
        if (error) {
            failBeforeRunning(*error);
            return;
        }
    }

    lblStatus->setText(QString());
    cmdEndWatch->setEnabled(true);
    cmdEndWatch->setFocus();
    cmdStartWatch->setEnabled(false);

    phase_ = StartWatchPhase::Watching;
    hr = watcher->StartWatch();
    // The watch has ended; the window may have been closed meanwhile. Only an error that
    // StartWatch itself raised is still shown, and only on a window that is still loaded.
    if (FAILED(hr)) {
        const client::ComError error =
            client::ErrorFromCall(watcher.get(), IID__FileChangeNotification, hr);
        if (!gone()) {
            client::ShowErrorBox(this, error);
        }
    }
    finish();
}

void frmMain::FinishStartWatch() {
    phase_ = StartWatchPhase::Idle;
    if (startAfterEnd_) {
        startAfterEnd_ = false;
        // From the event loop, once this handler has returned: restarts never nest.
        QMetaObject::invokeMethod(this, &frmMain::cmdStartWatch_Click, Qt::QueuedConnection);
    }
}

void frmMain::EndRunningWatch() {
    if (clsWXM) {
        static_cast<void>(clsWXM->EndWatch());
        if (phase_ == StartWatchPhase::Watching) {
            phase_ = StartWatchPhase::Ending;
        }
    }
}

void frmMain::cmdEndWatch_Click() {
    EndRunningWatch();
    cmdStartWatch->setEnabled(true);
    cmdEndWatch->setEnabled(false);
}

void frmMain::cmdClear_Click() {
    EndRunningWatch();
    lbxFolders->clear();
}

void frmMain::clsWXM_ChangeOccured(_ChangedFileInfo* cfi) {
    lastChange_.reset(cfi);
    frmResults results(*this);
    results.exec();
}

void frmMain::clsWXM_ScanStatus(const QString& FolderName) {
    lblStatus->setText(FolderName);
}
