#!/bin/bash
# The system jobs only: bench/run.sh -g system [-n RUNS] [-j JOB,...] [BUILD_DIR].
exec "$(dirname "$0")/../run.sh" -g system "$@"
