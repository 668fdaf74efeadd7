#include "frmMain.h"
#include "pump_hook.h"

#include <comrt/ole.h>

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    client::InstallPumpHook();
    int exitCode = 0;
    {
        frmMain window;
        window.show();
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
