// The folder picker of the main window.
#pragma once

#include <QString>

class QWidget;

namespace modUtil {

inline constexpr const char* kBrowseForFolderName = "BrowseForFolder";

// A modal folder chooser owned by OwnerWindow, with Prompt as its title, that accepts folders of
// the file system only. Returns the chosen folder's full path, or the empty text when the user
// cancelled or the choice is no folder.
QString BrowseForFolder(const QString& Prompt, QWidget* OwnerWindow);

} // namespace modUtil
