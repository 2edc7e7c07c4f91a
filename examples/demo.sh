#!/usr/bin/env bash
# The demonstration run by `./build.sh demo`; $1 is the build folder.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
"$build/zarn5.003" -v | sed -n 2p
"$build/zarn_selfcheck" | tail -1
echo
echo "\$ zarn5.003 examples/report.zu examples/sales.txt"
"$build/zarn5.003" "$here/report.zu" "$here/sales.txt"
