# The -n/-p/-a/-l/-F wrapping, #! line switches, ZARN5DB and __DATA__ all
# leave a program that compiles; a #! line naming another interpreter runs it.
fail=0
expect() {   # expect WANTED-OUTPUT COMMAND...
    want=$1; shift
    got=$(cd "$TMP" && "$@" 2>&1)
    if [ "$got" != "$want" ]; then echo "command: $*"; echo "expected: $want"; echo "got: $got"; fail=1; fi
}
printf 'print $F[0];\n' > "$TMP/fields.zu"
expect "fields.zu syntax OK" "$ZARN5003" -n -a -F: -l -c fields.zu
expect "fields.zu syntax OK" "$ZARN5003" -p -a -c fields.zu
expect "fields.zu syntax OK" "$ZARN5003" -n -a -F/,/ -c fields.zu
printf '#!/usr/bin/zarn -n\nprint;\n' > "$TMP/shebang.zu"
expect "shebang.zu syntax OK" "$ZARN5003" -c shebang.zu
printf '$x = 1;\n' > "$TMP/db.zu"
expect "db.zu syntax OK" env 'ZARN5DB=BEGIN { $db = 1 }' "$ZARN5003" -d -c db.zu
expect "syntax error at db.zu line 0, near \"+;\"
db.zu had compilation errors." env 'ZARN5DB=1 +' "$ZARN5003" -d -c db.zu
printf 'print 1;\n__DATA__\nnot ( code\n' > "$TMP/data.zu"
expect "data.zu syntax OK" "$ZARN5003" -c data.zu
printf 'print 1;\n__END__\nnot ( code\n' > "$TMP/end.zu"
expect "end.zu syntax OK" "$ZARN5003" -c end.zu
printf '#!/bin/sh\necho from the shell\n' > "$TMP/other.zu"
expect "from the shell" "$ZARN5003" other.zu
exit $fail
