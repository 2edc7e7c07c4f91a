# -d loads the debugger file, which lets the program run unchanged:
# DB::DB is called per statement and sub calls pass through DB::sub
# keeping their context.
set -e
out=$("$ZARN5003" -d -e 'sub f { return wantarray ? "list" : "scalar" } my @l = f(); my $s = f(); print "$l[0] $s\n"')
[ "$out" = "list scalar" ] || { echo "bad -d run: $out"; exit 1; }
out=$("$ZARN5003" -d -e 'print defined(&DB::DB) ? "db\n" : "none\n"')
[ "$out" = "db" ] || { echo "debugger not loaded: $out"; exit 1; }
echo ok  # expect: ok
