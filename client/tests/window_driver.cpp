/*
 * Drives the client's windows through their controls and answers the modal dialogs that would
 * block a click. An answer must be armed before the click that opens its dialog: OnNextModal then
 * polls from a timer inside the dialog's own event loop and presses a button there, which lets the
 * click return. Result windows are followed separately, by a filter on the application's events.
 * Controls are looked up by object name, so renaming one breaks the lookup at run time and not the
 * build.
 */
#include "window_driver.h"

#include "modUtil.h"
#include "scenario.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace client_test {

namespace {

constexpr int kModalDeadlineMs = 10000;

// Polls for the next modal widget of type T and hands it to `act`, from a timer of its own so
// that `act` may itself block in a modal loop.
template <class T>
void OnNextModal(std::function<void(T*)> act) {
    // Outlives this call, with the application as parent, and deletes itself once a modal was
    // found or the time is up.
    auto* timer = new QTimer(qApp);
    timer->setInterval(0);
    const QDeadlineTimer deadline(kModalDeadlineMs);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, deadline, act] {
        T* modal = ActiveModal<T>();
        // Without a modal after 10000 ms the polling just ends: `act` is not called and no failure
        // is recorded here.
        if (modal == nullptr && !deadline.hasExpired()) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        if (modal != nullptr) {
            // The modal may be closed before the single shot runs. Being its context cancels the
            // call, and the pointer turns null with the widget.
            QPointer<T> target(modal);
            QTimer::singleShot(0, modal, [target, act] {
                if (target) {
                    act(target.data());
                }
            });
        }
    });
    timer->start();
}

} // namespace

void Click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

ShownResult ReadResult(const frmResults& window) {
    return {ResultLabel(window, "lblPath"),
            ResultLabel(window, "lblName"),
            ResultLabel(window, "lblSize"),
            ResultLabel(window, "lblTimeCreated"),
            ResultLabel(window, "lblTimeLastAccessed"),
            ResultLabel(window, "lblTimeModified")};
}

void CloseWithButton(frmResults& window) {
    Click(Control<QPushButton>(window, "cmdClose"));
}

MainWindow::MainWindow() : form_(std::make_unique<frmMain>()) {
    form_->show();
    // A timeout here or in the wait for activation is ignored, so a window that never became
    // active shows up only in later checks.
    static_cast<void>(QTest::qWaitForWindowExposed(form_.get()));
    form_->activateWindow();
    static_cast<void>(QTest::qWaitForWindowActive(form_.get()));
}

MainWindow::~MainWindow() = default;

QPushButton* MainWindow::cmdAddFolder() const {
    return Control<QPushButton>(*form_, "cmdAddFolder");
}
QPushButton* MainWindow::cmdStartWatch() const {
    return Control<QPushButton>(*form_, "cmdStartWatch");
}
QPushButton* MainWindow::cmdEndWatch() const {
    return Control<QPushButton>(*form_, "cmdEndWatch");
}
QPushButton* MainWindow::cmdClear() const {
    return Control<QPushButton>(*form_, "cmdClear");
}
QListWidget* MainWindow::lbxFolders() const {
    return Control<QListWidget>(*form_, "lbxFolders");
}
QLabel* MainWindow::lblStatus() const {
    return Control<QLabel>(*form_, "lblStatus");
}

void MainWindow::Click(QPushButton* button) {
    client_test::Click(button);
}

void MainWindow::AddFolder(const QString& folder) {
    AnswerNextPicker(folder);
    Click(cmdAddFolder());
}

void MainWindow::AddFolderCancelled() {
    AnswerNextPicker(QString());
    Click(cmdAddFolder());
}

void MainWindow::ToggleItem(int row) {
    lbxFolders()->setFocus();
    lbxFolders()->setCurrentRow(row);
    QTest::keyClick(lbxFolders(), Qt::Key_Space);
}

void MainWindow::CloseByCloseBox() {
    client_test::CloseByCloseBox(*form_);
}

bool MainWindow::Watching() const {
    // focusWidget asks for the focus within this form, so it also holds while another window is
    // the active one.
    return cmdEndWatch()->isEnabled() && !cmdStartWatch()->isEnabled() &&
           form_->focusWidget() == cmdEndWatch();
}

bool MainWindow::Visible() const {
    return form_->isVisible();
}

void AnswerNextPicker(const QString& folder) {
    OnNextModal<QFileDialog>([folder](QFileDialog* dialog) {
        // This child belongs to Qt's own file dialog; a native picker would not offer it.
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (folder.isEmpty()) {
            Click(buttons->button(QDialogButtonBox::Cancel));
            return;
        }
        // With no entry selected, Open accepts the directory the dialog is in, so going there is
        // enough to choose it.
        dialog->setDirectory(folder);
        Click(buttons->button(QDialogButtonBox::Open));
    });
}

void AnswerNextMessageBox(ShownBox& shown) {
    // `shown` is filled later from a timer, so the caller's object must live until the box was
    // answered or the polling ended.
    OnNextModal<QMessageBox>([&shown](QMessageBox* box) {
        shown.title = box->windowTitle();
        shown.text = box->text();
        shown.icon = box->icon();
        shown.buttons = box->standardButtons();
        // Pressed last, because the box may be gone once its button was clicked.
        Click(box->button(QMessageBox::Ok));
    });
}

ResultWindowWatch::ResultWindowWatch() {
    qApp->installEventFilter(this);
}

ResultWindowWatch::~ResultWindowWatch() {
    qApp->removeEventFilter(this);
}

frmResults* ResultWindowWatch::Open() const {
    // The pointer turns null when the window is deleted; the visibility check covers one that is
    // closed but not yet deleted.
    return last_ && last_->isVisible() ? last_.data() : nullptr;
}

bool ResultWindowWatch::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show) {
        if (auto* window = qobject_cast<frmResults*>(watched)) {
            // Counts showings, so a window hidden and shown again would count twice.
            ++shown_;
            last_ = window;
        }
    }
    // The filter only observes: returning true would keep the event from its window.
    return false;
}

frmResults* OpenResultWindow() {
    return ActiveModal<frmResults>();
}

QString ResultLabel(const frmResults& window, const char* name) {
    const QLabel* label = Control<QLabel>(window, name);
    // A missing label reads as an empty string, just like a label without text.
    return label ? label->text() : QString();
}

void CloseByCloseBox(QWidget& window) {
    // What the title bar's close box does: the platform asks the window to close.
    window.windowHandle()->close();
}

} // namespace client_test
