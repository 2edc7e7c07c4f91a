# Malformed constant patterns stop the compile with the exact message.
# Each line of the table: pattern, a tab, the first line of standard error.
fail=0
while IFS=$'\t' read -r pat want; do
    [ -z "$pat" ] && continue
    printf '$x =~ /%s/;\n' "$pat" > "$TMP/p.zu"
    got=$(cd "$TMP" && "$ZARN5003" -c p.zu 2>&1 >/dev/null | head -1)
    status=$(cd "$TMP" && "$ZARN5003" -c p.zu >/dev/null 2>&1; echo $?)
    if [ "$got" != "$want" ] || [ "$status" = 0 ]; then
        echo "pattern /$pat/: got \"$got\" (status $status), expected \"$want\" and a failure status"
        fail=1
    fi
done <<'TABLE'
a(b	/a(b/: unmatched () in regexp at p.zu line 1.
a**	/a**/: nested *?+ in regexp at p.zu line 1.
a{2}{3}	/a{2}{3}/: nested *?+ in regexp at p.zu line 1.
*a	/*a/: ?+* follows nothing in regexp at p.zu line 1.
[a	/[a/: unmatched [] in regexp at p.zu line 1.
[z-a]	/[z-a]/: invalid [] range in regexp at p.zu line 1.
a{3,1}	Can't do {n,m} with n > m at p.zu line 1.
(?q)	Sequence (?q...) not recognized at p.zu line 1.
(?#x	Sequence (?#... not terminated at p.zu line 1.
TABLE
[ $fail = 0 ] && echo "all regex compile errors as expected"
# expect: all regex compile errors as expected
