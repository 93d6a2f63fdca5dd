#!/usr/bin/env bash
# Builds and tests every flavour: native, asan, tsan and win64 (under Wine).
# Usage: scripts/test.sh [preset...]   (default: all four)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/deps.sh

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(native asan tsan win64)

packages=("${QAVO_BASE_PACKAGES[@]}")
for p in "${presets[@]}"; do
    [ "$p" = win64 ] && packages+=("${QAVO_WIN64_PACKAGES[@]}")
done
qavo_require_packages "${packages[@]}"

jobs="$(nproc)"
for preset in "${presets[@]}"; do
    echo "== $preset: configure"
    cmake --preset "$preset" >/dev/null
    echo "== $preset: build"
    cmake --build --preset "$preset" -j "$jobs"
    if [ "$preset" = win64 ]; then
        # The first start of Wine creates its prefix; do it once, before tests run in parallel.
        export WINEPREFIX="$root/build/win64/wineprefix" WINEDEBUG=-all
        [ -d "$WINEPREFIX" ] || wineboot --init >/dev/null 2>&1 || true
        wineserver -p >/dev/null 2>&1 || true
    fi
    echo "== $preset: test"
    ctest --preset "$preset" -j "$jobs"
    if [ "$preset" = win64 ]; then
        wineserver -k >/dev/null 2>&1 || true
    fi
done
echo "== all flavours passed: ${presets[*]}"
