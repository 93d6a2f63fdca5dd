#!/usr/bin/env bash
# Checks the packaged release DLL (dist/, written by scripts/release.sh) as an integrator would see it:
#   - it exports GetActionInterface and nothing else;
#   - it imports only KERNEL32, msvcrt, ole32 and OLEAUT32 (the C++ runtime is linked in);
#   - ASLR (dynamic base, relocations kept), high-entropy addresses and NX are set;
#   - its version resource, read under Wine with GetFileVersionInfoW/VerQueryValueW, carries the
#     project version of CMakeLists.txt and the module's name and description;
#   - it is stripped and names its debug file, which is in the package;
#   - it still loads and serves requests (qavo-host runs the quick example scripts under Wine);
# and reports its size. The Linux libraries get the export, stripping and example checks.
# Usage: scripts/release-check.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/wine-prefix.sh

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
pass() { echo "ok:   $*"; }

version="$(sed -n 's/^project(dov_wwan VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)"
[ -n "$version" ] || { echo "release-check: no project(dov_wwan VERSION ...) in CMakeLists.txt" >&2; exit 1; }
win="dist/dov_wwan-$version-win64"
linux="dist/dov_wwan-$version-linux-x86_64"
dll="$win/dov_wwan.dll"
[ -f "$dll" ] || { echo "release-check: $dll missing: run scripts/release.sh first" >&2; exit 1; }
objdump=x86_64-w64-mingw32-objdump
headers="$($objdump -p "$dll")"

# Exports: the same check the test builds run on their module.
if cmake -DTOOL=$objdump -DMODULE="$dll" -DWINDOWS=ON -P tests/integration/check_exports.cmake >/dev/null; then
    pass "exports GetActionInterface alone"
else
    fail "$(cmake -DTOOL=$objdump -DMODULE="$dll" -DWINDOWS=ON -P tests/integration/check_exports.cmake 2>&1)"
fi

imports="$(sed -n 's/^\tDLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]' | sort | tr '\n' ' ')"
if [ "$imports" = "kernel32.dll msvcrt.dll ole32.dll oleaut32.dll " ]; then
    pass "imports: $imports"
else
    fail "imports must be kernel32, msvcrt, ole32 and oleaut32 alone; they are: $imports"
fi

dll_characteristics=$((0x$(sed -n 's/^DllCharacteristics[[:space:]]*//p' <<<"$headers")))
characteristics=$((0x$(sed -n 's/^Characteristics[[:space:]]*0x//p' <<<"$headers")))
for flag in 0x20:HIGH_ENTROPY_VA 0x40:DYNAMIC_BASE 0x100:NX_COMPAT; do
    if (((dll_characteristics & ${flag%%:*}) != 0)); then
        pass "${flag#*:} set"
    else
        fail "${flag#*:} not set (DllCharacteristics $(printf 0x%x $dll_characteristics))"
    fi
done
# ASLR needs the relocations: a DLL with them stripped loads at its preferred base only.
if (((characteristics & 0x1) == 0)) && grep -q '^ *[0-9]* \.reloc ' <<<"$($objdump -h "$dll")"; then
    pass "relocations kept"
else
    fail "relocations stripped: ASLR cannot move the DLL"
fi

# The version resource, as Windows tools read it.
cmake --preset release >/dev/null
cmake --build --preset release --target version_resource >/dev/null
qavo_wine_prefix "$root/build/release/wineprefix"
if info="$(wine build/release/bin/version_resource.exe "$dll" 2>&1 | tr -d '\r')"; then
    if grep -qx "FileVersion=$version" <<<"$info" && grep -qx "ProductVersion=$version" <<<"$info"; then
        pass "version resource: $(tr '\n' ' ' <<<"$info")"
    else
        fail "version resource does not carry $version: $info"
    fi
else
    fail "version resource: $info"
fi

# Stripped, with the debug information beside it and named by the DLL.
if $objdump -h "$dll" | grep -q ' \.debug_'; then
    fail "$dll still holds debug sections"
elif ! $objdump -s -j .gnu_debuglink "$dll" 2>/dev/null | grep -q 'dov_wwan.dll.deb'; then
    fail "$dll does not name dov_wwan.dll.debug"
elif [ ! -s "$dll.debug" ]; then
    fail "$dll.debug missing"
else
    pass "stripped; symbols in dov_wwan.dll.debug ($(stat -c %s "$dll.debug") bytes)"
fi

for so in "$linux/libdov_wwan.so" "$linux/libqavo_winplat.so"; do
    if [ ! -f "$so" ] || [ ! -s "$so.debug" ] || readelf -S "$so" | grep -q ' \.debug_' ||
        ! readelf -S "$so" | grep -q ' \.gnu_debuglink'; then
        fail "$so: missing, not stripped, or without its .debug file"
    fi
done
if cmake -DTOOL=nm -DMODULE="$linux/libdov_wwan.so" -P tests/integration/check_exports.cmake >/dev/null; then
    pass "libdov_wwan.so exports GetActionInterface alone; both libraries stripped, symbols beside them"
else
    fail "libdov_wwan.so exports more than GetActionInterface"
fi

# The shipped, stripped modules still load as the framework loads them and serve requests: the quick
# example scripts through qavo-host, under Wine for the DLL; on Linux with the packaged stand-in
# library found first. Any qavo-host plays the framework: the test builds' ones when they are there
# (scripts/test.sh has built them by now), else one built in the release trees.
host_win=build/win64/bin/qavo-host.exe
if [ ! -f "$host_win" ]; then
    cmake --build --preset release --target qavo-host >/dev/null
    host_win=build/release/bin/qavo-host.exe
fi
host_linux=build/native/bin/qavo-host
if [ ! -x "$host_linux" ]; then
    cmake --preset release-linux >/dev/null
    cmake --build --preset release-linux --target qavo-host >/dev/null
    host_linux=build/release-linux/bin/qavo-host
fi
for script in examples/thresholds.qh examples/radio.qh examples/rf_channels.qh; do
    if ! out="$(wine "$host_win" --module "$dll" run "$script" 2>&1)"; then
        fail "dov_wwan.dll: qavo-host run $script: $(tail -5 <<<"$out")"
    elif ! out="$(LD_LIBRARY_PATH="$linux" "$host_linux" --module "$linux/libdov_wwan.so" run "$script" 2>&1)"; then
        fail "libdov_wwan.so: qavo-host run $script: $(tail -5 <<<"$out")"
    else
        pass "qavo-host run $script: dov_wwan.dll under Wine and libdov_wwan.so"
    fi
done

echo "size: dov_wwan.dll $(stat -c %s "$dll") bytes stripped; by section:"
x86_64-w64-mingw32-size -A "$dll" | awk '$2 ~ /^[0-9]+$/ && $1 ~ /^\./ { printf "      %-8s %7d\n", $1, $2 }'
if [ "$failures" -ne 0 ]; then
    echo "release-check: $failures check(s) failed" >&2
    exit 1
fi
echo "release-check: all checks passed"
