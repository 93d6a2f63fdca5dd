#!/usr/bin/env bash
# Symbolizes addresses in the release DLL from its PDB alone, as a Windows debugger does, and checks
# the answers against the sources of this tree:
#   - GetActionInterface at its exported address: its file and the line of its definition; in the
#     middle of its code: a line of its body;
#   - every function of the module's own object files at its start: its name, a file of this tree
#     and the line that ends its signature (the name within the lines up to it); in its middle: the
#     same function and file;
#   - without the PDB beside it: no file or line, so the DLL holds no line information of its own.
# Usage: tests/release/check_pdb_lines.sh DLL PDB PDB_SOURCE_ROOT
#        (PDB_SOURCE_ROOT: the folder the PDB names source files under, e.g. C:\dov_wwan)
set -euo pipefail
tree="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dll="$(realpath "$1")" pdb="$(realpath "$2")" source_root="$3"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
pass() { echo "ok:   $*"; }

# The pair alone in a folder of its own, the symbolizer started elsewhere: it finds the PDB as a
# debugger does, by the name in the DLL's debug directory, beside the DLL.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/pair"
cp "$dll" "$work/pair/dov_wwan.dll"
cp "$pdb" "$work/pair/$(basename "$pdb")"
symbolize() { (cd / && llvm-symbolizer --obj="$work/pair/dov_wwan.dll" --no-inlines "$@"); }

# tree_path LOCATION: the tree's file named by a symbolizer's "file:line:column", empty if none.
tree_path() {
    local file="${1%:*:*}" root="${source_root//\//\\}\\"
    [[ "$file" == "$root"* ]] || return 0
    file="${file#"$root"}"
    file="${file//\\//}"
    [ -f "$tree/$file" ] && echo "$file"
}
line_of() {
    local line="${1%:*}"
    echo "${line##*:}"
}

image_base=$(($(llvm-readobj --file-headers "$dll" | awk '/ImageBase:/ { print $2 }')))
# Section virtual addresses by section number, as the PDB records them.
declare -A section_va
while read -r number address; do
    section_va[$number]=$((0x$address))
done < <(llvm-pdbutil dump -section-headers "$pdb" | awk '/SECTION HEADER #/ { n++ } / virtual address$/ { print n, $1 }')

# GetActionInterface: its exported address, its definition found in the sources.
export_rva=$(llvm-readobj --coff-exports "$dll" | awk '/Name: GetActionInterface$/ { getline; print $2 }')
definition="$(cd "$tree" && grep -rnE --include='*.cpp' '^[A-Za-z_][A-Za-z_0-9:]* GetActionInterface\(.*\) (noexcept )?\{$' \
    host module mbn device rf ccb | sed -n 1p)"
if [ -z "$export_rva" ] || [ -z "$definition" ]; then
    fail "GetActionInterface: no exported address ($export_rva) or no definition in the sources"
else
    file="${definition%%:*}" line="${definition#*:}" line="${line%%:*}"
    # The body: up to the first closing brace in the first column after the definition.
    body_end=$(awk -v from="$line" '!end && NR > from && /^}/ { end = NR } END { print end }' "$tree/$file")
    size=$(llvm-pdbutil dump -symbols "$pdb" | awk '!found && /S_GPROC32 .*`GetActionInterface`$/ { found = 1; getline; sub(/.*code size = /, ""); print }')
    start=$((image_base + export_rva))
    mapfile -t answer < <(symbolize "$start" "$((start + ${size:-0} / 2))")
    start_file="$(tree_path "${answer[1]:-}")" middle_file="$(tree_path "${answer[4]:-}")"
    middle_line="$(line_of "${answer[4]:-::}")"
    if [ "${answer[0]%%(*}" != GetActionInterface ] || [ "$start_file" != "$file" ] ||
        [ "$(line_of "${answer[1]}")" != "$line" ]; then
        fail "GetActionInterface at $(printf 0x%x "$start") is ${answer[0]:-?} ${answer[1]:-?}, not $file:$line"
    elif [ -z "$size" ] || [ "${answer[3]%%(*}" != GetActionInterface ] || [ "$middle_file" != "$file" ] ||
        [ "$middle_line" -le "$line" ] || [ "$middle_line" -gt "${body_end:-0}" ]; then
        fail "GetActionInterface: its middle is ${answer[3]:-?} ${answer[4]:-?}, not in $file:$line-$body_end"
    else
        pass "GetActionInterface from the PDB: $file:$line, its middle at line $middle_line of $line-$body_end"
    fi
fi

# Every function of the module's own objects: "section offset size name" from the PDB's symbols.
# Left out: what the compiler writes itself (static initialisers, lambdas, operators) and library
# templates instantiated in our objects.
mapfile -t functions < <(llvm-pdbutil dump -symbols "$pdb" | awk '
    /^ *Mod [0-9]+ \| / { ours = /\.cpp\.obj`:/; next }
    ours && /S_[GL]PROC32 / {
        name = $0; sub(/^[^`]*`/, "", name); sub(/`$/, "", name)
        getline
        split($0, parts, /addr = |, code size = /); split(parts[2], where, ":")
        if (name !~ /^(std::|__gnu_cxx::|_GLOBAL__|__)|<lambda|operator|`dynamic/)
            printf "%d %d %d %s\n", where[1], where[2], parts[3], name
    }')
addresses=()
for function in "${functions[@]}"; do
    read -r section offset size _ <<<"$function"
    start=$((image_base + section_va[$section] + offset))
    addresses+=("$start" "$((start + size / 2))")
done
mapfile -t answers < <(symbolize "${addresses[@]}")
checked=0
for i in "${!functions[@]}"; do
    read -r _ _ _ name <<<"${functions[$i]}"
    at=$((i * 6))
    got="${answers[$at]:-}" location="${answers[$((at + 1))]:-}"
    middle="${answers[$((at + 3))]:-}" middle_location="${answers[$((at + 4))]:-}"
    file="$(tree_path "$location")" line="$(line_of "$location")"
    # The symbolizer adds the parameter list and writes "T *" as "T*".
    bare="${name// /}" got_bare="${got// /}" middle_bare="${middle// /}"
    # The unqualified name, template arguments left out, is what the signature shows.
    short="$(sed -e ':a' -e 's/<[^<>]*>//g' -e 'ta' -e 's/.*:://' -e "s/.*'//" <<<"$name")"
    if [ "${got_bare%%(*}" != "$bare" ] && [ "$got_bare" != "$bare" ]; then
        fail "$name: the PDB names its start $got"
    elif [ -z "$file" ] || [ "$line" -lt 1 ]; then
        fail "$name: no file of this tree at its start ($location)"
    elif ! sed -n "$((line > 8 ? line - 8 : 1)),${line}p" "$tree/$file" | grep -qF -- "$short"; then
        fail "$name: its start is $file:$line, which is not the end of its signature"
    elif [ "${middle_bare%%(*}" != "${got_bare%%(*}" ] || [ "${middle_location%:*:*}" != "${location%:*:*}" ]; then
        fail "$name: its middle is $middle at $middle_location"
    else
        checked=$((checked + 1))
    fi
done
if [ "$checked" -gt 0 ] && [ "$checked" -eq "${#functions[@]}" ]; then
    pass "the PDB names file, line and function for all $checked functions of the module's objects"
elif [ "${#functions[@]}" -eq 0 ]; then
    fail "no function of the module's objects in the PDB"
fi

# The DLL without its PDB: names at most (from the export table), no line information.
rm "$work/pair/$(basename "$pdb")"
mapfile -t answer < <(symbolize "$((image_base + ${export_rva:-0}))" 2>/dev/null)
if [[ "${answer[1]:-}" == "??:"* ]]; then
    pass "without the PDB no line information: the DLL holds none of its own"
else
    fail "without the PDB the DLL still names a line: ${answer[1]:-}"
fi
[ "$failures" -eq 0 ]
