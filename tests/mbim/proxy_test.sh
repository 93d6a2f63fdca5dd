#!/usr/bin/env bash
# qavo-host through mbim-proxy, as beside ModemManager: the example scripts whose events come as
# indications (the vendor service's, the radio state), which the proxy forwards only to a client
# subscribed to them.
# Runs in a network namespace of its own (unshare -n): the proxy's abstract socket @mbim-proxy is per
# namespace, so neither a proxy already on this machine nor anything else here sees ours.
# Usage: proxy_test.sh QAVO_HOST SCRIPT...    Skips (77) unless root with unshare and mbim-proxy.
set -euo pipefail
host="$1"
shift
proxy_bin=/usr/libexec/mbim-proxy

if [ "${QAVO_PROXY_TEST_INNER:-0}" != 1 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "skipped: the proxy test needs root (unshare -n, and mbim-proxy accepts root clients)"
        exit 77
    fi
    if [ ! -x "$proxy_bin" ]; then
        echo "skipped: $proxy_bin is not installed (Debian package libmbim-utils)"
        exit 77
    fi
    if ! unshare -n true 2>/dev/null; then
        echo "skipped: unshare -n is not permitted here (no new network namespace)"
        exit 77
    fi
    QAVO_PROXY_TEST_INNER=1 exec unshare -n bash "$0" "$host" "$@"
fi

log="$(mktemp)"
"$proxy_bin" --no-exit >"$log" 2>&1 &
proxy=$!
finish() {
    kill "$proxy" 2>/dev/null || true
    wait "$proxy" 2>/dev/null || true
    rm -f "$log"
}
trap finish EXIT
# The proxy is ready once its socket is listening in this namespace (a bounded wait on that condition).
for _ in $(seq 1 200); do
    grep -q "@mbim-proxy" /proc/net/unix && break
    kill -0 "$proxy" 2>/dev/null || { cat "$log"; echo "mbim-proxy exited at start"; exit 1; }
    sleep 0.05
done
grep -q "@mbim-proxy" /proc/net/unix || { cat "$log"; echo "mbim-proxy never listened"; exit 1; }

for script in "$@"; do
    out="$(timeout 120 "$host" run "$script" --platform mbim --emulated-proxy 2>&1)" || {
        echo "$out"
        echo "FAILED through mbim-proxy: $script"
        exit 1
    }
    grep -q "through mbim-proxy" <<<"$out" || { echo "$out"; echo "not opened through the proxy"; exit 1; }
    tail -n 4 <<<"$out"
done
