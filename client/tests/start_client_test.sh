#!/usr/bin/env bash
# The last step of ./wx start on a machine without a display: the client starts under Xvfb, the
# path of a screenshot of its main window is printed, and a Ctrl-C (SIGINT to the foreground
# process group) ends it with exit 0 and no X11 error. Usage: start_client_test.sh BUILD_FOLDER
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export COMRT_REGISTRY="$tmp/registry.sqlite"
unset DISPLAY WAYLAND_DISPLAY
fail() {
    echo "FAIL: $*"
    # Its own clean-up ends the client and the display, which run in sessions of their own.
    kill -TERM "$pid" 2>/dev/null && wait "$pid"
    echo "--- stdout"; cat "$tmp/out"
    echo "--- stderr"; cat "$tmp/err"
    exit 1
}

# With job control the job is a process group of its own, standing for the terminal's foreground
# group, and keeps SIGINT (a shell without it starts background jobs with SIGINT ignored).
set -m
"$here/scripts/start-client" "$build" >"$tmp/out" 2>"$tmp/err" &
pid=$!
prefix='Screenshot of the main window: '
for _ in $(seq 600); do
    grep -q "^$prefix" "$tmp/out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
shot=$(sed -n "s/^$prefix//p" "$tmp/out")
[ -n "$shot" ] || fail "no screenshot path printed"
[ "$(head -c 8 "$shot" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "$shot is not a PNG file"
grep -q "No display found" "$tmp/err" || fail "it does not say that there is no display"

kill -INT -- "-$pid"
for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "still running 10 s after SIGINT"
wait "$pid"
code=$?
[ "$code" -eq 0 ] || fail "exit code $code after SIGINT"
grep -qi "X11\|connection broke" "$tmp/err" && fail "X11 error text on stderr"
rm -rf "$(dirname "$shot")"
echo "ok: $shot"
