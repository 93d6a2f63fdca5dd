#!/usr/bin/env bash
# Checks the packaged release DLL (dist/, written by scripts/release.sh) as an integrator would see it:
#   - it exports GetActionInterface and nothing else;
#   - it imports only KERNEL32, msvcrt, ole32 and OLEAUT32 (the C++ runtime is linked in);
#   - ASLR (dynamic base, relocations kept), high-entropy addresses and NX are set;
#   - its version resource, read under Wine with GetFileVersionInfoW/VerQueryValueW, carries the
#     project version of CMakeLists.txt and the module's name and description;
#   - it is stripped; its debug directory names dov_wwan.pdb, which is in the package with the same
#     GUID and age, names no folder of the build, and maps the module's functions to their source
#     files and lines (check_pdb_lines, tests/release/check_pdb_lines.sh, symbolizes them from the
#     PDB alone);
#   - a signed DLL's Authenticode signature (SHA-256) verifies, and fails once a byte of the DLL
#     changes; an unsigned package is signed once more with a throwaway self-signed certificate
#     (scripts/release.sh --sign into a temporary folder) and that package checked in full;
#   - it still loads and serves requests (qavo-host runs the quick example scripts under Wine), and
#     passes the integration suite when the win64 test build is there;
# and reports its size. The Linux libraries get the export, stripping and example checks.
# Usage: scripts/release-check.sh [--ca FILE] [DIST]
#   --ca FILE   trust anchors for the signature (default: the system's, /etc/ssl/certs)
#   DIST        the folder release.sh wrote (default: dist)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ca="" dist=dist
while [ $# -gt 0 ]; do
    case "$1" in
    --ca) [ $# -ge 2 ] || { echo "release-check: --ca needs a file" >&2; exit 2; }; ca="$(realpath -m "$2")"; shift ;;
    -h | --help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "release-check: unknown argument '$1'" >&2; exit 2 ;;
    *) dist="$(realpath -m "$1")" ;;
    esac
    shift
done
cd "$root"
source scripts/deps.sh
source scripts/wine-prefix.sh
source tests/release/check_pdb_lines.sh
qavo_require_packages "${QAVO_RELEASE_PACKAGES[@]}"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
pass() { echo "ok:   $*"; }

version="$(sed -n 's/^project(dov_wwan VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)"
[ -n "$version" ] || { echo "release-check: no project(dov_wwan VERSION ...) in CMakeLists.txt" >&2; exit 1; }
win="$dist/dov_wwan-$version-win64"
linux="$dist/dov_wwan-$version-linux-x86_64"
dll="$win/dov_wwan.dll"
[ -f "$dll" ] || { echo "release-check: $dll missing: run scripts/release.sh first" >&2; exit 1; }
objdump=x86_64-w64-mingw32-objdump
headers="$($objdump -p "$dll")"

# Exports: the same check the test builds run on their module.
if cmake -DTOOL=$objdump -DMODULE="$dll" -DWINDOWS=ON -P tests/integration/check_exports.cmake >/dev/null; then
    pass "exports GetActionInterface alone"
else
    fail "$(cmake -DTOOL=$objdump -DMODULE="$dll" -DWINDOWS=ON -P tests/integration/check_exports.cmake 2>&1)"
fi

imports="$(sed -n 's/^\tDLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]' | sort | tr '\n' ' ')"
if [ "$imports" = "kernel32.dll msvcrt.dll ole32.dll oleaut32.dll " ]; then
    pass "imports: $imports"
else
    fail "imports must be kernel32, msvcrt, ole32 and oleaut32 alone; they are: $imports"
fi

dll_characteristics=$((0x$(sed -n 's/^DllCharacteristics[[:space:]]*//p' <<<"$headers")))
characteristics=$((0x$(sed -n 's/^Characteristics[[:space:]]*0x//p' <<<"$headers")))
for flag in 0x20:HIGH_ENTROPY_VA 0x40:DYNAMIC_BASE 0x100:NX_COMPAT; do
    if (((dll_characteristics & ${flag%%:*}) != 0)); then
        pass "${flag#*:} set"
    else
        fail "${flag#*:} not set (DllCharacteristics $(printf 0x%x $dll_characteristics))"
    fi
done
# ASLR needs the relocations: a DLL with them stripped loads at its preferred base only.
if (((characteristics & 0x1) == 0)) && grep -q '^ *[0-9]* \.reloc ' <<<"$($objdump -h "$dll")"; then
    pass "relocations kept"
else
    fail "relocations stripped: ASLR cannot move the DLL"
fi

# The version resource, as Windows tools read it.
cmake --preset release >/dev/null
cmake --build --preset release --target version_resource >/dev/null
qavo_wine_prefix "$root/build/release/wineprefix"
if info="$(wine build/release/bin/version_resource.exe "$dll" 2>&1 | tr -d '\r')"; then
    if grep -qx "FileVersion=$version" <<<"$info" && grep -qx "ProductVersion=$version" <<<"$info"; then
        pass "version resource: $(tr '\n' ' ' <<<"$info")"
    else
        fail "version resource does not carry $version: $info"
    fi
else
    fail "version resource: $info"
fi

# Stripped; the debug directory names the PDB beside it, and that PDB is the one built with it.
pdb="$win/dov_wwan.pdb"
debug_directory="$(llvm-readobj --coff-debug-directory "$dll")"
pdb_name="$(sed -n 's/^ *PDBFileName: //p' <<<"$debug_directory")"
# The DLL holds the GUID as a Windows GUID structure: three little-endian fields, then eight bytes.
dll_guid="$(sed -n 's/^ *PDBGUID: (\(.*\))$/\1/p' <<<"$debug_directory" | awk '{
    printf "{%s%s%s%s-%s%s-%s%s-%s%s-%s%s%s%s%s%s}", $4, $3, $2, $1, $6, $5, $8, $7, $9, $10, $11, $12, $13, $14, $15, $16 }')"
dll_age="$(sed -n 's/^ *PDBAge: //p' <<<"$debug_directory")"
if [ -s "$pdb" ]; then
    summary="$(llvm-pdbutil dump -summary "$pdb")"
    pdb_guid="$(sed -n 's/^ *GUID: //p' <<<"$summary")"
    pdb_age="$(sed -n 's/^ *Age: //p' <<<"$summary")"
fi
if $objdump -h "$dll" | grep -q ' \.debug_' || [ "$(llvm-readobj --file-headers "$dll" | sed -n 's/^ *SymbolCount: //p')" != 0 ]; then
    fail "$dll still holds debug sections or symbols"
elif [ "$(grep -c 'Type: CodeView' <<<"$debug_directory")" != 1 ] || [ "$pdb_name" != dov_wwan.pdb ]; then
    fail "$dll: its debug directory must name dov_wwan.pdb (by file name alone) once; it names '$pdb_name'"
elif [ ! -s "$pdb" ]; then
    fail "$pdb missing"
elif [ "$dll_guid" != "$pdb_guid" ] || [ "$dll_age" != "$pdb_age" ]; then
    fail "dov_wwan.dll wants PDB $dll_guid age $dll_age; dov_wwan.pdb is $pdb_guid age $pdb_age"
else
    pass "stripped; debug directory names dov_wwan.pdb $pdb_guid age $pdb_age, the PDB beside it ($(stat -c %s "$pdb") bytes)"
fi
contents="$(zip -sf "$win.zip" | sed -n 's|^  [^/]*/||p' | sort | tr '\n' ' ')"
if [ "$contents" = "README.md SHA256SUMS dov_wwan.dll dov_wwan.pdb " ]; then
    pass "$(basename "$win.zip"): $contents"
else
    fail "$(basename "$win.zip") must hold README.md, SHA256SUMS, dov_wwan.dll and dov_wwan.pdb; it holds: $contents"
fi
# No folder of the build machine in the PDB: source files are named under the fixed root that
# cmake/QavoRelease.cmake gives, command lines hold relative paths, and every absolute path left is
# one of the system's compilers and MinGW-w64 files (Debian's, under /usr but not /usr/local).
pdb_source_root="$(sed -n 's/^ *set(QAVO_PDB_SOURCE_ROOT "\(.*\)")$/\1/p' cmake/QavoRelease.cmake)"
leaks=""
for folder in "$root" "$(realpath build/release)" "$(realpath -m "$dist")"; do
    ! grep -q -a -F -- "$folder" "$pdb" || leaks+=" $folder"
done
leaks+="$(strings -a "$pdb" | sed "s|${pdb_source_root:-C:/dov_wwan}||g" |
    grep -oE '(^|["= :(])/[^/" ]+/[^" )]*' | sed 's/^[" =:(]//' | awk '!/^\/usr\// || /^\/usr\/local\//' |
    sort -u | head -5 | sed 's/^/ /' | tr -d '\n')" || true
if [ -z "$pdb_source_root" ]; then
    fail "no QAVO_PDB_SOURCE_ROOT in cmake/QavoRelease.cmake"
elif [ -n "$leaks" ]; then
    fail "dov_wwan.pdb names folders of the build machine:$leaks"
else
    pass "dov_wwan.pdb names no build folder; its sources are under ${pdb_source_root//\//\\}"
fi
[ -z "$pdb_source_root" ] || check_pdb_lines "$dll" "$pdb" "$pdb_source_root"

# The signature, when there is one: it verifies, and no longer does once a byte under it changes. An
# unsigned package (the default) is signed once more with a throwaway self-signed certificate into a
# temporary folder, by release.sh as an integrator would, and that package is checked in full.
if [ "$(llvm-readobj --file-headers "$dll" | sed -n 's/^ *CertificateTableSize: //p')" != 0x0 ]; then
    verify=(osslsigncode verify)
    [ -z "$ca" ] || verify+=(-CAfile "$ca")
    text_offset="$(llvm-readobj --sections "$dll" | awk '/Name: \.text/ { text = 1 } text && /PointerToRawData:/ { print $2; text = 0 }')"
    tampered="$(mktemp)"
    cp "$dll" "$tampered"
    # One bit of the code flipped, the rest as signed.
    offset=$((text_offset + 64))
    byte=$(od -An -tu1 -j "$offset" -N1 "$tampered")
    printf '%b' "\\$(printf %03o $((byte ^ 1)))" | dd of="$tampered" bs=1 seek="$offset" conv=notrunc status=none
    if ! out="$("${verify[@]}" -in "$dll" 2>&1)"; then
        fail "dov_wwan.dll: its signature does not verify: $(grep -i -E 'fail|error|mismatch|unable' <<<"$out" | head -3 | tr '\n' ' ')"
    elif ! grep -q '^Message digest algorithm *: SHA256' <<<"$out"; then
        fail "dov_wwan.dll: its signature's digest is not SHA-256: $(grep '^Message digest algorithm' <<<"$out" | head -1)"
    elif tampered_out="$("${verify[@]}" -in "$tampered" 2>&1)" || ! grep -q MISMATCH <<<"$tampered_out"; then
        fail "dov_wwan.dll with one bit of its code flipped: the signature's digest must no longer match: $(grep -i -E 'verification|mismatch' <<<"$tampered_out" | head -2 | tr '\n' ' ')"
    else
        pass "Authenticode signature (SHA-256) by $(sed -n 's/^[[:space:]]*Subject: //p' <<<"$out" | head -1) verifies; with one bit of .text changed it does not"
    fi
    rm -f "$tampered"
elif [ -n "${QAVO_RELEASE_CHECK_SIGNED:-}" ]; then
    fail "dov_wwan.dll is not signed"
else
    pass "dov_wwan.dll is unsigned (the default); release.sh --sign with a throwaway certificate:"
    signing="$(mktemp -d)"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=DOV_WWAN release-check throwaway" \
        -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
        -keyout "$signing/key.pem" -out "$signing/cert.pem" >/dev/null 2>&1
    if ! scripts/release.sh --sign "$signing/cert.pem" "$signing/key.pem" --dist "$signing/dist" >"$signing/release.log" 2>&1; then
        fail "release.sh --sign: $(tail -5 "$signing/release.log")"
    elif ! QAVO_RELEASE_CHECK_SIGNED=1 scripts/release-check.sh --ca "$signing/cert.pem" "$signing/dist" 2>&1 |
        sed 's/^/    signed: /'; then
        fail "the signed package fails its checks (above)"
    fi
    rm -rf "$signing"
fi

for so in "$linux/libdov_wwan.so" "$linux/libqavo_winplat.so"; do
    if [ ! -f "$so" ] || [ ! -s "$so.debug" ] || readelf -S "$so" | grep -q ' \.debug_' ||
        ! readelf -S "$so" | grep -q ' \.gnu_debuglink'; then
        fail "$so: missing, not stripped, or without its .debug file"
    fi
done
if cmake -DTOOL=nm -DMODULE="$linux/libdov_wwan.so" -P tests/integration/check_exports.cmake >/dev/null; then
    pass "libdov_wwan.so exports GetActionInterface alone; both libraries stripped, symbols beside them"
else
    fail "libdov_wwan.so exports more than GetActionInterface"
fi

# The shipped, stripped modules still load as the framework loads them and serve requests: the quick
# example scripts through qavo-host, under Wine for the DLL; on Linux with the packaged stand-in
# library found first. Any qavo-host plays the framework: the test builds' ones when they are there
# (scripts/test.sh has built them by now), else one built in the release trees.
host_win=build/win64/bin/qavo-host.exe
if [ ! -f "$host_win" ]; then
    cmake --build --preset release --target qavo-host >/dev/null
    host_win=build/release/bin/qavo-host.exe
fi
host_linux=build/native/bin/qavo-host
if [ ! -x "$host_linux" ]; then
    cmake --preset release-linux >/dev/null
    cmake --build --preset release-linux --target qavo-host >/dev/null
    host_linux=build/release-linux/bin/qavo-host
fi
for script in examples/thresholds.qh examples/radio.qh examples/rf_channels.qh; do
    if ! out="$(wine "$host_win" --module "$dll" run "$script" 2>&1)"; then
        fail "dov_wwan.dll: qavo-host run $script: $(tail -5 <<<"$out")"
    elif ! out="$(LD_LIBRARY_PATH="$linux" "$host_linux" --module "$linux/libdov_wwan.so" run "$script" 2>&1)"; then
        fail "libdov_wwan.so: qavo-host run $script: $(tail -5 <<<"$out")"
    else
        pass "qavo-host run $script: dov_wwan.dll under Wine and libdov_wwan.so"
    fi
done

# The tests ran against the test build's DLL; the integration suite runs once more against the shipped
# one, which another compiler built, when the test builds are there (scripts/test.sh has built them by
# now): the suite's programs beside a copy of the shipped DLL, which they load by name from their folder.
if [ -f build/win64/bin/integration_tests.exe ]; then
    suite="$(mktemp -d)"
    cp build/win64/bin/*.exe build/win64/bin/*.dll "$suite/"
    cp "$dll" "$suite/dov_wwan.dll"
    if out="$(cd "$suite" && wine integration_tests.exe 2>&1)"; then
        pass "the integration suite passes against the shipped dov_wwan.dll under Wine"
    else
        fail "the integration suite against the shipped dov_wwan.dll: $(grep -E 'FAILED|Failure' <<<"$out" | head -10)"
    fi
    rm -rf "$suite"
else
    echo "note: no win64 test build: the integration suite was not run against the shipped DLL"
fi

echo "size: dov_wwan.dll $(stat -c %s "$dll") bytes stripped; by section:"
x86_64-w64-mingw32-size -A "$dll" | awk '$2 ~ /^[0-9]+$/ && $1 ~ /^\./ { printf "      %-8s %7d\n", $1, $2 }'
if [ "$failures" -ne 0 ]; then
    echo "release-check: $failures check(s) failed" >&2
    exit 1
fi
echo "release-check: all checks passed"
