#!/bin/bash
# The io jobs only: bench/run.sh -g io [-n RUNS] [-j JOB,...] [BUILD_DIR].
exec "$(dirname "$0")/../run.sh" -g io "$@"
