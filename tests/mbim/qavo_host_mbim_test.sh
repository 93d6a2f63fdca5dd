#!/usr/bin/env bash
# qavo-host --platform mbim against the mbim-emulator program: a temperature read and a radio switch
# go through the module, the MBIM platform and libmbim to the emulated modem. Then the device paths
# qavo-host refuses, each with one line: missing, not a character device, held by another program,
# not answering; and modem commands, which a real device given with --device cannot take.
set -euo pipefail
emulator="$1"
host="$2"
coproc EMU { exec "$emulator" --temp 437; }
pid=$EMU_PID
read -r -t 30 -u "${EMU[0]}" path
out="$(timeout 60 "$host" get _TMP --platform mbim --device "$path")"
echo "$out"
grep -q "QAVO_OK (0): 44 °C" <<<"$out"
# Options before the subcommand: the device path is the option's value, not a subcommand. The module
# hands its events to the host on a thread of its own, after the request may have returned: a script
# waits for the event, where a one-shot set may end the action before it goes out.
out="$(timeout 60 "$host" --platform mbim --device "$path" run - \
    < <(printf 'set SPPC 1\nexpect status QAVO_OK\nwait event PARTICIPANT_SUSPEND 5000\n'))"
echo "$out"
grep -q "QAVO_EVENT_PARTICIPANT_SUSPEND" <<<"$out"

source "$(dirname "${BASH_SOURCE[0]}")/refused.sh"
refused "$host" run - --platform mbim --device "$path" < <(printf 'modem temp 50\n') \
    "modem commands drive an emulated modem, and --device names a real one"
echo quit >&"${EMU[1]}"
wait "$pid"

status=0
"$host" get _TMP --device "$path" 2>/dev/null || status=$?
[ "$status" -eq 2 ] || { echo "--device without --platform mbim: expected misuse (2), got $status"; exit 1; }
refused "$host" get _TMP --platform mbim --device /nonexistent/cdc-wdm9 \
    "cannot open MBIM device /nonexistent/cdc-wdm9: No such file or directory"
refused "$host" get _TMP --platform mbim --device "$0" "$0: not a character device"
# A character device this test holds open in a process of its own.
sleep 300 3</dev/zero &
holder=$!
refused "$host" get _TMP --platform mbim --device /dev/zero "/dev/zero: held by [^ ]+ \(pid [0-9]+\); stop it, or add --mbim-proxy"
kill "$holder"
wait "$holder" 2>/dev/null || true
# A pty whose other end never answers: libmbim's open times out.
coproc SILENT { exec python3 -c '
import os, pty, sys, tty
master, slave = pty.openpty()
tty.setraw(slave)
print(os.ttyname(slave), flush=True)
sys.stdin.read()
'; }
silent=$SILENT_PID
read -r -t 30 -u "${SILENT[0]}" quiet
refused "$host" get _TMP --platform mbim --device "$quiet" "$quiet: no answer to MBIM OPEN within 5 s"
exec {SILENT[1]}>&-
wait "$silent"
