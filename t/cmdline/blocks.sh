# BEGIN blocks run while the program compiles, END blocks exactly once
# whichever way the program ends; an exit inside END sets the status.
# expect: == -c runs both
# expect: out: begin
# expect: out: end
# expect: err: -e syntax OK
# expect: status 0
# expect: == exit inside END
# expect: status 3
# expect: == END after exit
# expect: out: end
# expect: status 0
# expect: == END after die
# expect: out: end
# expect: err: boom
# expect: status failed
# expect: == BEGIN that dies
# expect: err: boom
# expect: err: BEGIN failed--compilation aborted at -e line 1.
# expect: status failed
# expect: == exit 0 inside BEGIN stops the program
# expect: status 0
# expect: == END exits after another END ran
# expect: second
# expect: status 4
set -u
cd "$TMP"
Z=$ZARN5003
show() { # title command...: stdout, stderr, and for some the status
  local title=$1; shift
  echo "== $title"
  "$@" >out 2>err; st=$?
  sed 's/^/out: /' out; sed 's/^/err: /' err
  if [ $st -eq 0 ]; then echo "status 0"; else echo "status failed"; fi
}
show "-c runs both" $Z -c -e 'BEGIN { print "begin\n" } END { print "end\n" }'
echo "== exit inside END"; $Z -e 'END { exit(3) }'; echo "status $?"
show "END after exit" $Z -e 'END { print "end\n" } exit 0; print "not\n";'
show "END after die" $Z -e 'END { print "end\n" } die "boom\n";'
show "BEGIN that dies" $Z -e 'BEGIN { die "boom\n" } print "not\n";'
show "exit 0 inside BEGIN stops the program" $Z -e 'BEGIN { exit 0 } print "not\n";'
echo "== END exits after another END ran"; $Z -e 'END { print "second\n" } END { exit(4) }'; echo "status $?"
