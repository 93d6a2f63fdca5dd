#!/usr/bin/env bash
# qavo-host --platform mbim against the mbim-emulator program: a temperature read and a radio switch
# go through the module, the MBIM platform and libmbim to the emulated modem.
set -euo pipefail
emulator="$1"
host="$2"
coproc EMU { exec "$emulator" --temp 437; }
pid=$EMU_PID
read -r -t 30 -u "${EMU[0]}" path
out="$(timeout 60 "$host" get _TMP --platform mbim --device "$path")"
echo "$out"
grep -q "QAVO_OK (0): 44 °C" <<<"$out"
out="$(timeout 60 "$host" set SPPC 1 --platform mbim --device "$path")"
echo "$out"
grep -q "QAVO_EVENT_PARTICIPANT_SUSPEND" <<<"$out"
echo quit >&"${EMU[1]}"
wait "$pid"
