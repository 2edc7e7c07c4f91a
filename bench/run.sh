#!/bin/bash
# The benchmark runner: every job under bench/<group>/<job>.zu against its
# twins in python3 (<job>.py, required), Lua 5.4 (<job>.lua) and mawk
# (<job>.awk) where they exist, on the same data, checking that all print the
# same result.
#   bench/run.sh [-n RUNS] [-j JOB,...] [-g GROUP] [BUILD_DIR]
#   (defaults: 3 runs, every job of every group, build; bench/<group>/run.sh is -g <group>)
# Prints one table: the median wall time of each, the ratios zarn/python3 and
# zarn/best peer (below 1: zarn is faster) and whether the outputs agree;
# then the geometric means of both ratios.  Lua and mawk are installed with
# apt-get when missing and the runner is root; without them their columns
# stay empty.
set -u
here=$(cd "$(dirname "$0")" && pwd)
runs=3
only=
group='*'
while getopts n:j:g: o; do
    case $o in
    n) runs=$OPTARG ;;
    j) only=,$OPTARG, ;;
    g) group=$OPTARG ;;
    *) sed -n '6,7p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
build=${1:-$here/../build}
zarn=$build/zarn5.003
[ -x "$zarn" ] || { echo "no $zarn: build first" >&2; exit 2; }
export LC_ALL=C

peer() {   # the command of a peer, installing its package when root and missing
    local cmd=$1 pkg=$2
    if ! command -v "$cmd" >/dev/null && [ "$(id -u)" -eq 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y "$pkg" >/dev/null 2>&1 ||
            { apt-get update >/dev/null 2>&1 && DEBIAN_FRONTEND=noninteractive apt-get install -y "$pkg" >/dev/null 2>&1; }
    fi
    command -v "$cmd" || true
}
lua=$(peer lua5.4 lua5.4)
mawk=$(peer mawk mawk)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp" <<'PY'
import sys
d = sys.argv[1]
with open(d + "/lines.txt", "w") as f:
    for i in range(500000):
        f.write("line %d of the sample text for reading\n" % i)
with open(d + "/csv.txt", "w") as f:
    for i in range(1000000):
        f.write("%d,name%d,%d,city%d,%d.%02d\n" % (i, i % 977, i % 1000, i % 31, i % 500, i % 100))
PY

args() {   # job, language: the job's arguments (data files, an output file)
    case $1 in
    lines|match|subst|pipe|words) echo "$tmp/lines.txt" ;;
    splitjoin) echo "$tmp/csv.txt" ;;
    copy) echo "$tmp/lines.txt $tmp/written.$2" ;;
    print) echo "$tmp/written.$2" ;;
    esac
}

median() { sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'; }

timed() {   # lang, job, command...: runs it $runs times, prints the median wall time
    local lang=$1 job=$2; shift 2
    local i start end
    for ((i = 0; i < runs; i++)); do
        rm -f "$tmp/written.$lang"
        start=$(date +%s%N)
        "$@" $(args "$job" "$lang") > "$tmp/out.$lang" 2>&1
        end=$(date +%s%N)
        echo $(((end - start) / 1000000))
    done | median
    # A job that writes a file shows the file's checksum with its output.
    [ -f "$tmp/written.$lang" ] && cksum < "$tmp/written.$lang" >> "$tmp/out.$lang"
}

ms() { [ -n "$1" ] && awk -v t="$1" 'BEGIN { printf "%.3f", t / 1000 }' || echo -; }

printf '%-18s %8s %8s %8s %8s %8s %8s %s\n' job zarn python3 lua5.4 mawk /python3 /best output
logs=
for src in "$here"/$group/*.zu; do
    job=$(basename "$src" .zu)
    dir=$(dirname "$src")
    [ -f "$dir/$job.py" ] || continue
    [ -n "$only" ] && [[ $only != *,$job,* ]] && continue
    tz=$(timed zarn "$job" "$zarn" "$src")
    tp=$(timed py "$job" python3 "$dir/$job.py")
    tl= ta=
    same=same
    cmp -s "$tmp/out.zarn" "$tmp/out.py" || same="differs(python3)"
    if [ -n "$lua" ] && [ -f "$dir/$job.lua" ]; then
        tl=$(timed lua "$job" "$lua" "$dir/$job.lua")
        cmp -s "$tmp/out.zarn" "$tmp/out.lua" || same="differs(lua)"
    fi
    if [ -n "$mawk" ] && [ -f "$dir/$job.awk" ]; then
        ta=$(timed awk "$job" "$mawk" -f "$dir/$job.awk")
        cmp -s "$tmp/out.zarn" "$tmp/out.awk" || same="differs(mawk)"
    fi
    best=$tp
    for t in $tl $ta; do [ "$t" -lt "$best" ] && best=$t; done
    rp=$(awk -v a="$tz" -v b="$tp" 'BEGIN { printf "%.2f", a / (b ? b : 1) }')
    rb=$(awk -v a="$tz" -v b="$best" 'BEGIN { printf "%.2f", a / (b ? b : 1) }')
    logs="$logs $rp:$rb"
    printf '%-18s %8s %8s %8s %8s %8s %8s %s\n' "$(basename "$dir")/$job" "$(ms "$tz")" "$(ms "$tp")" \
        "$(ms "$tl")" "$(ms "$ta")" "$rp" "$rb" "$same"
done
echo "$logs" | awk '{ for (i = 1; i <= NF; i++) { split($i, r, ":"); p += log(r[1]); b += log(r[2]) }
    if (NF) printf "%-18s %8s %8s %8s %8s %8.2f %8.2f\n", "geometric mean", "", "", "", "", exp(p / NF), exp(b / NF) }'
