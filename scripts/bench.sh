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
cmake --build "$build" -j 6 --target module_bench core_bench

args=()
if [ "$quick" = 1 ]; then
    export QAVO_BENCH_GROWTH_REQUESTS=2000 QAVO_BENCH_QUICK=1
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

inter = find("BM_TmpGetInterleaved")
floor = inter["floor_ns"]
trace, literal = ns(find("BM_TraceBelowVerbosity")), ns(find("BM_TraceLiteralFloor"))
rfci, ppss, act = ns(find("BM_RfciGet")), ns(find("BM_PpssReply")), ns(find("BM_ActFreqInfoPath"))
allocs, growth = find("BM_TmpGetAllocations"), find("BM_TmpGetGrowth")
fair = find("BM_TmpGetFairness")
idle = find("BM_IdleTimers")
trace_allocs = find("BM_TraceBelowVerbosity")["allocs"]
switches = inter["get_voluntary_switches"] + inter["get_involuntary_switches"]
floor_switches = inter["floor_voluntary_switches"] + inter["floor_involuntary_switches"]

def r(value):
    return f"{value:.3f}"

rows = [
    (f"_TMP get vs event round trip", f"{inter['get_ns']:.0f} ns", f"{floor:.0f} ns ({inter['rounds']:.0f} rounds)",
     f"{r(inter['ratio_median'])} [{inter['ratio_min']:.2f}-{inter['ratio_max']:.2f}]", "<= 1.10 (median)",
     inter["ratio_median"] <= 1.10),
    ("context switches per _TMP get", f"{inter['get_voluntary_switches']:.2f}+{inter['get_involuntary_switches']:.2f}",
     f"{floor_switches:.2f} per round trip", r(switches / 2), "<= 2.1", switches <= 2.1),
    ("TraceMessage below verbosity", f"{trace:.2f} ns", f"{literal:.1f} ns (zero-fill first)", r(literal / trace),
     ">= 20x faster, 0 allocs", literal / trace >= 20 and trace_allocs == 0),
    ("RFCI get vs event round trip", f"{rfci:.0f} ns", f"{floor:.0f} ns", r(rfci / floor), "<= 0.05", rfci / floor <= 0.05),
    ("PPSS reply", f"{ppss:.1f} ns", "-", r(ppss / 200), "< 200 ns", ppss < 200),
    ("ACT info decode+compare+store", f"{act:.0f} ns", "-", r(act / 1000), "< 1 us", act < 1000),
    ("module allocs per _TMP get", f"{allocs['module_allocs_per_get']:.2f}",
     f"process {allocs['process_allocs_per_get']:.2f}, host {allocs['host_allocs_per_get']:.2f}",
     r(allocs["module_allocs_per_get"] / 2), "<= 2", allocs["module_allocs_per_get"] <= 2),
    ("simulator allocs per _TMP get", f"{allocs['simulator_allocs_per_get']:.2f}",
     f"other {allocs['other_allocs_per_get']:.2f}", r(allocs["simulator_allocs_per_get"] / 4), "<= 4",
     allocs["simulator_allocs_per_get"] <= 4),
    (f"growth over {growth['requests']:.0f} gets",
     f"{growth['live_block_growth']:.0f} blocks, {growth['live_heap_block_growth']:.0f} heap, {growth['live_handle_growth']:.0f} handles",
     f"{growth['process_allocs_per_get']:.2f} allocs/get", "0", "no growth",
     growth["live_block_growth"] <= 0 and growth["live_heap_block_growth"] == 0 and growth["live_handle_growth"] == 0),
    ("16-thread vs 1-thread _TMP rate", f"{fair['rate16_per_s']:.0f}/s", f"{fair['rate1_per_s']:.0f}/s",
     f"{r(fair['ratio_median'])} [min {fair['ratio_min']:.2f}]", ">= 0.9 (median)", fair["ratio_median"] >= 0.9),
    ("16 threads: slowest vs mean gets", f"{fair['slowest_thread_gets']:.0f}", f"{fair['mean_thread_gets']:.1f}",
     r(fair["slowest_over_mean"]), ">= 0.25", fair["slowest_over_mean"] >= 0.25),
    ("idle timers: CPU per idle second", f"{idle['cpu_us_per_idle_second']:.0f} us", f"{idle['blocked_timer_threads']:.0f} threads blocked",
     r(idle["cpu_us_per_idle_second"] / 1e6), "~0 (threads blocked)", idle["cpu_us_per_idle_second"] < 2000 and idle["blocked_timer_threads"] >= 2),
]
print(f"CPU per _TMP get: host thread {inter['get_host_cpu_ns']:.0f} ns, other threads {inter['get_other_threads_cpu_ns']:.0f} ns"
      f" (floor: {inter['floor_caller_cpu_ns']:.0f} + {inter['floor_peer_cpu_ns']:.0f} ns); 16 threads:"
      f" {fair['switches_per_get_16']:.2f} context switches per get (1 thread: {fair['switches_per_get_1']:.2f})")
print(f"{'goal':36} {'figure':>22} {'floor':>30} {'ratio':>20}  {'target':22} met")
for goal, figure, base, ratio, target, met in rows:
    print(f"{goal:36} {figure:>22} {base:>30} {ratio:>20}  {target:22} {'yes' if met else 'NO'}")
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
run = next((r for r in runs if r["name"].startswith("BM_MbimTmpGetInterleaved")), None)
if run is None or run.get("error_occurred"):
    raise SystemExit(f"BM_MbimTmpGetInterleaved: {run.get('error_message') if run else 'missing'}")
met = run["ratio_median"] <= 1.3
ratio = f"{run['ratio_median']:.3f} [{run['ratio_min']:.2f}-{run['ratio_max']:.2f}]"
figure, base = f"{run['get_ns']:.0f} ns", f"{run['floor_ns']:.0f} ns ({run['rounds']:.0f} rounds)"
print(f"{'_TMP get over MBIM vs libmbim query':36} {figure:>22} {base:>30} {ratio:>20}  {'<= 1.3 (median)':22} {'yes' if met else 'NO'}")
print(f"  over MBIM: raw pty round trip {run['raw_ns']:.0f} ns; {run['queries_per_get']:.2f} MBIM queries per get")
PY
else
    echo "_TMP get over MBIM: not measured (libmbim-glib-dev is not installed, so the MBIM platform is not built)"
fi
