#!/usr/bin/env bash
# Set up, build and run Zarn.
#   ./build.sh demo    install what is missing, build (Release), run the demonstration
#   ./build.sh test    install what is missing, build and run every test: Release, then
#                      the sanitizer build with the argument-stack stress option
#   ./build.sh asan    the sanitizer build and its tests only (for developers)
#   ./build.sh build   install what is missing and build (Release) only
set -euo pipefail
cd "$(dirname "$0")"

# Debian packages the build and the tests need.
PACKAGES=(bison cmake g++ gcc make libgtest-dev libcrypt-dev python3 csh binutils sed pkg-config netbase libgdbm-dev)
JOBS=${JOBS:-$(nproc)}

setup() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
  else
    echo "Missing build tools. As root, run:" >&2
    echo "  apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
}

configure_build() { # dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

run_tests() { # dir
  ctest --test-dir "$1" -j "$JOBS" --output-on-failure --timeout 600
}

release() { configure_build build -DCMAKE_BUILD_TYPE=Release; }
# The leak checker stops the process at its exit with ptrace; on a machine that
# forbids it every test would fail on the checker itself, so it is left out there.
leak_checking() {
  local out
  if ! out=$(ASAN_OPTIONS=detect_leaks=1 build-asan/zarn5.003 -e 1 2>&1) &&
     grep -q "LeakSanitizer has encountered a fatal error\|LeakSanitizer does not work under ptrace" <<<"$out"; then
    echo "build.sh: the leak checker cannot run on this machine; the sanitizer tests run without it" >&2
    echo 0
  else
    echo 1
  fi
}
asan() {
  configure_build build-asan -DCMAKE_BUILD_TYPE=Debug -DZARN_SANITIZE=ON -DZARN_STACK_STRESS=ON
  ASAN_OPTIONS=detect_leaks=$(leak_checking) UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan
}

case "${1:-}" in
  demo)  setup; release; bash examples/demo.sh build ;;
  test)  setup; release; run_tests build; asan ;;
  asan)  setup; asan ;;
  build) setup; release ;;
  *) sed -n '2,7p' "$0" >&2; exit 2 ;;
esac
