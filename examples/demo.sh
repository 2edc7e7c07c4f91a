#!/usr/bin/env bash
# The demonstration run by `./build.sh demo`; $1 is the build folder.
set -eu
build=${1:-build}
"$build/zarn5.003" -v | sed -n 2p
"$build/zarn_selfcheck"
