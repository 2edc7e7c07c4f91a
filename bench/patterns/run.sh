#!/bin/bash
# The patterns jobs only: bench/run.sh -g patterns [-n RUNS] [-j JOB,...] [BUILD_DIR].
exec "$(dirname "$0")/../run.sh" -g patterns "$@"
