#!/bin/sh
# fuzz/run.sh BUILD_DIR SECONDS [TARGET [WORKERS]]: seeds a corpus and runs a target
# (fuzz_parse, the default, from the script tests; fuzz_pattern and
# fuzz_template from a few patterns and templates).
set -e
build=${1:-build-fuzz}
seconds=${2:-600}
target=${3:-fuzz_parse}
workers=${4:-1}
here=$(cd "$(dirname "$0")" && pwd)
corpus="$build/corpus-$target"
mkdir -p "$corpus" "$build/crashes-$target"
case $target in
  fuzz_parse)
    find "$here/../t" -name '*.zu' -exec cp {} "$corpus/" \; ;;
  fuzz_pattern)
    i=0
    for seed in '^(a+)+$\0aaaaaaaaaaaaaaaaaaaaaaab' '(\w+)\s*=\s*(\S*)\0key = value' '(a|b)*?c{2,3}\0ababcc' \
                '^\d{1,3}(?:\.\d+)?$\012.5' '([^,]*),\1\0ab,ab' '\bfoo\B.*$\0a foox bar' '[a-z\]-]+\0a-b]c'; do
      printf '%b' "$seed" > "$corpus/seed$i"; i=$((i + 1))
    done ;;
  fuzz_template)
    i=0
    for seed in 'A3 n N2 v\0abcdefghijkl' 'a* x3 H4 b8\0hello' 'C* c s S l L\0\001\002\003\004\005\006\007' \
                'w/a* u\0\003abc' '%5.2f %-10s %x %o %e %c %%\0%s' '%*v02x %3$s %-*d\0%.0f'; do
      printf '%b' "$seed" > "$corpus/seed$i"; i=$((i + 1))
    done ;;
esac
ASAN_OPTIONS=detect_leaks=0 "$build/$target" -max_total_time="$seconds" -timeout=10 -max_len=4096 \
    -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -close_fd_mask=3 -artifact_prefix="$build/crashes-$target/" "$corpus"
