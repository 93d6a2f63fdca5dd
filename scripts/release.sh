#!/usr/bin/env bash
# Builds the release presets and writes dist/, one archive per target with the version in its name,
# each with the integrators' README and SHA256SUMS:
#   dist/dov_wwan-<version>-win64.zip           dov_wwan.dll and its PDB, dov_wwan.pdb, which the
#                                                DLL's debug directory names (GUID, age, file name)
#   dist/dov_wwan-<version>-linux-x86_64.tar.gz libdov_wwan.so and libqavo_winplat.so, stripped, each
#                                                with its DWARF in a .debug file named by .gnu_debuglink
#   dist/SHA256SUMS                              of the two archives
# The archives depend only on the sources: the same commit gives byte-identical archives wherever it
# is built. Times come from SOURCE_DATE_EPOCH (default: the commit time of HEAD).
#
# Usage: scripts/release.sh [options]
#   --check-reproducible     also build HEAD in temporary folders and compare the (unsigned) archives
#                            byte for byte
#   --sign CERT KEY          sign dov_wwan.dll with Authenticode (SHA-256) before packing: CERT the
#                            certificate with its chain (PEM or DER), KEY its private key
#   --sign-password-file F   the key's passphrase, read from F
#   --timestamp URL          have the signature time-stamped by this RFC 3161 server (default: none)
#   --dist DIR               write the archives to DIR instead of dist/
# Unsigned unless --sign is given.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() { sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; }
check_reproducible=0
sign_cert="" sign_key="" sign_password_file="" timestamp_url="" dist=dist
while [ $# -gt 0 ]; do
    case "$1" in
    --check-reproducible) check_reproducible=1 ;;
    --sign)
        [ $# -ge 3 ] || { echo "release.sh: --sign needs CERT and KEY" >&2; exit 2; }
        sign_cert="$(realpath -m "$2")" sign_key="$(realpath -m "$3")"
        shift 2 ;;
    --sign-password-file | --timestamp | --dist)
        [ $# -ge 2 ] || { echo "release.sh: $1 needs a value" >&2; exit 2; }
        case "$1" in
        --sign-password-file) sign_password_file="$(realpath -m "$2")" ;;
        --timestamp) timestamp_url="$2" ;;
        --dist) dist="$(realpath -m "$2")" ;;
        esac
        shift ;;
    -h | --help) usage; exit 0 ;;
    *) echo "release.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
    esac
    shift
done
for file in "$sign_cert" "$sign_key" "$sign_password_file"; do
    [ -z "$file" ] || [ -r "$file" ] || { echo "release.sh: cannot read $file" >&2; exit 2; }
done
if [ -z "$sign_cert" ] && { [ -n "$sign_password_file" ] || [ -n "$timestamp_url" ]; }; then
    echo "release.sh: --sign-password-file and --timestamp go with --sign" >&2
    exit 2
fi

cd "$root"
source scripts/deps.sh
qavo_require_packages "${QAVO_BASE_PACKAGES[@]}" "${QAVO_WIN64_PACKAGES[@]}" "${QAVO_RELEASE_PACKAGES[@]}"
jobs="${QAVO_JOBS:-$(nproc)}"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null || echo 0)"
fi
export SOURCE_DATE_EPOCH
# Archive order and zip's local times must not depend on who builds.
export LC_ALL=C TZ=UTC
umask 022

for preset in release release-linux; do
    echo "== $preset: configure"
    cmake --preset "$preset" >/dev/null
    echo "== $preset: build"
    cmake --build --preset "$preset" -j "$jobs" --target dov_wwan
done
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)"
[ -n "$version" ] || { echo "release.sh: no project version in build/release/CMakeCache.txt" >&2; exit 1; }

# split_symbols OBJCOPY BINARY DIR: DIR/<name> stripped, DIR/<name>.debug its debug information,
# linked by name (and CRC) from the stripped file.
split_symbols() {
    local objcopy="$1" binary="$2" dir="$3" name
    name="$(basename "$binary")"
    "$objcopy" --only-keep-debug "$binary" "$dir/$name.debug"
    "$objcopy" --strip-all "$binary" "$dir/$name"
    (cd "$dir" && "$objcopy" --add-gnu-debuglink="$name.debug" "$name")
}

# stage NAME: an empty $dist/NAME with the integrators' README.
stage() {
    rm -rf "${dist:?}/$1" "$dist/$1".*
    mkdir -p "$dist/$1"
    sed "s/@VERSION@/$version/g" scripts/release-readme.md >"$dist/$1/README.md"
}

# seal NAME: SHA256SUMS of the staged files, then fixed permissions and times for the archive.
seal() {
    local sums
    sums="$(cd "$dist/$1" && find . -type f -printf '%P\n' | sort | xargs sha256sum)"
    printf '%s\n' "$sums" >"$dist/$1/SHA256SUMS"
    find "$dist/$1" -type d -exec chmod 0755 {} +
    find "$dist/$1" -type f -exec chmod 0644 {} +
    find "$dist/$1" -type f \( -name '*.dll' -o -name '*.so' \) -exec chmod 0755 {} +
    find "$dist/$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# sign_dll DLL: an Authenticode signature (SHA-256) in DLL, by the certificate and key of --sign.
sign_dll() {
    local args=(-certs "$sign_cert" -key "$sign_key" -h sha256)
    [ -z "$sign_password_file" ] || args+=(-readpass "$sign_password_file")
    [ -z "$timestamp_url" ] || args+=(-ts "$timestamp_url")
    osslsigncode sign "${args[@]}" -in "$1" -out "$1.signed" >/dev/null
    mv "$1.signed" "$1"
}

mkdir -p "$dist"
win="dov_wwan-$version-win64"
stage "$win"
# lld writes the DLL's CodeView debug information to the PDB and copies into the DLL only the DWARF of
# the MinGW runtime libraries; that goes. llvm-objcopy keeps the debug directory naming the PDB and the
# PE time stamp as lld wrote them.
llvm-objcopy --strip-all build/release/bin/dov_wwan.dll "$dist/$win/dov_wwan.dll"
cp build/release/bin/dov_wwan.pdb "$dist/$win/dov_wwan.pdb"
if [ -n "$sign_cert" ]; then
    sign_dll "$dist/$win/dov_wwan.dll"
    echo "== signed dov_wwan.dll: $(openssl x509 -noout -subject -in "$sign_cert" 2>/dev/null ||
        openssl x509 -noout -subject -inform DER -in "$sign_cert")"
fi
seal "$win"
# -X: no owner or extra time fields; -D: no directory entries; names in sorted order.
(cd "$dist" && find "$win" -type f | sort | zip -q -X -D -9 "$win.zip" -@)

linux="dov_wwan-$version-linux-x86_64"
stage "$linux"
split_symbols objcopy build/release-linux/lib/libdov_wwan.so "$dist/$linux"
split_symbols objcopy build/release-linux/lib/libqavo_winplat.so "$dist/$linux"
seal "$linux"
tar --sort=name --format=ustar --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    -C "$dist" -cf - "$linux" | gzip -9 -n >"$dist/$linux.tar.gz"

(cd "$dist" && sha256sum "$win.zip" "$linux.tar.gz" >SHA256SUMS)
echo "== $dist ($version):"
(cd "$dist" && ls -l "$win.zip" "$linux.tar.gz" && cat SHA256SUMS)
echo "   dov_wwan.dll: $(stat -c %s "$dist/$win/dov_wwan.dll") bytes stripped$([ -z "$sign_cert" ] || echo ", signed")"

[ "$check_reproducible" = 1 ] || exit 0

# Two builds of HEAD in two folders of different names (and path lengths), each with its own build
# trees, must give the same archives. With nothing uncommitted, this tree's unsigned dist/ is a build
# of HEAD already and serves as the first of them, so that only one more build is made.
echo "== reproducibility: building HEAD twice"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# Different parallelism too, so link order cannot depend on which job finishes first.
if [ -z "$sign_cert" ] && [ "$dist" = dist ] && git diff --quiet HEAD -- &&
    [ -z "$(git status --porcelain --untracked-files=normal)" ]; then
    first="$root/dist"
    copies=("second-copy:1")
    echo "== reproducibility: $root (-j $jobs): this tree, clean"
else
    echo "   (this check builds HEAD, unsigned: uncommitted changes and signatures are not part of it)"
    first="$tmp/a/dist"
    copies=("a:$jobs" "second-copy:1")
fi
for copy in "${copies[@]}"; do
    dir="$tmp/${copy%%:*}"
    mkdir -p "$dir"
    git archive HEAD | tar -x -C "$dir"
    echo "== reproducibility: $dir (-j ${copy#*:})"
    QAVO_JOBS="${copy#*:}" "$dir/scripts/release.sh" >"$dir.log" 2>&1 || { cat "$dir.log" >&2; exit 1; }
done
if ! cmp "$first/SHA256SUMS" "$tmp/second-copy/dist/SHA256SUMS"; then
    echo "release.sh: the two builds differ:" >&2
    diff "$first/SHA256SUMS" "$tmp/second-copy/dist/SHA256SUMS" >&2 || true
    for sums in "$first"/*/SHA256SUMS; do
        name="$(basename "$(dirname "$sums")")"
        diff "$sums" "$tmp/second-copy/dist/$name/SHA256SUMS" >&2 || true
    done
    exit 1
fi
for archive in "$first"/*.zip "$first"/*.tar.gz; do
    cmp "$archive" "$tmp/second-copy/dist/$(basename "$archive")"
done
echo "== reproducible: both builds gave byte-identical archives"
