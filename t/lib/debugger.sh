# -d loads the debugger file, which stops before the first statement;
# "c" lets the program run on unchanged: DB::DB is called per statement
# and sub calls pass through DB::sub keeping their context.
set -e
out=$(echo c | "$ZARN5003" -d -e 'sub f { return wantarray ? "list" : "scalar" } my @l = f(); my $s = f(); print "$l[0] $s\n"')
echo "$out" | grep -qx "list scalar" || { echo "bad -d run: $out"; exit 1; }
out=$(echo c | "$ZARN5003" -d -e 'print defined(&DB::DB) ? "db\n" : "none\n"')
echo "$out" | grep -qx "db" || { echo "debugger not loaded: $out"; exit 1; }
# The end of the commands quits the debugger (and the program) at once.
out=$("$ZARN5003" -d -e 'print "ran\n"' </dev/null)
if echo "$out" | grep -qx ran; then echo "ran without a command: $out"; exit 1; fi
echo ok  # expect: ok
