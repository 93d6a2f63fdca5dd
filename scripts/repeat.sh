#!/usr/bin/env bash
# Runs the native preset's tests again and again, to catch flaky ones: a test that fails one run in
# fifty shows up here long before it fails a CI run by chance. Stops at the first failure and names it.
# Usage: scripts/repeat.sh [count] [ctest options...]
#   scripts/repeat.sh                 every suite 20 times (about 20 minutes: fault_sweep_tests runs 60 s)
#   scripts/repeat.sh 10 -L '^(ccb|host)$'   two labels, 10 times
# QAVO_JOBS sets the parallelism (default: the number of processors).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

count="${1:-20}"
[ $# -gt 0 ] && shift
jobs="${QAVO_JOBS:-$(nproc)}"

cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
echo "== repeat: every selected test up to $count times, until one fails"
start=$(date +%s)
ctest --preset native -j "$jobs" --repeat until-fail:"$count" "$@"
echo "== repeat: $count runs passed in $(($(date +%s) - start)) s"
