#!/usr/bin/env bash
# The quick checks that need no build: the module's include rule (scripts/check-includes.py), the
# formatting of our own C++ files (.clang-format) and clang-tidy (.clang-tidy) over the module's
# sources, read from the native preset's compile_commands.json (configured here, not built).
# A bugprone-* or performance-* finding fails, and so does a function above the cognitive complexity
# threshold (25).
# Usage: scripts/lint.sh   (QAVO_LINT_JOBS: parallel clang-tidy runs, default nproc)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${QAVO_LINT_JOBS:-$(nproc)}"
module=(host ccb mbn device rf module)

echo "== lint: includes"
python3 scripts/check-includes.py

echo "== lint: clang-format"
# Our own code: everything but the build trees and the seeds.
mapfile -t sources < <(find bench ccb device examples fuzz host mbimplat mbn module platform rf sim tests tools \
                            -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
clang-format --dry-run --Werror "${sources[@]}"

echo "== lint: clang-tidy"
cmake --preset native >/dev/null
# The Windows-only DLL entry point is not in the native build.
mapfile -t tidy_sources < <(find "${module[@]}" -maxdepth 1 -name '*.cpp' ! -name dll_main.cpp | sort)
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
printf '%s\n' "${tidy_sources[@]}" | xargs -P "$jobs" -n 2 clang-tidy -p build/native --quiet >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    grep -v -e '^[0-9]* warnings\? \(and [0-9]* errors\? \)\?generated\.$' -e '^Suppressed ' -e 'Use -header-filter' \
        -e 'NOLINT' "$log" || true
    echo "== lint: clang-tidy FAILED"
    exit 1
fi
echo "== lint: passed"
