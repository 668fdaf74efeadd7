/*
 * Formats a COM error as text and shows it, blocking until the box is dismissed.
 */
#include "error_box.h"

#include <QMessageBox>

namespace client {

QString ErrorBoxText(const ComError& error) {
    return QStringLiteral("Error: ") + QString::number(DisplayNumber(error.number)) +
           QStringLiteral("\r\n") + error.description;
}

void ShowErrorBox(QWidget* owner, const ComError& error) {
    QMessageBox box(QMessageBox::Critical, error.source, ErrorBoxText(error), QMessageBox::Ok,
                    owner);
    box.setObjectName(QStringLiteral("errorBox"));
    // Set explicitly so that a description resembling markup is shown literally instead of being
    // interpreted.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace client
