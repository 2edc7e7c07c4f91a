# Shared helpers of the command-line tests (sourced, not run).
set -u
cd "$TMP"
export ASAN_OPTIONS=${ASAN_OPTIONS:-}

# Runs one case and prints a transcript: stdout lines as "out:", stderr
# lines as "err:", then the status (0 or "failed"); $TMP is shown as TMP.
run_case() { # title command...
  local title=$1; shift
  local out err status
  out=$("$@" 2>"$TMP/.err"); status=$?
  err=$(cat "$TMP/.err")
  echo "== $title"
  [ -n "$out" ] && printf '%s\n' "$out" | sed "s#$TMP#TMP#g; s/^/out: /"
  [ -n "$err" ] && printf '%s\n' "$err" | sed "s#$TMP#TMP#g; s/^/err: /"
  if [ "$status" -eq 0 ]; then echo "status: 0"; else echo "status: failed"; fi
}
