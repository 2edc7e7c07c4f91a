#!/bin/bash
# The list jobs only: bench/run.sh -g list [-n RUNS] [-j JOB,...] [BUILD_DIR].
exec "$(dirname "$0")/../run.sh" -g list "$@"
