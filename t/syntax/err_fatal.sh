# Fatal lexer errors: one program each, the exact message, status 255.
fail=0
check() {
    printf '%s\n' "$1" > "$TMP/p.zu"
    out=$(cd "$TMP" && "$ZARN5003" -c p.zu 2>&1)
    status=$?
    if [ "$out" != "$2" ] || [ $status -ne 255 ]; then
        echo "program: $1"; echo "expected: $2"; echo "got ($status): $out"; fail=1
    fi
}
check '$x = -q $f;' 'Unrecognized file test: -q at p.zu line 1.'
check 'my $Foo::x;' '"my" variable $Foo::x can'"'"'t be in a package at p.zu line 1.'
check '$x = Foo::;' 'Bad name after Foo:: at p.zu line 1.'
check 'for x (1) {}' 'Missing $ on loop variable at p.zu line 1.'
check 'print STDOUT, "x";' 'No comma allowed after filehandle at p.zu line 1.'
check 'sort;' 'sort is now a reserved word at p.zu line 1.'
check '$x =~ m/abc' 'Search pattern not terminated at p.zu line 1.'
check 's/abc' 'Substitution pattern not terminated at p.zu line 1.'
check 's/abc/d' 'Substitution replacement not terminated at p.zu line 1.'
check 'tr/abc' 'Translation pattern not terminated at p.zu line 1.'
check 'tr/abc/d' 'Translation replacement not terminated at p.zu line 1.'
check '$x = <STDIN' 'Unterminated <> operator at p.zu line 1.'
check 'sub f ($$ { 1 }' 'Prototype not terminated at p.zu line 1.'
check 'my $a; @x = sort { $a <=> $b } @y;' 'Can'"'"'t use "my $a" in sort comparison at p.zu line 1.'
exit $fail
