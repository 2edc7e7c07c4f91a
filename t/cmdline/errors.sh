# Refusals of the command line and of program intake, each with its exact
# message.  Expected transcript: errors.out.
. "$T_DIR/common.bash"
Z=$ZARN5003

run_case "unknown switch"              $Z -q
run_case "unknown letter after others" $Z -wq7
run_case "-m without a module"         $Z -m
run_case "-M without a module"         $Z -M
run_case "-m with text after the name" $Z '-mFoo qw(x)'
run_case "missing program"             $Z nosuch.zu
run_case "-x without a zarn #! line"   bash -c "printf 'junk\n#!/bin/sh\n' | $Z -x"
run_case "-x into a missing folder"    bash -c "printf 'junk\n#!zarn\n1;\n' | $Z -x/nonexistent"

# -S walks PATH; an empty element is the current folder, with no slash added.
mkdir -p a b
printf '1;\n' > prog; chmod 644 prog
printf '1;\n' > b/prog; chmod 644 b/prog
run_case "-S: first candidate that exists but fails" env PATH="$TMP/a::$TMP/b" $Z -S prog
rm prog
run_case "-S: skips the empty element's miss" env PATH="$TMP/a::$TMP/b" $Z -S prog
run_case "-S: no candidate at all"     env PATH="$TMP/a" $Z -S nothing
run_case "-S: a name with a slash is not searched" env PATH="$TMP/b" $Z -S ./prog

# Overlong names and PATH elements are handled without overflow.
long=$(printf 'n%.0s' $(seq 10000))
element=$(printf 'p%.0s' $(seq 10000))
summary() { # title command...: the first 60 characters of the message
  local title=$1; shift
  local err status
  err=$("$@" 2>&1 >/dev/null); status=$?
  echo "== $title"
  echo "err: $(printf '%s' "${err:0:60}" | sed "s#$TMP#TMP#g")"
  echo "message length over 1000: $([ ${#err} -gt 1000 ] && echo yes || echo no)"
  echo "sanitizer reports: $(printf '%s' "$err" | grep -c Sanitizer)"
  if [ "$status" -eq 0 ]; then echo "status: 0"; else echo "status: failed"; fi
}
summary "10,000-character program name" $Z "$long"
summary "10,000-character -S name"      env PATH="$TMP/a" $Z -S "$long"
summary "10,000-character PATH element" env PATH="$element:$TMP/b" $Z -S prog
summary "10,000-character -e line"      $Z -c -e "'$long';"
