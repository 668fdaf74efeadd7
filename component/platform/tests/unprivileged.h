// Permission tests that must bite even when the suite runs as root.
#pragma once

#include <functional>
#include <string>

namespace wex::platform::testing {

// Runs `check` in a child process as an ordinary user (nobody, when started as root) and returns
// what it returns (0-254), or -1 when the child could not drop its rights. `owned` is given to
// that user first, so that the child can reach what the test prepared inside it.
int RunUnprivileged(const std::string& owned, const std::function<int()>& check);

} // namespace wex::platform::testing

namespace wex::platform::testing {

// Runs `check` in a child process inside a user namespace of its own whose inotify limits are
// lowered to the given values; the system's own settings are not touched. Returns what `check`
// returns (0-254), or -1 when the kernel offers no such namespace here.
int RunWithInotifyLimits(int maxWatches, int maxInstances, const std::function<int()>& check);

} // namespace wex::platform::testing

namespace wex::platform::testing {

// Runs `check` in a child process that has no descriptor left to open: its limit is lowered and
// every number below it taken. Returns what `check` returns (0-254), or -1 when the child could not
// be set up.
int RunWithoutFreeDescriptors(const std::function<int()>& check);

// Runs `check` in a child process in a mount namespace of its own, in which `folder` is mounted
// again read-only; the system's mounts are not touched. Returns what `check` returns (0-254), or -1
// when the kernel offers no such namespace here.
int RunOnReadOnlyMount(const std::string& folder, const std::function<int()>& check);

} // namespace wex::platform::testing
