#include "modUtil.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStorageInfo>

namespace modUtil {

namespace {

// Qt's own dialog reads and keeps its history, sidebar and last folder in the user's and the
// machine's settings; this program keeps none, so both scopes lead nowhere.
void KeepNoDialogSettings() {
    static const bool pointedNowhere = [] {
        const QString nowhere = QStringLiteral("/dev/null");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, nowhere);
        return true;
    }();
    static_cast<void>(pointedNowhere);
}

} // namespace

QList<QUrl> TopPlaces() {
    QStringList folders{QDir::rootPath(), QDir::homePath()};
    // Qt leaves out the pseudo file systems; a file mounted over a file is no place to browse.
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        if (volume.isValid() && QFileInfo(root).isDir() && !folders.contains(root)) {
            folders.append(root);
        }
    }
    QList<QUrl> places;
    places.reserve(folders.size());
    for (const QString& folder : folders) {
        places.append(QUrl::fromLocalFile(folder));
    }
    return places;
}

QString BrowseForFolder(const QString& Prompt, QWidget* OwnerWindow) {
    KeepNoDialogSettings();
    QFileDialog dialog(OwnerWindow, Prompt);
    dialog.setObjectName(QString::fromLatin1(kBrowseForFolderName));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    // Qt's own dialog: the same folders-only chooser on every desktop and without one, where a
    // platform dialog may be missing or may live outside the program.
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    dialog.setSidebarUrls(TopPlaces());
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
