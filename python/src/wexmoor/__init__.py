"""wexmoor: the Wexmoor folder watcher from Python.

    import wexmoor

    with wexmoor.Watcher() as watcher:
        watcher.add("/srv/drop", subfolders=True)
        for change in watcher.changes(timeout=60):
            print(change.full_path, change.size, change.last_written)

Every new or changed file in the watched folders is reported once, as a Change. The component
must be registered (comreg register /path/to/Wexmoor.so); it is driven through comrt, the
package's general automation client.
"""

from .change import Change, printable
from .watcher import DEFAULT_FILTER, PROGID, NotifyFilter, WatchError, Watcher

__all__ = ["Change", "DEFAULT_FILTER", "NotifyFilter", "PROGID", "WatchError", "Watcher",
           "printable"]
