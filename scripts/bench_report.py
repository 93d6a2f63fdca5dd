#!/usr/bin/env python3
"""Reads module.json and core.json of one benchmark run (Google Benchmark's JSON), writes results.json
beside them and prints one line per goal: the figure, the floor measured in the same run, their ratio,
the goal and whether it is met. Every figure stands beside a floor measured in the same run, so the
ratios hold on a noisy machine.

Usage: bench_report.py native|wine BUILD_DIR
  native  the Linux build on the platform stand-in
  wine    the Windows build under Wine: the floor is a bare Win32 event round trip there, and a get may
          take at most 2.0 times it; the other goals are the same, and where Wine's own behaviour keeps
          one out of reach the line says so
"""
import json
import sys

flavour, build = sys.argv[1], sys.argv[2]
wine = flavour == "wine"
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
            if run.get("error_occurred"):
                raise SystemExit(f"{prefix}: {run.get('error_message')}")
            return run
    raise SystemExit(f"benchmark {prefix} missing")


def ns(run):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[run["time_unit"]]
    return run["real_time"] * scale


def r(value):
    return f"{value:.3f}"


inter = find("BM_TmpGetInterleaved")
floor = inter["floor_ns"]
trace, literal = ns(find("BM_TraceBelowVerbosity")), ns(find("BM_TraceLiteralFloor"))
rfci, ppss, act = ns(find("BM_RfciGet")), ns(find("BM_PpssReply")), ns(find("BM_ActFreqInfoPath"))
allocs, growth = find("BM_TmpGetAllocations"), find("BM_TmpGetGrowth")
fair = find("BM_TmpGetFairness")
idle = find("BM_IdleTimers")
trace_allocs = find("BM_TraceBelowVerbosity")["allocs"]
notes = []

tmp_goal = 2.0 if wine else 1.10
floor_name = "Win32 event round trip" if wine else "event round trip"
rows = [
    (f"_TMP get vs {floor_name}", f"{inter['get_ns']:.0f} ns", f"{floor:.0f} ns ({inter['rounds']:.0f} rounds)",
     f"{r(inter['ratio_median'])} [{inter['ratio_min']:.2f}-{inter['ratio_max']:.2f}]",
     f"<= {tmp_goal:.2f} (median)", inter["ratio_median"] <= tmp_goal),
]

# Negative counts: the context switches could not be read in this run.
if inter["get_voluntary_switches"] < 0:
    rows.append(("context switches per _TMP get", "n/a", "n/a", "-", "<= 2.1", False))
    notes.append("context switches: not readable here (under Wine they come from the Linux /proc)")
else:
    switches = inter["get_voluntary_switches"] + inter["get_involuntary_switches"]
    floor_switches = inter["floor_voluntary_switches"] + inter["floor_involuntary_switches"]
    rows.append(("context switches per _TMP get",
                 f"{inter['get_voluntary_switches']:.2f}+{inter['get_involuntary_switches']:.2f}",
                 f"{floor_switches:.2f} per round trip", r(switches / 2), "<= 2.1", switches <= 2.1))
    if wine and switches > 2.1:
        notes.append(f"context switches: each Wine server call blocks the calling thread, so the bare Win32 "
                     f"event round trip alone takes {floor_switches:.2f}; a get takes {switches:.2f}")

rows += [
    ("TraceMessage below verbosity", f"{trace:.2f} ns", f"{literal:.1f} ns (zero-fill first)", r(literal / trace),
     ">= 20x faster, 0 allocs", literal / trace >= 20 and trace_allocs == 0),
    (f"RFCI get vs {floor_name}", f"{rfci:.0f} ns", f"{floor:.0f} ns", r(rfci / floor), "<= 0.05", rfci / floor <= 0.05),
    ("PPSS reply", f"{ppss:.1f} ns", "-", r(ppss / 200), "< 200 ns", ppss < 200),
    ("ACT info decode+compare+store", f"{act:.0f} ns", "-", r(act / 1000), "< 1 us", act < 1000),
    ("module allocs per _TMP get", f"{allocs['module_allocs_per_get']:.2f}",
     f"process {allocs['process_allocs_per_get']:.2f}, host {allocs['host_allocs_per_get']:.2f}",
     r(allocs["module_allocs_per_get"] / 2), "<= 2", allocs["module_allocs_per_get"] <= 2),
    ("simulator allocs per _TMP get", f"{allocs['simulator_allocs_per_get']:.2f}",
     f"other {allocs['other_allocs_per_get']:.2f}", r(allocs["simulator_allocs_per_get"] / 4), "<= 4",
     allocs["simulator_allocs_per_get"] <= 4),
    (f"growth over {growth['requests']:.0f} gets",
     f"{growth['live_block_growth']:.0f} blocks, {growth['live_heap_block_growth']:.0f} heap, "
     f"{growth['live_handle_growth']:.0f} handles",
     f"{growth['process_allocs_per_get']:.2f} allocs/get", "0", "no growth",
     growth["live_block_growth"] <= 0 and growth["live_heap_block_growth"] <= 0 and growth["live_handle_growth"] == 0),
    ("16-thread vs 1-thread _TMP rate", f"{fair['rate16_per_s']:.0f}/s", f"{fair['rate1_per_s']:.0f}/s",
     f"{r(fair['ratio_median'])} [min {fair['ratio_min']:.2f}]", ">= 0.9 (median)", fair["ratio_median"] >= 0.9),
    ("16 threads: slowest vs mean gets", f"{fair['slowest_thread_gets']:.0f} of {fair['mean_thread_gets']:.1f}",
     f"bare lock {fair['bare_lock_slowest_over_mean']:.3f}", r(fair["slowest_over_mean"]), ">= 0.25",
     fair["slowest_over_mean"] >= 0.25),
]
bare = f"the bare SRW lock held across an event round trip: rate {fair['bare_lock_ratio_median']:.3f}, " \
       f"slowest vs mean {fair['bare_lock_slowest_over_mean']:.3f}"
if wine and (fair["slowest_over_mean"] < 0.25 or fair["ratio_median"] < 0.9):
    notes.append(f"16 threads: the device lock is Wine's own SRW lock there, which lets a releasing thread take "
                 f"it straight back; the stand-in's hand-off does not run under Wine ({bare})")
else:
    notes.append(f"16 threads: {bare}")

blocked = idle["blocked_timer_threads"]
blocked_text = f"{blocked:.0f} threads blocked" if blocked >= 0 else "blocked threads n/a"
rows.append(("idle timers: CPU per idle second", f"{idle['cpu_us_per_idle_second']:.0f} us", blocked_text,
             r(idle["cpu_us_per_idle_second"] / 1e6), "~0 (threads blocked)",
             idle["cpu_us_per_idle_second"] < 2000 and blocked >= 2))

title = "Windows build under Wine" if wine else "Linux build on the platform stand-in"
print(f"== {title}")
if fair["switches_per_get_16"] >= 0:
    switch_text = (f"; 16 threads: {fair['switches_per_get_16']:.2f} context switches per get "
                   f"(1 thread: {fair['switches_per_get_1']:.2f})")
else:
    switch_text = ""
print(f"CPU per _TMP get: host thread {inter['get_host_cpu_ns']:.0f} ns, other threads {inter['get_other_threads_cpu_ns']:.0f} ns"
      f" (floor: {inter['floor_caller_cpu_ns']:.0f} + {inter['floor_peer_cpu_ns']:.0f} ns){switch_text}")
print(f"{'goal':36} {'figure':>22} {'floor':>30} {'ratio':>20}  {'target':22} met")
for goal, figure, base, ratio, target, met in rows:
    print(f"{goal:36} {figure:>22} {base:>30} {ratio:>20}  {target:22} {'yes' if met else 'NO'}")
for note in notes:
    print(f"  note: {note}")
print(f"results: {build}/results.json")
