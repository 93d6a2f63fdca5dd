#!/usr/bin/env bash
# First the quick checks that need no test build (scripts/lint.sh: the include rule, clang-format,
# clang-tidy). Then builds and tests every flavour: native, asan, tsan and win64 (under Wine); repeats
# the fast native suites a few times so that a flaky test fails here rather than by chance later
# (scripts/repeat.sh runs every suite 20 times); runs each fuzz target for a bounded time and each
# benchmark once, briefly (times are not judged); then builds the release packages and checks the
# release DLL.
# Usage: scripts/test.sh [lint|preset|repeat|fuzz|bench|release...]
#        (default: lint, all four presets, repeat, fuzz, bench, release)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/deps.sh
source scripts/wine-prefix.sh

presets=()
stages=()
for arg in "$@"; do
    case "$arg" in
    lint | repeat | fuzz | bench | release) stages+=("$arg") ;;
    *) presets+=("$arg") ;;
    esac
done
[ $# -eq 0 ] && presets=(native asan tsan win64) && stages=(lint repeat fuzz bench release)

packages=("${QAVO_BASE_PACKAGES[@]}")
for p in "${presets[@]}"; do
    [ "$p" = win64 ] && packages+=("${QAVO_WIN64_PACKAGES[@]}")
    [ "$p" != win64 ] && packages+=("${QAVO_MBIM_PACKAGES[@]}")
done
for s in "${stages[@]}"; do
    [ "$s" = lint ] && packages+=("${QAVO_LINT_PACKAGES[@]}")
    [ "$s" = fuzz ] && packages+=("${QAVO_FUZZ_PACKAGES[@]}")
    [ "$s" = bench ] && packages+=("${QAVO_BENCH_PACKAGES[@]}")
    [ "$s" = release ] && packages+=("${QAVO_WIN64_PACKAGES[@]}" zip)
done
qavo_require_packages "${packages[@]}"

jobs="$(nproc)"
# Seconds, before any build.
for stage in "${stages[@]}"; do
    [ "$stage" = lint ] && scripts/lint.sh
done
for preset in "${presets[@]}"; do
    echo "== $preset: configure"
    cmake --preset "$preset" >/dev/null
    echo "== $preset: build"
    cmake --build --preset "$preset" -j "$jobs"
    if [ "$preset" = win64 ]; then
        # The prefix is created once, before tests run in parallel, and one server serves them all.
        qavo_wine_prefix "$root/build/win64/wineprefix"
        qavo_wine_server_start
    fi
    echo "== $preset: test"
    ctest --preset "$preset" -j "$jobs"
    if [ "$preset" = win64 ]; then
        qavo_wine_server_stop
    fi
done
for stage in "${stages[@]}"; do
    case "$stage" in
    lint) ;; # ran first
    # The unit suites (a few seconds a run) ten times over; the slow suites ran once above.
    repeat) echo "== repeat"; QAVO_JOBS="$jobs" scripts/repeat.sh "${QAVO_REPEAT_COUNT:-10}" \
        -L '^(ccb|device|host|mbn|module|platform|rf|sim)$' ;;
    # Each fuzz target for about a minute, in its own small clang build (build/fuzz).
    fuzz) echo "== fuzz"; fuzz/run.sh "${QAVO_FUZZ_SECONDS:-60}" ;;
    # The bench preset, built once; every benchmark run once, briefly.
    bench) echo "== bench"; scripts/bench.sh --quick ;;
    # dist/ from the release presets (built twice more to prove it reproducible, about a minute on
    # two cores), then the integrator-facing checks of the DLL.
    release) echo "== release"; scripts/release.sh --check-reproducible && scripts/release-check.sh ;;
    esac
done
echo "== all flavours passed: ${presets[*]} ${stages[*]}"
