#!/usr/bin/env bash
# scripts/demo.sh: --help prints without building and names --mbim; the build shows its own progress,
# one changing line on a terminal and its percent lines elsewhere. A stand-in cmake "builds" a
# stand-in qavo-host, so this takes no real build.
# Usage: demo_script_test.sh REPOSITORY WORKDIR
set -euo pipefail
repo="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work/build"
fail() { echo "$1"; echo "--- output"; cat "$work/out"; exit 1; }

QAVO_DEMO_BUILD_DIR="$work/build" QAVO_DEMO_CMAKE=/bin/false "$repo/scripts/demo.sh" --help > "$work/out"
grep -q -- "--mbim" "$work/out" || fail "--help does not name --mbim"
grep -q -- "--plot FILE.svg" "$work/out" || fail "--help does not name --plot"
[ -z "$(ls -A "$work/build")" ] || fail "--help built something: $(ls -A "$work/build")"

cat > "$work/cmake" <<'FAKE'
#!/usr/bin/env bash
# Configures and builds like cmake does, as far as its output goes.
if [ "$1" = "--preset" ]; then
    echo "-- Configuring done"
    exit 0
fi
for percent in 25 50 100; do
    printf '[%3d%%] Building CXX object step%d.cpp.o\n' "$percent" "$percent"
done
mkdir -p "$2/bin"
printf '#!/bin/sh\necho "qavo-host ran: $*"\n' > "$2/bin/qavo-host"
chmod +x "$2/bin/qavo-host"
FAKE
chmod +x "$work/cmake"
export QAVO_DEMO_BUILD_DIR="$work/build" QAVO_DEMO_CMAKE="$work/cmake"

"$repo/scripts/demo.sh" > "$work/out" 2>&1
grep -q "^\[ 50%\] Building CXX object step50.cpp.o$" "$work/out" || fail "no progress lines off a terminal"
grep -q "Configuring done" "$work/out" && fail "more than the progress lines off a terminal"
grep -q "qavo-host ran: demo" "$work/out" || fail "the demo did not run after the build"

script -qec "$repo/scripts/demo.sh" /dev/null > "$work/out" 2>&1
grep -q $'\r\033\[K  \[ 50%\] Building CXX object step50.cpp.o' "$work/out" || fail "no changing line on a terminal"
grep -q $'^\[ 50%\]' "$work/out" && fail "progress lines scroll on a terminal"
grep -q "qavo-host ran: demo" "$work/out" || fail "the demo did not run after the build on a terminal"
echo "demo.sh: help without a build, progress on and off a terminal"
