#!/bin/sh
# Runs a Windows test program under Wine with a prefix kept inside the build tree.
: "${WINEPREFIX:=${QAVO_WINEPREFIX:-$PWD/wineprefix}}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
exec wine "$@"
