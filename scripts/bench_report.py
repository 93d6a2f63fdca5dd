#!/usr/bin/env python3
"""Reads module.json and core.json of one benchmark run (Google Benchmark's JSON), writes results.json
beside them and prints one line per goal: the figure, the floor measured in the same run (and which
CPUs both ran on), their ratio, the goal and whether it is met. Every figure stands beside a floor
measured in the same run, so the ratios hold on a noisy machine. A benchmark that failed (a get that
did not answer its value, an event that never arrived) ends the report with its reason and exit 1; a
goal missed is printed as missed and is not an error.

Usage: bench_report.py native|wine BUILD_DIR
  native  the Linux build on the platform stand-in
  wine    the Windows build under Wine: the floors are made of the Win32 primitives the get uses there
          (WaitOnAddress out, an event back), and where Wine's own behaviour keeps a goal out of reach
          the line says so
"""
import json
import sys

flavour, build = sys.argv[1], sys.argv[2]
wine = flavour == "wine"
runs = []
context = None
for name in ("mbim",) if flavour == "mbim" else ("module", "core"):
    with open(f"{build}/{name}.json") as f:
        data = json.load(f)
    context = context or data["context"]
    runs += data["benchmarks"]
if flavour != "mbim":
    with open(f"{build}/results.json", "w") as f:
        json.dump({"context": context, "benchmarks": runs}, f, indent=1)
# A broken benchmark (a get that failed, an event that never came) is an error, whatever its row.
for run in runs:
    if run.get("error_occurred"):
        raise SystemExit(f"{run['name']}: {run.get('error_message')}")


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


def print_rows(rows):
    print(f"{'goal':40} {'figure':>22} {'floor (same run, same CPUs)':>42} {'ratio':>20}  {'target':22} met")
    for goal, figure, base, ratio, target, met in rows:
        verdict = "-" if met is None else "yes" if met else "NO"
        print(f"{goal:40} {figure:>22} {base:>42} {ratio:>20}  {target:22} {verdict}")
    for note in notes:
        print(f"  note: {note}")


def cpus(run):
    """Where a pinned benchmark ran: the host thread's CPU + the other threads' CPU."""
    where = f"CPUs {run['host_cpu']:.0f}+{run['peer_cpu']:.0f}"
    return where if run.get("pinned", 0) >= 1 else where + " (pinning failed)"


# What a real modem costs: CPU per get when the answer takes milliseconds, against an immediate one.
def slow_rows(run, label):
    out = []
    base_host, base_all = run["host_cpu_ns_0ms"], run["all_cpu_ns_0ms"]
    if base_host <= 0 or base_all <= 0:
        notes.append(f"{label}CPU per get: the CPU clocks did not move here")
        return [(f"{label}CPU/get, slow answers", "n/a", "-", "-", "<= 1.1", None)]
    pairs = []
    for ms in (2, 20):
        host, every = run[f"host_cpu_ns_{ms}ms"], run[f"all_cpu_ns_{ms}ms"]
        out.append((f"{label}CPU/get, answer after {ms} ms: host", f"{host / 1e3:.1f} us",
                    f"{base_host / 1e3:.1f} us at once, {cpus(run)}", r(host / base_host), "<= 1.1",
                    host / base_host <= 1.1))
        out.append((f"{label}CPU/get, answer after {ms} ms: all", f"{every / 1e3:.1f} us",
                    f"{base_all / 1e3:.1f} us at once, {cpus(run)}", r(every / base_all), "<= 1.1",
                    every / base_all <= 1.1))
        if f"pair_host_cpu_ns_{ms}ms" in run:
            pair_host, pair_all = run[f"pair_host_cpu_ns_{ms}ms"], run[f"pair_all_cpu_ns_{ms}ms"]
            pairs.append(f"{ms} ms: host {pair_host / 1e3:.1f} us ({r(host / pair_host)}x), "
                         f"all {pair_all / 1e3:.1f} us ({r(every / pair_all)}x)")
    if pairs:
        base = f"at once: host {run['pair_host_cpu_ns_0ms'] / 1e3:.1f} us, all {run['pair_all_cpu_ns_0ms'] / 1e3:.1f} us"
        notes.append(f"{label}the get's own pair answering as late, CPU per round trip ({base}; the get against "
                     f"it in brackets): " + "; ".join(pairs))
    switches = ", ".join(f"{ms} ms {run[f'switches_per_get_{ms}ms']:.2f}" for ms in (0, 2, 20))
    notes.append(f"{label}context switches per get (all threads): {switches}")
    return out


notes = []
if flavour == "mbim":
    run = find("BM_MbimTmpGetInterleaved")
    rows = [("_TMP get over MBIM vs libmbim query", f"{run['get_ns']:.0f} ns",
             f"{run['floor_ns']:.0f} ns ({run['rounds']:.0f} rounds)",
             f"{r(run['ratio_median'])} [{run['ratio_min']:.2f}-{run['ratio_max']:.2f}]", "<= 1.3 (median)",
             run["ratio_median"] <= 1.3)]
    notes.append(f"over MBIM: raw pty round trip {run['raw_ns']:.0f} ns; {run['queries_per_get']:.2f} MBIM queries "
                 f"per get; {run['inline_share']:.1%} answered on the getting thread")
    rows += slow_rows(find("BM_MbimTmpGetModemLatency"), "MBIM: ")
    print("== over MBIM (libmbim, the emulated modem on a pty)")
    print_rows(rows)
    sys.exit(0)

inter = find("BM_TmpGetInterleaved")
floor = inter["floor_ns"]
trace, literal = ns(find("BM_TraceBelowVerbosity")), ns(find("BM_TraceLiteralFloor"))
rfci, ppss, act = ns(find("BM_RfciGet")), ns(find("BM_PpssReply")), ns(find("BM_ActFreqInfoPath"))
allocs, growth = find("BM_TmpGetAllocations"), find("BM_TmpGetGrowth")
fair = find("BM_TmpGetFairness")
idle = find("BM_IdleTimers")
slow = find("BM_TmpGetModemLatency")
latency = find("BM_EventLatency")
flood = find("BM_EventFlood")
idle_module = find("BM_IdleModule")
trace_allocs = find("BM_TraceBelowVerbosity")["allocs"]


def ratio_text(run, name):
    return f"{r(run[f'ratio_{name}_median'])} [{run[f'ratio_{name}_min']:.2f}-{run[f'ratio_{name}_max']:.2f}]"


where = cpus(inter)
futex_name = "WaitOnAddress ping-pong" if wine else "futex ping-pong"
pair_name = "own pair (WaitOnAddress+event)" if wine else "own pair (futex+event)"
floor_name = "Win32 event round trip" if wine else "event round trip"
get = f"{inter['get_ns']:.0f} ns"
rows = []
if wine:
    rows.append((f"_TMP get vs {pair_name}", get, f"{inter['pair_ns']:.0f} ns, {where}", ratio_text(inter, "pair"),
                 "<= 1.25 (median)", inter["ratio_pair_median"] <= 1.25))
    rows.append((f"_TMP get vs {futex_name}", get, f"{inter['futex_ns']:.0f} ns, {where}", ratio_text(inter, "futex"),
                 "(shown)", None))
else:
    rows.append((f"_TMP get vs {futex_name}", get, f"{inter['futex_ns']:.0f} ns, {where}", ratio_text(inter, "futex"),
                 "<= 1.10 (median)", inter["ratio_futex_median"] <= 1.10))
    rows.append((f"_TMP get vs {pair_name}", get, f"{inter['pair_ns']:.0f} ns, {where}", ratio_text(inter, "pair"),
                 "<= 1.05 (median)", inter["ratio_pair_median"] <= 1.05))
rows.append((f"_TMP get vs {floor_name}", get, f"{floor:.0f} ns, {where}", ratio_text(inter, "event"),
             "(shown)", None))

# Negative counts: the context switches could not be read in this run.
if inter["get_voluntary_switches"] < 0:
    rows.append(("context switches per _TMP get", "n/a", "n/a", "-", "<= 2.1", None))
    notes.append("context switches: not readable here (under Wine they come from the Linux /proc)")
else:
    switches = inter["get_voluntary_switches"] + inter["get_involuntary_switches"]
    floor_switches = inter["pair_voluntary_switches"] + inter["pair_involuntary_switches"]
    rows.append(("context switches per _TMP get",
                 f"{inter['get_voluntary_switches']:.2f}+{inter['get_involuntary_switches']:.2f}",
                 f"{floor_switches:.2f} per own-pair trip", r(switches / 2), "<= 2.1", switches <= 2.1))
    if wine and switches > 2.1:
        notes.append(f"context switches: each Wine server call blocks the calling thread, so the get's own "
                     f"Win32 pair alone takes {floor_switches:.2f}; a get takes {switches:.2f}")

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

rows += slow_rows(slow, "")

rows.append(("event latency (callback to SendEvent)", f"{latency['event_ns'] / 1e3:.1f} us",
             f"cv hand-over {latency['condition_ns'] / 1e3:.1f} us, {cpus(latency)}", r(latency["ratio_condition"]),
             "<= 1.2 (median)", latency["ratio_condition"] <= 1.2))
rows.append(("heap growth, host blocked in SendEvent", f"{flood['heap_growth_bytes'] / 1024:.0f} KiB",
             f"{flood['notifications']:.0f} notifications in {flood['flood_seconds']:.1f} s, "
             f"{flood['events_delivered']:.0f} events delivered after", r(flood["heap_growth_bytes"] / 2**20),
             "<= 1 MiB", flood["heap_growth_bytes"] <= 2**20))
notes.append(f"event latency: a futex hand-over on the same CPUs takes {latency['futex_ns'] / 1e3:.1f} us "
             f"(event {r(latency['ratio_futex'])}x it); {latency['samples']:.0f} events, idle host")

if idle_module["present_wakeups_per_min"] < 0:
    rows.append(("idle, modem present: wake-ups/min", "n/a", "-", "-", "0", None))
    rows.append(("idle, no modem: wake-ups/min", "n/a", "-", "-", "<= 6 (the polls)", None))
else:
    present, none = idle_module["present_wakeups_per_min"], idle_module["none_wakeups_per_min"]
    polls = idle_module["none_polls_per_min"]
    rows.append(("idle, modem present: wake-ups/min", f"{present:.1f}",
                 f"CPU {idle_module['present_cpu_ms_per_min']:.2f} ms/min", "-", "0", present == 0))
    rows.append(("idle, no modem: wake-ups/min", f"{none:.1f}",
                 f"{polls:.1f} polls, CPU {idle_module['none_cpu_ms_per_min']:.2f} ms/min", r(none / 6),
                 "<= 6 (the polls)", none <= 6))
notes.append(f"idle: measured over {idle_module['idle_seconds']:.0f} s with a modem and "
             f"{2 * idle_module['idle_seconds']:.0f} s without (the detection poll every 10 s)"
             + ("; under Wine the count includes Wine's own threads and the measuring thread's sleep" if wine else ""))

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
      f" (own pair: {inter['pair_caller_cpu_ns']:.0f} + {inter['pair_peer_cpu_ns']:.0f} ns){switch_text}")
print(f"pinned rows: host thread on CPU {inter['host_cpu']:.0f}, every other thread on CPU {inter['peer_cpu']:.0f}"
      f" (QAVO_BENCH_CPUS=A,B chooses others)")
print_rows(rows)
print(f"results: {build}/results.json")
