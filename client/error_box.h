// The message box in which the main window reports a failed watch.
#pragma once

#include "com_error.h"

#include <QString>

class QWidget;

namespace client {

// "Error: " + the number as a signed decimal + CR LF + the description.
QString ErrorBoxText(const ComError& error);

// Modal over `owner`, titled with the error's source, with the stop icon and a single OK button.
void ShowErrorBox(QWidget* owner, const ComError& error);

} // namespace client
