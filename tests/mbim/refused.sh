# refused COMMAND... PATTERN: the command exits 1 with exactly one line on standard error, matching the
# extended regular expression PATTERN (the last argument). Sourced by the qavo-host MBIM tests.
refused() {
    local pattern="${*: -1}"
    local status=0
    local err
    err="$(timeout 60 "${@:1:$#-1}" 2>&1 >/dev/null)" || status=$?
    echo "$err"
    [ "$status" -eq 1 ] || { echo "expected exit 1, got $status"; exit 1; }
    [ "$(wc -l <<<"$err")" -eq 1 ] || { echo "expected one line"; exit 1; }
    grep -Eq "$pattern" <<<"$err" || { echo "expected /$pattern/"; exit 1; }
}
