#!/bin/bash
# Times a 100 MB loopback TCP transfer between two processes of zarn
# against the same transfer between two python3 processes.
#   bench/system/run.sh [BUILD_DIR]     (default: build)
# Prints both times in seconds, the ratio zarn/python (below 1 means zarn
# is faster), and whether both received every byte.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
zarn=$build/zarn5.003
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

seconds() {   # runs "$@" with output to $tmp/out, prints the wall time
    local start end
    start=$(date +%s.%N)
    "$@" > "$tmp/out" 2>&1
    end=$(date +%s.%N)
    python3 -c "print('%.3f' % ($end - $start))"
}

printf '%-8s %8s %8s %7s %s\n' name zarn python3 ratio output
tz=$(seconds "$zarn" "$here/tcp.zu"); cp "$tmp/out" "$tmp/z.out"
tp=$(seconds python3 "$here/tcp.py"); cp "$tmp/out" "$tmp/p.out"
same=differs
cmp -s "$tmp/z.out" "$tmp/p.out" && grep -q "received 104857600 bytes" "$tmp/z.out" && same=same
ratio=$(python3 -c "print('%.2f' % ($tz / $tp))")
printf '%-8s %8s %8s %7s %s\n' tcp "$tz" "$tp" "$ratio" "$same"
