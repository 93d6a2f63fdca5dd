#!/usr/bin/env bash
# Ctrl-C, SIGTERM and SIGHUP end a run alike: the wait in progress stops, the module is closed
# (ActionDestroy), the summary is the last line and qavo-host exits with the signal's status. A demo
# killed while it writes nothing leaves an existing plot as it was, with no temporary file beside it.
# Usage: signals.sh QAVO_HOST WORKDIR
set -euo pipefail
host="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
printf 'modem add\nwait event PARTICIPANT_RESUME 600000\necho never reached\n' > "$work/wait.qh"
pid=
# Never leave it behind when a check below fails.
trap '[ -z "$pid" ] || kill -9 "$pid" 2>/dev/null || true' EXIT

fail() {
    echo "$1"
    echo "--- stdout"; cat "$out"
    echo "--- stderr"; cat "$err"
    exit 1
}

# Starts qavo-host in the background and waits (up to a minute) for PATTERN on its standard output.
start() {
    local pattern="$1"
    shift
    : > "$out"
    "$host" "$@" > "$out" 2> "$err" &
    pid=$!
    for _ in $(seq 600); do
        grep -q -- "$pattern" "$out" && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    fail "never printed: $pattern"
}

finish() {
    local expected="$1"
    local status=0
    wait "$pid" || status=$?
    pid=
    [ "$status" -eq "$expected" ] || fail "exit status $status, expected $expected"
}

for case in INT:130 TERM:143 HUP:129; do
    signal="${case%%:*}"
    out="$work/$signal.out"
    err="$work/$signal.err"
    start "waiting up to 600000 ms" run "$work/wait.qh"
    kill -"$signal" "$pid"
    finish "${case##*:}"
    grep -q "ActionDestroy: QAVO_OK" "$out" || fail "SIG$signal: the module was not closed"
    tail -n 1 "$out" | grep -q "wait.qh: 0 checks passed, 0 failed, [0-9.]* s; interrupted at line 2$" ||
        fail "SIG$signal: the summary is not the last line"
    grep -q "never reached" "$out" && fail "SIG$signal: a line after the interrupted one ran"
    grep -q "^qavo-host: interrupting: " "$err" || fail "SIG$signal: no acknowledgement on stderr"
    echo "SIG$signal: exit ${case##*:}, module closed, summary last"
done

# SIGTERM during the demo: the plot it was asked for stays as it was, and nothing else is left there.
out="$work/demo.out"
err="$work/demo.err"
mkdir -p "$work/plot"
echo "the previous plot" > "$work/plot/demo.svg"
start "1. A modem appears" demo --plot "$work/plot/demo.svg"
grep -q "the previous plot" "$work/plot/demo.svg" || fail "the start-up check changed the plot"
kill -TERM "$pid"
finish 143
grep -q "the previous plot" "$work/plot/demo.svg" || fail "the interrupted demo changed the plot"
[ "$(ls -A "$work/plot")" = "demo.svg" ] || fail "files left beside the plot: $(ls -A "$work/plot")"
grep -q "No plot written" "$out" || fail "the demo did not say the plot was not written"
echo "SIGTERM during the demo: the plot is as it was"
