# -T on the #! line marks $0, @ARGV and %ENV as -T on the command line does,
# so that a script started as `#!/usr/bin/zarn5.003 -T` is protected from them.
# expect: == -T on the command line
# expect: ARGV: Insecure dependency in unlink while running with -T switch at t.zu line 3.
# expect: ENV: Insecure dependency in unlink while running with -T switch at t.zu line 4.
# expect: 0: Insecure dependency in unlink while running with -T switch at t.zu line 5.
# expect: own text: ok
# expect: == -T on the #! line
# expect: ARGV: Insecure dependency in unlink while running with -T switch at t.zu line 3.
# expect: ENV: Insecure dependency in unlink while running with -T switch at t.zu line 4.
# expect: 0: Insecure dependency in unlink while running with -T switch at t.zu line 5.
# expect: own text: ok
cd "$TMP"
body='$SIG{__DIE__} = sub { print $_[0] };
print "ARGV: "; eval { unlink $ARGV[0] }; print "ok\n" unless $@;
print "ENV: "; eval { unlink $ENV{ZARN_TAINT_PROBE} }; print "ok\n" unless $@;
print "0: "; eval { unlink $0 . ".none" }; print "ok\n" unless $@;
print "own text: "; eval { unlink "none.here" }; print "ok\n" unless $@;'
printf '#!/usr/bin/zarn5.003\n%s\n' "$body" > t.zu
echo "== -T on the command line"
ZARN_TAINT_PROBE=none.env "$ZARN5003" -T t.zu none.arg
printf '#!/usr/bin/zarn5.003 -T\n%s\n' "$body" > t.zu
echo "== -T on the #! line"
ZARN_TAINT_PROBE=none.env "$ZARN5003" t.zu none.arg
