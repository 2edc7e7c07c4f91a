#!/bin/sh
# fuzz/run.sh BUILD_DIR SECONDS: seeds a corpus from the script tests and runs the target.
set -e
build=${1:-build-fuzz}
seconds=${2:-600}
here=$(cd "$(dirname "$0")" && pwd)
corpus="$build/corpus"
mkdir -p "$corpus" "$build/crashes"
find "$here/../t" -name '*.zu' -exec cp {} "$corpus/" \;
ASAN_OPTIONS=detect_leaks=0 "$build/fuzz_parse" -max_total_time="$seconds" -timeout=10 -max_len=4096 \
    -fork=1 -ignore_crashes=1 -ignore_timeouts=1 \
    -close_fd_mask=3 -artifact_prefix="$build/crashes/" "$corpus"
