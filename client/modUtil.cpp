#include "modUtil.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace modUtil {

QString BrowseForFolder(const QString& Prompt, QWidget* OwnerWindow) {
    QFileDialog dialog(OwnerWindow, Prompt);
    dialog.setObjectName(QString::fromLatin1(kBrowseForFolderName));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    // Qt's own dialog: the same folders-only chooser on every desktop and without one, where a
    // platform dialog may be missing or may live outside the program.
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    dialog.setDirectory(QDir::homePath());
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) {
        return {};
    }
    const QFileInfo folder(chosen.constFirst());
    if (!folder.isDir()) {
        return {};
    }
    return QDir::toNativeSeparators(folder.absoluteFilePath());
}

} // namespace modUtil
