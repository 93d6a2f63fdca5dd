#!/usr/bin/env bash
# Sourced by scripts/release-check.sh, whose fail and pass it reports through.
#
# check_pdb_lines DLL PDB PDB_SOURCE_ROOT: symbolizes addresses in the release DLL from its PDB alone,
# as a Windows debugger does, and checks the answers against the sources of this tree:
#   - GetActionInterface at its exported address: its file and the line of its definition; in the
#     middle of its code: a line of its body;
#   - every function of the module's own object files at its start: its name, a file of this tree
#     and the line that ends its signature (the name within the lines up to it); in its middle: the
#     same function and file;
#   - without the PDB beside it: no file or line, so the DLL holds no line information of its own.
# PDB_SOURCE_ROOT is the folder the PDB names source files under (C:/dov_wwan).
check_pdb_lines() {
    local dll="$1" pdb="$2" source_root="$3"
    local tree work
    tree="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
    # The pair alone in a folder of its own, the symbolizer started elsewhere: it finds the PDB as a
    # debugger does, by the name in the DLL's debug directory, beside the DLL.
    work="$(mktemp -d)"
    cp "$dll" "$work/dov_wwan.dll"
    cp "$pdb" "$work/dov_wwan.pdb"

    local image_base number address
    image_base=$(($(llvm-readobj --file-headers "$dll" | awk '/ImageBase:/ { print $2 }')))
    # Section virtual addresses by section number, as the PDB records them.
    local -A section_va
    while read -r number address; do
        section_va[$number]=$((0x$address))
    done < <(llvm-pdbutil dump -section-headers "$pdb" | awk '/SECTION HEADER #/ { n++ } / virtual address$/ { print n, $1 }')

    # GetActionInterface: its exported address, its definition found in the sources.
    local export_rva definition file line body_end size start middle_line answer=()
    export_rva=$(llvm-readobj --coff-exports "$dll" | awk '/Name: GetActionInterface$/ { getline; print $2 }')
    definition="$(cd "$tree" && grep -rnE --include='*.cpp' \
        '^[A-Za-z_][A-Za-z_0-9:]* GetActionInterface\(.*\) (noexcept )?\{$' host module mbn device rf ccb | sed -n 1p)"
    if [ -z "$export_rva" ] || [ -z "$definition" ]; then
        fail "GetActionInterface: no exported address ($export_rva) or no definition in the sources"
    else
        file="${definition%%:*}" line="${definition#*:}" line="${line%%:*}"
        # The body: up to the first closing brace in the first column after the definition.
        body_end=$(awk -v from="$line" '!end && NR > from && /^}/ { end = NR } END { print end + 0 }' "$tree/$file")
        size=$(llvm-pdbutil dump -symbols "$pdb" |
            awk '!found && /S_GPROC32 .*`GetActionInterface`$/ { found = 1; getline; sub(/.*code size = /, ""); print }')
        start=$((image_base + export_rva))
        mapfile -t answer < <(pdb_symbolize "$work" "$start" "$((start + ${size:-0} / 2))")
        middle_line="$(pdb_line_of "${answer[4]:-::}")"
        if [ "${answer[0]%%(*}" != GetActionInterface ] ||
            [ "$(pdb_tree_path "$tree" "$source_root" "${answer[1]:-}")" != "$file" ] ||
            [ "$(pdb_line_of "${answer[1]:-::}")" != "$line" ]; then
            fail "GetActionInterface at $(printf 0x%x "$start") is ${answer[0]:-?} ${answer[1]:-?}, not $file:$line"
        elif [ -z "$size" ] || [ "${answer[3]%%(*}" != GetActionInterface ] ||
            [ "$(pdb_tree_path "$tree" "$source_root" "${answer[4]:-}")" != "$file" ] ||
            [ "$middle_line" -le "$line" ] || [ "$middle_line" -gt "$body_end" ]; then
            fail "GetActionInterface: its middle is ${answer[3]:-?} ${answer[4]:-?}, not in $file:$line-$body_end"
        else
            pass "GetActionInterface from the PDB: $file:$line, its middle at line $middle_line of $line-$body_end"
        fi
    fi

    # Every function of the module's own objects: "section offset size name" from the PDB's symbols.
    # Left out: what the compiler writes itself (static initialisers, lambdas, operators) and library
    # templates instantiated in our objects.
    local functions=() addresses=() answers=() wrong=() function section offset name i at
    local got location middle middle_location short
    mapfile -t functions < <(llvm-pdbutil dump -symbols "$pdb" | awk '
        /^ *Mod [0-9]+ \| / { ours = /\.cpp\.obj`:/; next }
        ours && /S_[GL]PROC32 / {
            name = $0; sub(/^[^`]*`/, "", name); sub(/`$/, "", name)
            getline
            split($0, parts, /addr = |, code size = /); split(parts[2], where, ":")
            if (name !~ /^(std::|__gnu_cxx::|_GLOBAL__|__)|<lambda|operator|`dynamic/)
                printf "%d %d %d %s\n", where[1], where[2], parts[3], name
        }')
    for function in "${functions[@]}"; do
        read -r section offset size _ <<<"$function"
        start=$((image_base + section_va[$section] + offset))
        addresses+=("$start" "$((start + size / 2))")
    done
    [ ${#addresses[@]} -eq 0 ] || mapfile -t answers < <(pdb_symbolize "$work" "${addresses[@]}")
    for i in "${!functions[@]}"; do
        read -r _ _ _ name <<<"${functions[$i]}"
        at=$((i * 6))
        # The symbolizer adds the parameter list and writes "T *" as "T*".
        got="${answers[$at]:-}" got="${got// /}" location="${answers[$((at + 1))]:-::}"
        middle="${answers[$((at + 3))]:-}" middle="${middle// /}" middle_location="${answers[$((at + 4))]:-::}"
        file="$(pdb_tree_path "$tree" "$source_root" "$location")" line="$(pdb_line_of "$location")"
        # The unqualified name, template arguments left out, is what the signature shows.
        short="$(sed -e ':a' -e 's/<[^<>]*>//g' -e 'ta' -e 's/.*:://' -e "s/.*'//" <<<"$name")"
        if [ "${got%%(*}" != "${name// /}" ] && [ "$got" != "${name// /}" ]; then
            wrong+=("$name: the PDB names its start ${answers[$at]:-nothing}")
        elif [ -z "$file" ] || [ "$line" -lt 1 ]; then
            wrong+=("$name: no file of this tree at its start ($location)")
        elif ! sed -n "$((line > 8 ? line - 8 : 1)),${line}p" "$tree/$file" | grep -qF -- "$short"; then
            wrong+=("$name: its start is $file:$line, which is not the end of its signature")
        elif [ "${middle%%(*}" != "${got%%(*}" ] || [ "${middle_location%:*:*}" != "${location%:*:*}" ]; then
            wrong+=("$name: its middle is ${answers[$((at + 3))]:-nothing} at $middle_location")
        fi
    done
    if [ ${#functions[@]} -eq 0 ]; then
        fail "no function of the module's objects in the PDB"
    elif [ ${#wrong[@]} -ne 0 ]; then
        fail "${#wrong[@]} of ${#functions[@]} functions of the module's objects symbolize wrongly, e.g.: $(printf '\n      %s' "${wrong[@]:0:5}")"
    else
        pass "the PDB names file, line and function for all ${#functions[@]} functions of the module's objects"
    fi

    # The DLL without its PDB: names at most (from the export table), no line information.
    rm "$work/dov_wwan.pdb"
    mapfile -t answer < <(pdb_symbolize "$work" "$((image_base + ${export_rva:-0}))" 2>/dev/null)
    if [[ "${answer[1]:-}" == "??:"* ]]; then
        pass "without the PDB no line information: the DLL holds none of its own"
    else
        fail "without the PDB the DLL still names a line: ${answer[1]:-}"
    fi
    rm -rf "$work"
}

# pdb_symbolize FOLDER ADDRESS...: function and "file:line:column" for each address in FOLDER's
# dov_wwan.dll, three lines each, outer functions only.
pdb_symbolize() {
    local folder="$1"
    shift
    (cd / && llvm-symbolizer --obj="$folder/dov_wwan.dll" --no-inlines "$@")
}

# pdb_tree_path TREE ROOT LOCATION: the file of TREE that a symbolizer's "file:line:column" names
# under ROOT, empty if none.
pdb_tree_path() {
    local file="${3%:*:*}" root="${2//\//\\}\\"
    [[ "$file" == "$root"* ]] || return 0
    file="${file#"$root"}"
    file="${file//\\//}"
    if [ -f "$1/$file" ]; then echo "$file"; fi
}

# pdb_line_of LOCATION: the line of a symbolizer's "file:line:column".
pdb_line_of() {
    local line="${1%:*}"
    echo "${line##*:}"
}
