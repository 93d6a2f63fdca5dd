#!/usr/bin/env bash
# Builds the bench preset, runs every benchmark, writes Google Benchmark's JSON to
# build/bench/results.json and prints one line per goal: figure, floor and the CPUs both ran on, ratio,
# goal, met. Every figure stands beside a floor measured in the same run, so the ratios hold on a noisy
# machine. A missed goal is printed as missed; only a broken benchmark (a failed get, a lost event)
# makes the script fail.
# Where the win64 toolchain is installed, the Windows build of the same benchmarks runs under Wine and
# prints the same rows (build/win64/bench/results.json). Those programs are built in the win64 preset's
# tree, beside the test programs and from the same compiled module; Google Benchmark for MinGW comes
# from Debian's sources (scripts/fetch-benchmark-source.sh, cached in that tree), and when they cannot
# be had the Wine rows are skipped with the reason.
# Usage: scripts/bench.sh [--quick]   (--quick: each benchmark once, briefly, as CI runs them)
# QAVO_BENCH_JOBS: parallel build jobs (default 4). QAVO_BENCH_CPUS=A,B: the two CPUs of the pinned
# rows. QAVO_BENCH_IDLE_SECONDS: the idle module's interval (30 s with a modem, twice that without).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/deps.sh
source scripts/wine-prefix.sh
qavo_require_packages "${QAVO_BASE_PACKAGES[@]}" "${QAVO_BENCH_PACKAGES[@]}"

quick=0
[ "${1:-}" = "--quick" ] && quick=1
jobs="${QAVO_BENCH_JOBS:-4}"
build="$root/build/bench"
cmake --preset bench >/dev/null
cmake --build "$build" -j "$jobs" --target module_bench core_bench

args=()
if [ "$quick" = 1 ]; then
    export QAVO_BENCH_GROWTH_REQUESTS=2000 QAVO_BENCH_QUICK=1
    args=(--benchmark_min_time=0.01)
fi
# The pinned rows run the host thread on one CPU and every other thread on another, the same two for a
# figure and its floors: QAVO_BENCH_CPUS=A,B chooses them (default: the last two this process may use).
"$build/bin/module_bench" "${args[@]}" --benchmark_out="$build/module.json" --benchmark_out_format=json >/dev/null
"$build/bin/core_bench" "${args[@]}" --benchmark_out="$build/core.json" --benchmark_out_format=json >/dev/null
python3 scripts/bench_report.py native "$build"

# Over MBIM (Linux, where libmbim is installed): a _TMP get through the MBIM platform to the emulated
# modem, against the same query made with libmbim alone on the same pty in the same run, and its CPU
# when the emulated modem answers late.
if grep -q "^MBIM_GLIB_FOUND:INTERNAL=1" "$build/CMakeCache.txt"; then
    cmake --build "$build" -j "$jobs" --target mbim_bench >/dev/null
    "$build/bin/mbim_bench" "${args[@]}" --benchmark_out="$build/mbim.json" --benchmark_out_format=json \
        >/dev/null 2>"$build/mbim.log" || { cat "$build/mbim.log" >&2; exit 1; }
    python3 scripts/bench_report.py mbim "$build"
else
    echo "_TMP get over MBIM: not measured (libmbim-glib-dev is not installed, so the MBIM platform is not built)"
fi

# Under Wine: the real DLL against the simulated platform on Wine's kernel32/ole32/oleaut32.
wine_build="$root/build/win64"
missing=()
for tool in x86_64-w64-mingw32-g++-posix wine wineserver; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -ne 0 ]; then
    echo "Wine rows: not measured (the win64 toolchain is not installed: ${missing[*]} missing)"
    exit 0
fi
# Fetched once, then kept in the tree.
if ! reason="$(scripts/fetch-benchmark-source.sh "$wine_build/_deps" 2>&1 >/dev/null)"; then
    echo "Wine rows: skipped (${reason#benchmark sources for MinGW not fetched: })"
    exit 0
fi
mkdir -p "$wine_build/bench"
# Google Benchmark's own configure warns about cross compiling: shown only when something fails.
cmake --preset win64 >"$wine_build/bench/configure.log" 2>&1 || { cat "$wine_build/bench/configure.log" >&2; exit 1; }
cmake --build "$wine_build" -j "$jobs" --target module_bench core_bench >/dev/null
# The prefix the win64 tests use; its first start creates it (seconds). The server is left to end by
# itself: tests may be using the same prefix.
qavo_wine_prefix "$wine_build/wineprefix"
# Lets a program find its own Linux process in /proc (bench/process_stats.cpp).
export QAVO_BENCH_RUN_ID="$$-$RANDOM"
status=0
(cd "$wine_build/bin" && wine module_bench.exe "${args[@]}" --benchmark_out=../bench/module.json \
    --benchmark_out_format=json >/dev/null 2>../bench/module.log &&
    wine core_bench.exe "${args[@]}" --benchmark_out=../bench/core.json --benchmark_out_format=json \
    >/dev/null 2>../bench/core.log) || status=$?
if [ "$status" -ne 0 ]; then
    cat "$wine_build"/bench/*.log >&2
    echo "error: the Windows benchmarks failed under Wine (exit $status)" >&2
    exit 1
fi
python3 scripts/bench_report.py wine "$wine_build/bench"
