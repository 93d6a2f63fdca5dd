#!/usr/bin/env bash
# Builds what the demo needs (the module, the simulated platform, qavo-host) and runs `qavo-host demo`.
# Usage: scripts/demo.sh [--mbim] [demo options...]     e.g.  scripts/demo.sh --plot demo.svg
# --mbim: the same demo through the MBIM platform (libmbim) against an emulated MBIM modem (Linux).
# A relative --plot path is taken from the directory you run this from, as with any command.
# QAVO_DEMO_BUILD_DIR overrides the build folder (default build/native, inside the repository).
# QAVO_DEMO_DRY_RUN=1 prints the qavo-host command line instead of building and running it.
# QAVO_DEMO_CMAKE names the cmake to build with (default cmake), for the script's own tests.
set -euo pipefail
caller="$PWD"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() {
    cat <<'EOF'
Usage: scripts/demo.sh [--mbim] [--plot FILE.svg] [demo options...]
Builds the module, the simulated modem and qavo-host (in build/native), then runs 'qavo-host demo':
under a minute of thresholds, a passive policy switching the radio, RF channel changes and hot-unplug.

  --mbim              the same demo through the MBIM platform (libmbim) against an emulated MBIM
                      modem (Linux, needs libmbim-glib)
  --plot FILE.svg     also draw the run into an SVG to open in a browser; a relative path is taken
                      from the folder you run this in
  --json              the timeline as JSON Lines
  --trace-level N     the module's trace verbosity, 0 to 4 (default 2)
  -h, --help          this text (nothing is built)

Once built, 'build/native/bin/qavo-host demo --help' lists every option of the demo.
Environment: QAVO_DEMO_BUILD_DIR (build folder, default build/native), QAVO_DEMO_DRY_RUN=1 (print the
command line instead of building and running it).
EOF
}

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
        -h|--help)
            usage
            exit 0
            ;;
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

# The build's own progress: on a terminal one line that keeps changing, elsewhere its percent lines.
progress() {
    if [ -t 1 ]; then
        local width line
        width="$(tput cols 2>/dev/null || echo 80)"
        while IFS= read -r line; do
            printf '\r\033[K  %s' "${line:0:$((width - 3))}"
        done
        printf '\r\033[K'
    else
        grep --line-buffered -E '^\[ *[0-9]+%\]' || true
    fi
}

cmake_bin="${QAVO_DEMO_CMAKE:-cmake}"
log="$build/demo-build.log"
mkdir -p "$build"
: > "$log"
echo "== building the module, mbnsim and qavo-host in $build (log: $log)"
if ! { "$cmake_bin" --preset native -B "$build" &&
       "$cmake_bin" --build "$build" -j "$(nproc)" --target "${targets[@]}"; } 2>&1 | tee -a "$log" | progress; then
    tail -n 40 "$log" >&2
    echo "error: the build failed; the whole log is in $log" >&2
    exit 1
fi
if [ "$mbim" = 1 ] && ! grep -q -- '--mbim-proxy' <("$build/bin/qavo-host" demo --help 2>&1); then
    echo "error: this qavo-host has no MBIM platform: libmbim-glib was not found when it was configured" >&2
    exit 1
fi
exec "$build/bin/qavo-host" demo "${args[@]}"
