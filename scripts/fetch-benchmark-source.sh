#!/usr/bin/env bash
# Fetches the Google Benchmark sources Debian ships (source package "benchmark", bookworm) into a cache
# directory, for a MinGW build of the benchmarks: Debian packages no Windows build of it. The sources
# come through apt-get from Debian's own archive, checked against its signed index, with a private
# source list and package lists, so the machine's own apt configuration is left alone.
# Usage: scripts/fetch-benchmark-source.sh CACHE_DIR
# Prints the path of the .orig.tar.gz and exits 0, or prints why not on standard error and exits 3
# (not root, the archive unreachable, no such package): the caller skips what needs it.
set -euo pipefail
cache="${1:?usage: fetch-benchmark-source.sh CACHE_DIR}"
mkdir -p "$cache"
cache="$(cd "$cache" && pwd)"

# The version the build expects (cmake/QavoBenchmark.cmake).
version=1.7.1
tarball="$cache/benchmark_$version.orig.tar.gz"
if [ -s "$tarball" ]; then
    echo "$tarball"
    exit 0
fi
skip() {
    echo "benchmark sources for MinGW not fetched: $*" >&2
    exit 3
}
[ "$(id -u)" -eq 0 ] || skip "fetching them takes root (apt-get); run scripts/bench.sh as root once"
command -v apt-get >/dev/null || skip "apt-get is not available"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -f "$keyring" ] || skip "$keyring is missing (Debian package debian-archive-keyring)"

work="$cache/apt"
rm -rf "$work"
mkdir -p "$work/lists/partial" "$work/download"
cat >"$work/debian-src.sources" <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: $keyring
EOF
# Short time-outs and one retry: an unreachable archive must cost the run seconds, not minutes.
opts=(-o "Dir::Etc::SourceList=$work/debian-src.sources" -o Dir::Etc::SourceParts=/dev/null
      -o "Dir::State::Lists=$work/lists" -o Acquire::http::Timeout=20 -o Acquire::Retries=1
      -o APT::Sandbox::User=root -qq)
if ! apt-get "${opts[@]}" update >"$work/update.log" 2>&1; then
    skip "the Debian archive is unreachable (apt-get update: $(tail -n 1 "$work/update.log"))"
fi
if ! (cd "$work/download" && apt-get "${opts[@]}" source --download-only "benchmark=$version-1") \
    >"$work/source.log" 2>&1; then
    skip "apt-get source benchmark=$version-1 failed: $(tail -n 1 "$work/source.log")"
fi
[ -s "$work/download/benchmark_$version.orig.tar.gz" ] || skip "no benchmark_$version.orig.tar.gz in the download"
mv "$work/download/benchmark_$version.orig.tar.gz" "$tarball"
rm -rf "$work"
echo "$tarball"
