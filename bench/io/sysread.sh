#!/bin/bash
# sysread of a 100 MB file in 64 KB blocks against cat of the same file to
# /dev/null (the file is read once first, so both find it in the cache).
#   bench/io/sysread.sh [BUILD_DIR]     (default: build)
# Prints both times (best of five) and the ratio sysread/cat.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
zarn=$build/zarn5.003
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
head -c 104857600 /dev/urandom > "$tmp/data"
cat "$tmp/data" > /dev/null

best() {   # the least wall time of five runs of "$@", output to /dev/null
    python3 - "$@" <<'PY'
import subprocess, sys, time
times = []
for _ in range(5):
    start = time.perf_counter()
    subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
    times.append(time.perf_counter() - start)
print("%.4f" % min(times))
PY
}

[ "$("$zarn" "$here/sysread.zu" "$tmp/data")" = 104857600 ] || { echo "sysread.zu read the wrong count" >&2; exit 1; }
tz=$(best "$zarn" "$here/sysread.zu" "$tmp/data")
tc=$(best cat "$tmp/data")
printf '%-10s %8s\n%-10s %8s\n%-10s %8s\n' sysread "$tz" cat "$tc" ratio "$(python3 -c "print('%.2f' % ($tz / $tc))")"
