#!/usr/bin/env bash
# Builds the libFuzzer targets in their own clang tree (build/fuzz) and runs each for a bounded time,
# starting from the corpus checked in under fuzz/corpus/<target> (new finds go to build/fuzz/corpus,
# the checked-in seeds are not touched). A crash fails the run; its input lands in build/fuzz/artifacts
# and belongs in fuzz/corpus/<target> once fixed, so every later run replays it.
# Usage: fuzz/run.sh [seconds per target, default 60] [target...]   (QAVO_FUZZ_SEED: see below)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(notification request completion device)

build="$root/build/fuzz"
runtime="$(dirname "$(clang -print-file-name=libclang_rt.asan-x86_64.so)")"
sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# The module and the platform stand-in are shared libraries: they take the sanitizer runtime from its
# shared copy, as the fuzzer program does. (-fno-sanitize=function: the host calls the module through
# its own function types, as any C host does.)
link="-fsanitize=address,undefined -shared-libasan -Wl,-rpath,$runtime"
cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQAVO_BUILD_TESTS=OFF -DQAVO_BUILD_FUZZ=ON "-DCMAKE_C_FLAGS=$sanitize" "-DCMAKE_CXX_FLAGS=$sanitize" \
      "-DCMAKE_SHARED_LINKER_FLAGS=$link" "-DCMAKE_EXE_LINKER_FLAGS=$link" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/%/_fuzz}"

export ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build/artifacts"
# All targets at once, one process each: the time is per target, so with two or more processors the
# stage takes about one target's time instead of the sum.
pids=()
for target in "${targets[@]}"; do
    work="$build/corpus/$target"
    mkdir -p "$work"
    echo "== fuzz $target: ${seconds}s"
    # A fixed seed by default, so a CI run explores what the last one did and fails only on a change of
    # the code; QAVO_FUZZ_SEED=0 lets libFuzzer pick a new one for exploring. No leak check after each
    # input: LeakSanitizer stops the world with ptrace, and its tracer crashes now and then while the
    # module's threads start and end (every create/destroy cycle does both). Leaks are still checked at
    # exit, and in the asan preset, which replays the corpus.
    "$build/bin/${target}_fuzz" -seed="${QAVO_FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=30 \
        -detect_leaks=0 \
        -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$target-" "$work" "$root/fuzz/corpus/$target" 2>"$build/$target.log" &
    pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
    target="${targets[$i]}"
    if wait "${pids[$i]}"; then
        echo "== fuzz $target: $(grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/$target.log" | tr '\n' ' ')"
    else
        tail -n 60 "$build/$target.log"
        echo "== fuzz $target: FAILED (input in $build/artifacts)"
        failed=1
    fi
done
[ "$failed" -eq 0 ] || exit 1
echo "== fuzz: every target ran clean"
