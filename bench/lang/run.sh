#!/usr/bin/env bash
# Times each benchmark program under zarn5.003 and under python3 (best of 3
# runs each), checks that both print the same result, and prints the ratio.
#   bench/lang/run.sh [BUILD_DIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
zarn=$build/zarn5.003
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
python3 -c "
import random
random.seed(1)
with open('$data/lines.txt', 'w') as f:
    for i in range(1000000):
        f.write('line %d %s\n' % (i, 'x' * random.randint(0, 80)))
"
best() { # command... ; prints the best wall time of three runs in seconds
  local b=999999
  for _ in 1 2 3; do
    local s e
    s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N)
    b=$(python3 -c "print(min($b, $e - $s))")
  done
  echo "$b"
}
printf '%-8s %10s %10s %8s\n' program zarn python3 ratio
for prog in fib loop concat hash lines; do
  args=()
  [ "$prog" = lines ] && args=("$data/lines.txt")
  zout=$("$zarn" "$here/$prog.zu" "${args[@]}" 2>&1 || true)
  pout=$(python3 "$here/$prog.py" "${args[@]}" 2>&1 || true)
  if [ "$zout" != "$pout" ]; then
    printf '%-8s results differ: zarn "%s", python3 "%s"\n' "$prog" "$zout" "$pout"
    continue
  fi
  zt=$(best "$zarn" "$here/$prog.zu" "${args[@]}")
  pt=$(best python3 "$here/$prog.py" "${args[@]}")
  printf '%-8s %9.3fs %9.3fs %8.2f\n' "$prog" "$zt" "$pt" "$(python3 -c "print($zt / $pt)")"
done
