"""python -m wexmoor FOLDER...: one tab-separated line per new or changed file, as wexwatch's
text mode prints them (path+name, size, attribute letters, created, accessed, written)."""

import argparse
import signal
import sys

import comrt

from .watcher import NotifyFilter, WatchError, Watcher


def _filter(text):
    flags = 0
    for name in text.split(","):
        key = name.strip().upper().removeprefix("FILE_NOTIFY_CHANGE_")
        if key not in NotifyFilter.__members__:
            raise argparse.ArgumentTypeError(
                "a list of " + ", ".join(NotifyFilter.__members__))
        flags |= NotifyFilter[key]
    return NotifyFilter(flags)


def _arguments(argv):
    parser = argparse.ArgumentParser(
        prog="python -m wexmoor",
        description="Reports every new or changed file of the watched folders, once.")
    parser.add_argument("folders", nargs="+", metavar="FOLDER")
    parser.add_argument("-r", "--subfolders", action="store_true",
                        help="include every folder's whole subfolder tree")
    parser.add_argument("--filter", type=_filter, default=None,
                        help="kinds of change, comma-separated: FILE_NAME, DIR_NAME, ATTRIBUTES, "
                             "SIZE, LAST_WRITE, SECURITY (default FILE_NAME,SIZE,LAST_WRITE, and "
                             "DIR_NAME with --subfolders)")
    parser.add_argument("--once", action="store_true", help="end after the first change")
    parser.add_argument("--timeout", type=float, metavar="SECS", help="end after SECS seconds")
    parser.add_argument("-q", "--quiet", action="store_true", help="show no progress")
    return parser.parse_args(argv)


def _write(stream, text):
    # A name's bytes that are not UTF-8 go out as they are on disk, as wexwatch writes them.
    stream.write(text.encode("utf-8", "surrogateescape"))
    # Line by line, so that a pipe sees each change at once.
    stream.flush()


def _terminate(signum, frame):
    raise KeyboardInterrupt


def main(argv=None):
    options = _arguments(sys.argv[1:] if argv is None else argv)
    signal.signal(signal.SIGTERM, _terminate)
    out = sys.stdout.buffer
    progress = not options.quiet and sys.stderr.isatty()

    def on_scan(folder):
        if progress:
            sys.stderr.write(f"\r\033[Kscanning {folder}")
            sys.stderr.flush()

    try:
        with Watcher(on_scan=on_scan) as watcher:
            for folder in options.folders:
                watcher.add(folder, subfolders=options.subfolders, filter=options.filter)
            changes = watcher.changes(timeout=options.timeout)
            # Said once every folder's notification is armed: a script that starts writing on
            # this line loses no change.
            if progress:
                sys.stderr.write("\r\033[K")
            if not options.quiet:
                count = len(options.folders)
                print(f"watching {count} folder{'' if count == 1 else 's'}", file=sys.stderr,
                      flush=True)
            for change in changes:
                _write(out, change.line() + "\n")
                if options.once:
                    break
    except WatchError as error:
        print(f"wexmoor: {error}", file=sys.stderr)
        return 1
    except comrt.LibraryNotFound as error:
        print(f"wexmoor: {error}", file=sys.stderr)
        return 1
    except (KeyboardInterrupt, BrokenPipeError):
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
