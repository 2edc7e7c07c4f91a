#!/usr/bin/env bash
# Pattern-engine benchmark: a rare literal inside a pattern, with the
# prefilters on and off, and a grep-style filter over a 100 MB file against
# python3's re.
#   bench/regex/run.sh [BUILD_DIR] [MEGABYTES]
# BUILD_DIR defaults to ./build (configured already); the data file goes to
# a temporary directory and is removed afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
mb=${2:-100}
cmake --build "$build" --target regex_bench -j4 >/dev/null
bench="$build/regex_bench"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
data="$tmp/log.txt"
"$bench" generate "$data" "$mb"
echo "# job prefilters matches seconds MB/s   ($mb MB of text)"
"$bench" rare "$data"
"$bench" rare "$data" off
pattern='ERROR [0-9]+: .*timeout'
"$bench" grep "$data" "$pattern"
"$bench" grep "$data" "$pattern" off
python3 "$here/grep_re.py" "$data" "$pattern"
