#!/bin/sh
# The Windows conformance run: Wexmoor.dll cross-built, registered in a fresh Wine prefix and
# driven by clients that this project did not write a runtime for: the compiled contract tests
# against Wine's ole32/oleaut32, VBScript and JScript under Wine's script host, and the
# unregistration check. Exits non-zero on any failure.
#
#   windows/conformance.sh [--no-build]
#
# Builds build/windows-host (native, only the post-processed type library) and build/windows
# (the cross build, preset "windows") unless --no-build is given.
set -eu

src=$(cd "$(dirname "$0")/.." && pwd)
host="$src/build/windows-host"
cross="$src/build/windows"
build=1
[ "${1:-}" = "--no-build" ] && build=0

for tool in wine wineboot wineserver winepath x86_64-w64-mingw32-g++-posix; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "conformance: $tool not found (Debian packages mingw-w64 and wine64)" >&2
        exit 2
    }
done

if [ "$build" = 1 ]; then
    cmake -S "$src" -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWEX_TESTS=OFF \
        -DWEX_BENCH=OFF -DWEX_CLIENT=OFF >/dev/null
    cmake --build "$host" --target wex_typelib
    (cd "$src" && cmake --preset windows >/dev/null && cmake --build --preset windows)
fi

# Headless and quiet; no Mono or Gecko installer dialogs in a fresh prefix.
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="$cross/wineprefix"
rm -rf "$WINEPREFIX"
wineboot --init >/dev/null 2>&1 || {
    echo "conformance: wineboot could not make the prefix $WINEPREFIX" >&2
    exit 1
}
# The prefix's server is ended when the run ends, pass or fail.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

failures=0
passes=0
fail() {
    echo "conformance: FAILED: $*"
    failures=$((failures + 1))
}
pass() {
    echo "conformance: ok: $*"
    passes=$((passes + 1))
}

dll=$(winepath -w "$cross/component/Wexmoor.dll")
clsid='{1FBBAB79-BA63-499A-ADC5-54F06A470F1B}'
libid='{00F1F220-69FD-4B1E-BF03-A459AE485B4B}'
keys="HKCR\\CLSID\\$clsid HKCR\\Wexmoor.FileChangeNotification HKCR\\TypeLib\\$libid"

if wine regsvr32 /s "$dll"; then
    pass "regsvr32 Wexmoor.dll"
else
    fail "regsvr32 Wexmoor.dll"
fi
for key in $keys; do
    wine reg query "$key" >/dev/null 2>&1 || fail "registration wrote no $key"
done

# The compiled contract and engine tests, when the cross build has them; CTest runs each through
# wine.
if [ -e "$cross/windows/tests/interface_typelib_test.exe" ]; then
    if ctest --test-dir "$cross/windows" --no-tests=error --output-on-failure; then
        pass "compiled contract tests"
    else
        fail "compiled contract tests"
    fi
else
    fail "the cross build has no compiled contract tests (GoogleTest sources missing?)"
fi

# cscript exits 0 after a script error too: the one summary line is the verdict.
for script in contract.vbs contract.js; do
    out=$(wine cscript //nologo "$(winepath -w "$src/windows/$script")" 2>&1 | tr -d '\r') || true
    printf '%s\n' "$out" | sed 's/^/    /'
    summary=$(printf '%s\n' "$out" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -n 1)
    if [ -z "$summary" ]; then
        fail "$script printed no summary line"
    elif [ "${summary#* passed, }" != "0 failed" ] || [ "${summary%% passed*}" = 0 ]; then
        fail "$script: $summary"
    else
        pass "$script: $summary"
    fi
done

if wine regsvr32 /s /u "$dll"; then
    pass "regsvr32 /u Wexmoor.dll"
else
    fail "regsvr32 /u Wexmoor.dll"
fi
for key in $keys; do
    if wine reg query "$key" >/dev/null 2>&1; then
        fail "unregistration left $key behind"
    fi
done

sed 's/^/conformance: /' "$src/windows/expected_differences.txt"
echo "conformance: $passes passed, $failures failed"
[ "$failures" = 0 ]
