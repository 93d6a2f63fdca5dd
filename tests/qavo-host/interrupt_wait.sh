#!/usr/bin/env bash
# Ctrl-C during a wait: the wait stops, the module is closed (ActionDestroy) and qavo-host exits 130.
# Usage: interrupt_wait.sh QAVO_HOST WORKDIR
set -euo pipefail
host="$1"
work="$2"
mkdir -p "$work"
printf 'modem add\nwait event PARTICIPANT_RESUME 600000\n' > "$work/wait.qh"
out="$work/out.txt"
err="$work/err.txt"
: > "$out"
"$host" run "$work/wait.qh" > "$out" 2> "$err" &
pid=$!
# Never leave it behind when a check below fails.
trap 'kill -9 "$pid" 2>/dev/null || true' EXIT
# The wait has begun once its line is on the timeline; give up after a minute.
for _ in $(seq 600); do
    grep -q "waiting up to 600000 ms" "$out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
grep -q "waiting up to 600000 ms" "$out" || { echo "the wait never started"; cat "$out" "$err"; exit 1; }
kill -INT "$pid"
status=0
wait "$pid" || status=$?
if [ "$status" -ne 130 ]; then
    echo "exit status $status, expected 130"; cat "$out" "$err"; exit 1
fi
grep -q "ActionDestroy: QAVO_OK" "$out" || { echo "the module was not closed"; cat "$out"; exit 1; }
grep -q "interrupted" "$err" || { echo "no word of the interruption on stderr"; cat "$err"; exit 1; }
echo "interrupted cleanly"
