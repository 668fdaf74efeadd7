// The folder picker of the main window.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>

class QWidget;

namespace modUtil {

inline constexpr const char* kBrowseForFolderName = "BrowseForFolder";

// The top places of the file system beside the folders: the root, the home folder and every
// mounted volume, each once, in that order.
QList<QUrl> TopPlaces();

// A modal folder chooser owned by OwnerWindow, with Prompt as its title, that accepts folders of
// the file system only. It opens at the home folder with TopPlaces() in its sidebar. Returns the
// chosen folder's full path, or the empty text when the user cancelled or the choice is no folder.
QString BrowseForFolder(const QString& Prompt, QWidget* OwnerWindow);

} // namespace modUtil
