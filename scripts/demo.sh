#!/usr/bin/env bash
# Builds what the demo needs (the module, the simulated platform, qavo-host) and runs `qavo-host demo`.
# Usage: scripts/demo.sh [--mbim] [demo options...]     e.g.  scripts/demo.sh --plot demo.svg
# --mbim: the same demo through the MBIM platform (libmbim) against an emulated MBIM modem (Linux).
# A relative --plot path is taken from the directory you run this from, as with any command.
# QAVO_DEMO_BUILD_DIR overrides the build folder (default build/native, inside the repository).
# QAVO_DEMO_DRY_RUN=1 prints the qavo-host command line instead of building and running it.
set -euo pipefail
caller="$PWD"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

absolute() {
    case "$1" in
        /*) printf '%s\n' "$1" ;;
        *) printf '%s\n' "$caller/$1" ;;
    esac
}

args=()
mbim=0
while [ $# -gt 0 ]; do
    case "$1" in
        --mbim)
            mbim=1
            args+=("--platform" "mbim")
            shift
            ;;
        --plot)
            args+=("--plot")
            shift
            if [ $# -gt 0 ]; then
                args+=("$(absolute "$1")")
                shift
            fi
            ;;
        --plot=*)
            args+=("--plot=$(absolute "${1#--plot=}")")
            shift
            ;;
        *)
            args+=("$1")
            shift
            ;;
    esac
done

cd "$root"
build="${QAVO_DEMO_BUILD_DIR:-build/native}"
if [ "${QAVO_DEMO_DRY_RUN:-0}" = 1 ]; then
    printf '%s\n' "$build/bin/qavo-host demo ${args[*]:-}"
    exit 0
fi
source scripts/deps.sh
qavo_require_packages "${QAVO_BASE_PACKAGES[@]}"
targets=(dov_wwan mbnsim qavo-host)
if [ "$mbim" = 1 ]; then
    qavo_require_packages "${QAVO_MBIM_PACKAGES[@]}"
    targets+=(mbimplat)
fi

log="$build/demo-build.log"
mkdir -p "$build"
echo "== building the module, mbnsim and qavo-host in $build (log: $log)"
if ! { cmake --preset native -B "$build" &&
       cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "error: the build failed; the whole log is in $log" >&2
    exit 1
fi
if [ "$mbim" = 1 ] && ! grep -q -- '--mbim-proxy' <("$build/bin/qavo-host" demo --help 2>&1); then
    echo "error: this qavo-host has no MBIM platform: libmbim-glib was not found when it was configured" >&2
    exit 1
fi
exec "$build/bin/qavo-host" demo "${args[@]}"
