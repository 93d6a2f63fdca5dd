#!/usr/bin/env bash
# The mbim-emulator program as a user runs it: the device path on its first line, mbimcli served
# through it, "quit" on standard input ends it with status 0.
set -euo pipefail
emulator="$1"
if ! command -v mbimcli >/dev/null 2>&1; then
    echo "mbimcli is not installed (Debian libmbim-utils): skipped"
    exit 77
fi
coproc EMU { exec "$emulator" --temp 412; }
pid=$EMU_PID
read -r -t 30 -u "${EMU[0]}" path
[ -c "$path" ] || { echo "first line is not a character device: $path"; exit 1; }
out="$(timeout 30 mbimcli -d "$path" --set-radio-state=off)"
echo "$out"
grep -q "Software radio state: 'off'" <<<"$out"
echo quit >&"${EMU[1]}"
wait "$pid"
echo "mbim-emulator served mbimcli and quit cleanly"
