// The thread pump step of the component's waits, served by Qt: whichever event dispatcher Qt
// runs on, the windows stay live while the watcher waits or scans.
#pragma once

namespace client {

void InstallPumpHook();
void RemovePumpHook();

} // namespace client
