#!/usr/bin/env bash
# Builds what the demo needs (the module, the simulated platform, qavo-host) and runs `qavo-host demo`.
# Usage: scripts/demo.sh [demo options...]     e.g.  scripts/demo.sh --plot demo.svg
# QAVO_DEMO_BUILD_DIR overrides the build folder (default build/native).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/deps.sh
qavo_require_packages "${QAVO_BASE_PACKAGES[@]}"

build="${QAVO_DEMO_BUILD_DIR:-build/native}"
log="$build/demo-build.log"
mkdir -p "$build"
echo "== building the module, mbnsim and qavo-host in $build (log: $log)"
if ! { cmake --preset native -B "$build" &&
       cmake --build "$build" -j "$(nproc)" --target dov_wwan mbnsim qavo-host; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "error: the build failed; the whole log is in $log" >&2
    exit 1
fi
exec "$build/bin/qavo-host" demo "$@"
