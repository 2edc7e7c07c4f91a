#!/bin/bash
# The strops jobs only: bench/run.sh -g strops [-n RUNS] [-j JOB,...] [BUILD_DIR].
exec "$(dirname "$0")/../run.sh" -g strops "$@"
