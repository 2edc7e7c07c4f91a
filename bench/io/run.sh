#!/bin/bash
# Times the I/O benchmark programs against their python3 twins.
#   bench/io/run.sh [BUILD_DIR]     (default: build)
# One line per program: name, both times in seconds, the ratio zarn/python
# (below 1 means zarn is faster), and whether the outputs agree.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
zarn=$build/zarn5.003
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 -c 'import sys
with open(sys.argv[1], "w") as f:
    for i in range(1000000):
        f.write("line %d of the sample text for copying\n" % i)' "$tmp/in.txt"

seconds() {   # runs "$@" with output to $tmp/out, prints the wall time
    local start end
    start=$(date +%s.%N)
    "$@" > "$tmp/out" 2>&1
    end=$(date +%s.%N)
    python3 -c "print('%.3f' % ($end - $start))"
}

printf '%-8s %8s %8s %7s %s\n' name zarn python3 ratio output
for prog in print copy pipe; do
    case $prog in
    print) args=("$tmp/written.txt") ;;
    copy) args=("$tmp/in.txt" "$tmp/copied.txt") ;;
    pipe) args=("$tmp/in.txt") ;;
    esac
    tz=$(seconds "$zarn" "$here/$prog.zu" "${args[@]}"); cp "$tmp/out" "$tmp/z.out"
    tp=$(seconds python3 "$here/$prog.py" "${args[@]}"); cp "$tmp/out" "$tmp/p.out"
    same=differs
    cmp -s "$tmp/z.out" "$tmp/p.out" && same=same
    ratio=$(python3 -c "print('%.2f' % ($tz / $tp))")
    printf '%-8s %8s %8s %7s %s\n' "$prog" "$tz" "$tp" "$ratio" "$same"
done
