#include "frmMain.h"
#include "pump_hook.h"

#include <comrt/ole.h>

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

namespace {

// --screenshot PATH: the main window as first shown, for a display nobody sees (Xvfb). Written
// beside and renamed, so that whoever waits for the file never reads half of it.
void ScheduleScreenshot(QWidget& window) {
    const QStringList args = QApplication::arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--screenshot"));
    if (at < 0 || at + 1 >= args.size()) {
        return;
    }
    const QString path = args.at(at + 1);
    QTimer::singleShot(0, &window, [&window, path] {
        const QString partial = path + QStringLiteral(".part");
        if (!window.grab().save(partial, "PNG") || (QFile::exists(path) && !QFile::remove(path)) ||
            !QFile::rename(partial, path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        }
    });
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    client::InstallPumpHook();
    int exitCode = 0;
    {
        frmMain window;
        window.show();
        ScheduleScreenshot(window);
        // Closing the window inside a running watch quits only once the Start Watch handler,
        // and with it the event loop it runs nested in, has returned.
        exitCode = QApplication::exec();
    }
    client::RemovePumpHook();
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    return exitCode;
}
