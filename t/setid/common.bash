# Shared set-up of the set-id tests (sourced, not run).  Needs root: the
# interpreter copy is made set-user-id root, the scripts belong to other
# users, and the cases run as the unprivileged uid 65534.
set -u
if [ "$(id -u)" -ne 0 ]; then
  echo "set-id tests need root (they make a set-user-id root copy of zarn)" >&2
  exit 1
fi
. "$BUILD/tests/setid/config.sh"

OWNER=1234      # owns the set-id scripts
GROUP=4321      # group of the set-group-id scripts
RUNNER=65534    # the user who runs them

# A fresh folder at the compiled-in path, readable by everyone, writable by root only.
fresh_dir() { # dir
  rm -rf "$1"
  mkdir -m 755 "$1"
  trap "rm -rf '$1'" EXIT
}

install_kit() { # dir zarn-binary
  cp "$2" "$1/zarn" && chown root:root "$1/zarn" && chmod 4755 "$1/zarn"
  cp "$SETID_RECORDER" "$1/zarn5.003" && chmod 755 "$1/zarn5.003"
  cp "$SETID_MAILER" "$1/mail" && chmod 755 "$1/mail"
  : > "$1/mail.log" && chmod 666 "$1/mail.log"
}

script() { # path mode owner:group text
  printf '%b' "$4" > "$1"
  chown "$3" "$1"
  chmod "$2" "$1"
}

# Sanitizer builds: leak checking cannot follow a process that changed its ids.
export ASAN_OPTIONS=detect_leaks=0

as_runner() { setpriv --reuid=$RUNNER --regid=$RUNNER --clear-groups "$@"; }

# Runs one case and prints a transcript with the folder shown as DIR.
run_case() { # title command...
  local title=$1; shift
  local out err status
  out=$("$@" 2>"$CASE_ERR" </dev/null); status=$?
  err=$(cat "$CASE_ERR")
  echo "== $title"
  [ -n "$out" ] && printf '%s\n' "$out" | sed "s#$D#DIR#g; s/^/out: /"
  [ -n "$err" ] && printf '%s\n' "$err" | sed "s#$D#DIR#g; s/^/err: /"
  if [ "$status" -eq 0 ]; then echo "status: 0"; else echo "status: failed"; fi
}

# As run_case, for a sanitizer-built zarn5.003 as the target: a process
# started with changed ids cannot read its sanitizer options, and the leak
# checker, which cannot run there, reports so and exits with 1.  Those
# lines, and the status they cause, are set aside; nothing else is.
run_target_case() { # title command...
  local title=$1; shift
  local out err status
  out=$("$@" 2>"$CASE_ERR" </dev/null); status=$?
  if grep -q 'LeakSanitizer has encountered a fatal error' "$CASE_ERR"; then
    sed -i '/LeakSanitizer has encountered a fatal error/d; /^==[0-9]*==HINT: /d' "$CASE_ERR"
    [ "$status" -eq 1 ] && status=0
  fi
  err=$(cat "$CASE_ERR")
  echo "== $title"
  [ -n "$out" ] && printf '%s\n' "$out" | sed "s#$D#DIR#g; s/^/out: /"
  [ -n "$err" ] && printf '%s\n' "$err" | sed "s#$D#DIR#g; s/^/err: /"
  if [ "$status" -eq 0 ]; then echo "status: 0"; else echo "status: failed"; fi
}
