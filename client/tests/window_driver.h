// Driving the client's windows as a user would: through their controls, found by name, with
// QtTest's mouse and key input, and with modal dialogs answered from a timer.
#pragma once

#include "frmMain.h"
#include "frmResults.h"
#include "qstring_printer.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <functional>
#include <memory>

class QAbstractButton;
class QFileDialog;

namespace client_test {

template <class T>
T* Control(const QWidget& window, const char* name) {
    return window.findChild<T*>(QString::fromLatin1(name));
}

// A message box as it was shown.
struct ShownBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// The modal widget of type T that is up now, or null.
template <class T>
T* ActiveModal() {
    return qobject_cast<T*>(QApplication::activeModalWidget());
}

// A left click in the middle of the button, as a user makes it.
void Click(QAbstractButton* button);

// What a result window showed, label by label.
struct ShownResult {
    QString path;
    QString name;
    QString size;
    QString created;
    QString accessed;
    QString modified;
};
ShownResult ReadResult(const frmResults& window);
// Presses the window's Close button.
void CloseWithButton(frmResults& window);

// The main window, shown and exposed, with typed access to its controls.
class MainWindow {
public:
    MainWindow();
    ~MainWindow();

    frmMain& form() { return *form_; }
    QPushButton* cmdAddFolder() const;
    QPushButton* cmdStartWatch() const;
    QPushButton* cmdEndWatch() const;
    QPushButton* cmdClear() const;
    QListWidget* lbxFolders() const;
    QLabel* lblStatus() const;

    void Click(QPushButton* button);
    // Add Folder, with the picker answered by choosing `folder`.
    void AddFolder(const QString& folder);
    // Add Folder, with the picker cancelled.
    void AddFolderCancelled();
    // Ticks (or unticks) the list item as a user does: make it current, press Space.
    void ToggleItem(int row);
    // The close box of the title bar.
    void CloseByCloseBox();

    bool Watching() const; // Start Watch's step 4 has run: End Watch has the focus
    bool Visible() const;

private:
    std::unique_ptr<frmMain> form_;
};

// Answers the next folder dialog: chooses `folder`, or cancels when it is empty.
void AnswerNextPicker(const QString& folder);
// Records the next message box and presses its OK button.
void AnswerNextMessageBox(ShownBox& shown);

// Counts the result windows as they are shown, from the whole application's events.
class ResultWindowWatch final : public QObject {
public:
    ResultWindowWatch();
    ~ResultWindowWatch() override;

    int Shown() const { return shown_; }
    // The window shown last while it is still open, or null.
    frmResults* Open() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int shown_ = 0;
    QPointer<frmResults> last_;
};

// The result window that is open now, or null.
frmResults* OpenResultWindow();
QString ResultLabel(const frmResults& window, const char* name);
void CloseByCloseBox(QWidget& window);

} // namespace client_test
