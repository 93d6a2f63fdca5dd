#!/usr/bin/env bash
# Runs a compiler or linker with every path inside the source tree (build trees included) written
# relative to the folder it runs in. clang copies its whole command line into CodeView debug
# information and lld its own into the PDB; with absolute paths there the output would depend on
# where the tree was checked out.
# Usage (a CMake compiler or linker launcher): relative-paths.sh ROOT COMMAND [ARG...]
set -euo pipefail
# Search paths from the environment would land in those command lines too (and a Linux host's
# folders mean nothing to a Windows target).
unset LIBRARY_PATH CPATH C_INCLUDE_PATH CPLUS_INCLUDE_PATH
root="$(realpath -m "$1")"
shift
here="$(realpath -m "$PWD")"
rel="$(realpath -m --relative-to="$here" "$root")"
args=()
for arg in "$@"; do
    # Only whole path components: ROOT followed by /, = (a prefix map) or the end of the argument.
    arg="${arg//"$root/"/"$rel/"}"
    arg="${arg//"$root="/"$rel="}"
    [[ "$arg" == *"$root" ]] && arg="${arg%"$root"}$rel"
    args+=("$arg")
done
exec "${args[@]}"
