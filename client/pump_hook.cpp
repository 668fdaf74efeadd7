#include "pump_hook.h"

#include <comrt/ole.h>

#include <QCoreApplication>

namespace client {

#ifdef _WIN32

// Qt's dispatcher reads the thread's message queue there, which the component pumps itself.
void InstallPumpHook() {}
void RemovePumpHook() {}

#else

namespace {

void PumpQtEvents(void*) {
    QCoreApplication::processEvents();
}

} // namespace

void InstallPumpHook() {
    ComRtSetPumpHook(&PumpQtEvents, nullptr);
}
void RemovePumpHook() {
    ComRtSetPumpHook(nullptr, nullptr);
}

#endif

} // namespace client
