#!/usr/bin/env bash
# qavo-host against emulated modems that misbehave as real ones do, each run as a user runs it:
# a script that lives through a session reset and a 2 GB MessageLength and reads _TMP again within
# 15 s of each; a device that streams noise, given up within 6 s; a modem without the vendor service,
# a refused OPEN, a lost fragment, a device given twice, a device this user may not open, a terminal
# with none behind it: one line each.
# Usage: qavo_host_misbehaving_test.sh MBIM_EMULATOR QAVO_HOST
set -euo pipefail
emulator="$1"
host="$2"
pids=()
finish() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
}
trap finish EXIT

# An emulator program of its own per case, its pty path in $path.
start() {
    exec {out}< <(exec "$emulator" "$@" </dev/null)
    pids+=($!)
    read -r -t 30 -u "$out" path
}

source "$(dirname "${BASH_SOURCE[0]}")/refused.sh"

# The third thermal query meets a session reset, the seventh a 2 GB MessageLength: the module's
# detection poll finds the modem again each time, and the next read is answered.
start --temp 437 --fault "vendor 0x2000100 reset after 2" --fault "vendor 0x2000100 hugelength after 6"
script='get _TMP
expect value 44
get _TMP
wait event DOMAIN_TEMP_THRESHOLD_CROSSED 15000
get _TMP
expect value 44
get _TMP
wait event DOMAIN_TEMP_THRESHOLD_CROSSED 15000
get _TMP
expect value 44
'
status=0
out="$(timeout 90 "$host" run - --platform mbim --device "$path" <<<"$script" 2>&1)" || status=$?
echo "$out"
[ "$status" -eq 0 ] || { echo "the script did not survive the reset and the stalled reader ($status)"; exit 1; }
grep -q "reset its MBIM session" <<<"$out"
grep -q "stopped answering" <<<"$out"
grep -q "5 checks passed, 0 failed" <<<"$out"

# Noise from the first byte: given up at once, not after libmbim spun for ever.
started=$SECONDS
status=0
err="$(timeout 6 "$host" get _TMP --platform mbim --device /dev/zero 2>&1 >/dev/null)" || status=$?
echo "$err"
[ "$status" -ne 0 ] && [ "$status" -ne 124 ] || { echo "/dev/zero: expected a failure within 6 s, got $status"; exit 1; }
[ "$(wc -l <<<"$err")" -eq 1 ] || { echo "/dev/zero: expected one line"; exit 1; }
[ $((SECONDS - started)) -le 6 ]

# No vendor service: every get and set of the module is said to be impossible, and a set fails.
start --no-service
missing="/dev/pts/[0-9]+ does not offer the vendor thermal and RF service \{FDC22AF2-F441-4D46-AF8D-259FCDDE4635\}"
refused "$host" set SPPC 1 --platform mbim --device "$path" "$missing.*SPPC"
refused "$host" get _TMP --platform mbim --device "$path" "$missing"
err="$(timeout 60 "$host" run - --platform mbim --device "$path" <<<'get PPSS' 2>&1 >/dev/null)"
grep -Eq "warning: $missing" <<<"$err" || { echo "$err"; echo "run: expected the warning"; exit 1; }

# A refused OPEN by its MBIM status name; a device given twice; a terminal with no terminal behind it.
start --open-status 2
refused "$host" get _TMP --platform mbim --device "$path" "$path: the modem refused MBIM OPEN: MBIM status Failure"
start
refused "$host" get _TMP --platform mbim --device "$path" --device "$path" "$path: given twice"
# A device this user may not open: the OS's reason and the owning group (the reason read before the
# group's name, which may change errno).
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    chmod 600 "$path"
    refused setpriv --reuid=65534 --regid=65534 --clear-groups "$host" get _TMP --platform mbim --device "$path" \
        "$path: Permission denied \(it belongs to group [^ ]+; run as root or join that group\)"
fi
if command -v setsid >/dev/null; then
    refused setsid -w "$host" get _TMP --platform mbim --device /dev/tty "/dev/tty: No such device or address"
fi

# A DEVICE_SERVICES answer that lost its last fragment is said as such, and the modem still serves.
start --temp 437 --fault "basic 16 lostfragment"
err="$(timeout 60 "$host" get _TMP --value --platform mbim --device "$path" 2>&1 >/dev/null)"
echo "$err"
grep -q "DEVICE_SERVICES answer: no whole answer within" <<<"$err"
! grep -q "no MBIM answer" <<<"$err"
echo "every misbehaving modem was told apart"
