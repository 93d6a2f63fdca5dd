#!/usr/bin/env bash
# Wine prefixes for the scripts that run Windows programs. Sourced by them.
#
# qavo_wine_prefix DIR: uses DIR as the prefix (quiet debug output), creating it on first use. The server
# that creating it starts ends as soon as the last program leaves, and a program that starts while it
# ends may be ended with it: wait for it to go, so the next program starts a server of its own.
qavo_wine_prefix() {
    export WINEPREFIX="$1" WINEDEBUG=-all
    if [ ! -d "$WINEPREFIX" ]; then
        wineboot --init >/dev/null 2>&1 || true
        wineserver -w >/dev/null 2>&1 || true
    fi
}

# qavo_wine_server_start: one persistent server for many programs starting at once (the win64 tests),
# with Wine's own services booted under it first, output to /dev/null, so that they never hold a
# program's output pipe open (ctest would wait on it until the test's time-out). A server left running
# from an earlier run goes first: "wineserver -p" does nothing while another server runs.
qavo_wine_server_start() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    wineserver -p >/dev/null 2>&1 || true
    wineboot >/dev/null 2>&1 || true
}

# qavo_wine_server_stop: ends that server and what runs under it.
qavo_wine_server_stop() {
    wineserver -k >/dev/null 2>&1 || true
}
