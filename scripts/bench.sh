#!/usr/bin/env bash
# Builds the bench preset, runs every benchmark, writes Google Benchmark's JSON to
# build/bench/results.json and prints one line per goal: figure, floor, ratio, goal. Every figure
# stands beside a floor measured in the same run, so the ratios hold on a noisy machine.
# Usage: scripts/bench.sh [--quick]   (--quick: each benchmark once, briefly, as CI runs them)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/deps.sh
qavo_require_packages "${QAVO_BASE_PACKAGES[@]}" python3

quick=0
[ "${1:-}" = "--quick" ] && quick=1
build="$root/build/bench"
cmake --preset bench >/dev/null
cmake --build "$build" -j "$(nproc)" --target module_bench core_bench

args=()
if [ "$quick" = 1 ]; then
    export QAVO_BENCH_GROWTH_REQUESTS=2000
    args=(--benchmark_min_time=0.01)
fi
"$build/bin/module_bench" "${args[@]}" --benchmark_out="$build/module.json" --benchmark_out_format=json >/dev/null
"$build/bin/core_bench" "${args[@]}" --benchmark_out="$build/core.json" --benchmark_out_format=json >/dev/null

python3 - "$build" <<'PY'
import json, sys
build = sys.argv[1]
runs = []
context = None
for name in ("module", "core"):
    with open(f"{build}/{name}.json") as f:
        data = json.load(f)
    context = context or data["context"]
    runs += data["benchmarks"]
with open(f"{build}/results.json", "w") as f:
    json.dump({"context": context, "benchmarks": runs}, f, indent=1)

def find(prefix):
    for run in runs:
        if run["name"].startswith(prefix):
            return run
    raise SystemExit(f"benchmark {prefix} missing")

def ns(run):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[run["time_unit"]]
    return run["real_time"] * scale

floor = ns(find("BM_EventRoundTripFloor"))
tmp = ns(find("BM_TmpGet/"))
trace, literal = ns(find("BM_TraceBelowVerbosity")), ns(find("BM_TraceLiteralFloor"))
rfci, ppss, act = ns(find("BM_RfciGet")), ns(find("BM_PpssReply")), ns(find("BM_ActFreqInfoPath"))
allocs, growth = find("BM_TmpGetAllocations"), find("BM_TmpGetGrowth")
one, sixteen = find("BM_TmpGetThreads/real_time/threads:1"), find("BM_TmpGetThreads/real_time/threads:16")
idle = find("BM_IdleTimers")

rows = [
    ("_TMP get vs event round trip", f"{tmp:.0f} ns", f"{floor:.0f} ns", tmp / floor, "<= 1.25", tmp / floor <= 1.25),
    ("TraceMessage below verbosity", f"{trace:.2f} ns", f"{literal:.1f} ns (zero-fill first)", literal / trace,
     ">= 20x faster, 0 allocs", literal / trace >= 20 and trace_allocs == 0 if (trace_allocs := find("BM_TraceBelowVerbosity")["allocs"]) is not None else False),
    ("RFCI get vs event round trip", f"{rfci:.0f} ns", f"{floor:.0f} ns", rfci / floor, "<= 0.05", rfci / floor <= 0.05),
    ("PPSS reply", f"{ppss:.1f} ns", "-", ppss / 200, "< 200 ns", ppss < 200),
    ("ACT info decode+compare+store", f"{act:.0f} ns", "-", act / 1000, "< 1 us", act < 1000),
    ("platform allocs per _TMP get", f"{allocs['platform_allocs_per_get']:.2f}", f"(process-wide new: {allocs['process_news_per_get']:.1f})",
     allocs["platform_allocs_per_get"] / 3, "<= 3", allocs["platform_allocs_per_get"] <= 3),
    (f"heap growth over {growth['requests']:.0f} gets", f"{growth['live_heap_block_growth']:.0f} blocks, {growth['live_handle_growth']:.0f} handles",
     "0", 0.0, "no growth", growth["live_heap_block_growth"] == 0 and growth["live_handle_growth"] == 0),
    ("16-thread vs 1-thread _TMP rate", f"{sixteen['items_per_second']:.0f}/s", f"{one['items_per_second']:.0f}/s",
     sixteen["items_per_second"] / one["items_per_second"], ">= 0.8", sixteen["items_per_second"] / one["items_per_second"] >= 0.8),
    ("idle timers: CPU per idle second", f"{idle['cpu_us_per_idle_second']:.0f} us", f"{idle['blocked_timer_threads']:.0f} threads blocked",
     idle["cpu_us_per_idle_second"] / 1e6, "~0 (threads blocked)", idle["cpu_us_per_idle_second"] < 2000 and idle["blocked_timer_threads"] >= 2),
]
print(f"{'goal':36} {'figure':>18} {'floor':>34} {'ratio':>9}  {'target':22} met")
for goal, figure, base, ratio, target, met in rows:
    print(f"{goal:36} {figure:>18} {base:>34} {ratio:9.3f}  {target:22} {'yes' if met else 'NO'}")
print(f"results: {build}/results.json")
PY

# Over MBIM (Linux, where libmbim is installed): a _TMP get through the MBIM platform to the emulated
# modem, against the same query made with libmbim alone on the same pty in the same run.
if grep -q "^MBIM_GLIB_FOUND:INTERNAL=1" "$build/CMakeCache.txt"; then
    cmake --build "$build" -j "$(nproc)" --target mbim_bench >/dev/null
    "$build/bin/mbim_bench" "${args[@]}" --benchmark_out="$build/mbim.json" --benchmark_out_format=json \
        >/dev/null 2>"$build/mbim.log" || { cat "$build/mbim.log" >&2; exit 1; }
    python3 - "$build" <<'PY'
import json, sys
build = sys.argv[1]
with open(f"{build}/mbim.json") as f:
    runs = json.load(f)["benchmarks"]
def ns(prefix):
    for run in runs:
        if run["name"].startswith(prefix):
            if run.get("error_occurred"):
                raise SystemExit(f"{prefix}: {run.get('error_message')}")
            return run["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[run["time_unit"]]
    raise SystemExit(f"benchmark {prefix} missing")
get, floor = ns("BM_MbimTmpGet"), ns("BM_MbimLibmbimQueryFloor")
print(f"{'_TMP get over MBIM vs libmbim query':36} {get:>15.0f} ns {floor:>31.0f} ns {get / floor:9.3f}  {'<= 1.3':22} {'yes' if get / floor <= 1.3 else 'NO'}")
PY
else
    echo "_TMP get over MBIM: not measured (libmbim-glib-dev is not installed, so the MBIM platform is not built)"
fi
