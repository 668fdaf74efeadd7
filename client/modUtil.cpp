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
    // Qt's own dialog behaves the same on every desktop, and the platform's would not offer
    // the folders-only tree any better.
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
