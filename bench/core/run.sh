#!/bin/bash
# The core jobs only: bench/run.sh -g core [-n RUNS] [-j JOB,...] [BUILD_DIR].
exec "$(dirname "$0")/../run.sh" -g core "$@"
