# A DB::DB that leaves a value on the stack must not break the statement
# after it (fails in the sanitizer build with stack stress: dbstate keeps
# a stale stack pointer across the call).
set -e
echo 'package DB; sub DB { 1 } sub sub { &$sub } 1;' > "$TMP/db.zs"
out=$(ZARN5DB="BEGIN { require '$TMP/db.zs' }" "$ZARN5003" -d -e 'my $s = 1; print "w$s\n"')
[ "$out" = "w1" ] || { echo "bad: $out"; exit 1; }
echo ok  # expect: ok
