#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing. Sourced by the other scripts.
# Usage: qavo_require_packages pkg...
qavo_require_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "error: missing Debian packages. Install them as root with:" >&2
        echo "  apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "== installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# python3 drives qavo-host on a pty in its terminal tests.
QAVO_BASE_PACKAGES=(build-essential cmake googletest libgtest-dev libgmock-dev libbenchmark-dev
                    libcli11-dev nlohmann-json3-dev libedit-dev python3)
QAVO_WIN64_PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64)
# libFuzzer targets: clang and its sanitizer and fuzzer runtimes.
QAVO_FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# scripts/lint.sh: the include rule (python3), formatting and clang-tidy.
QAVO_LINT_PACKAGES=(clang-format clang-tidy python3)
# The benchmark report is computed from Google Benchmark's JSON.
QAVO_BENCH_PACKAGES=(python3)
# MBIM on Linux presets: libmbim for the MBIM platform, mbimcli to check the emulated modem.
QAVO_MBIM_PACKAGES=(libmbim-glib-dev libmbim-utils pkg-config)
# The release packages (scripts/release.sh, scripts/release-check.sh): the Windows DLL is built by clang
# and lld (CodeView, a PDB), stripped by llvm-objcopy and checked with llvm-readobj, llvm-pdbutil and
# llvm-symbolizer; osslsigncode signs and verifies Authenticode, openssl makes the check's certificate.
QAVO_RELEASE_PACKAGES=(zip clang lld llvm osslsigncode openssl)
