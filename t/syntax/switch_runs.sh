# The loop the lexer wraps around the program for -n and -p (with -l's
# chomp), run over standard input; END blocks still run once.
fail=0
expect() {   # expect WANTED-OUTPUT INPUT ARGS...
    want=$1; input=$2; shift 2
    got=$(printf "$input" | "$ZARN5003" "$@" 2>&1)
    if [ "$got" != "$want" ]; then echo "args: $*"; echo "expected: $want"; echo "got: $got"; fail=1; fi
}
expect "$(printf '<a\n<b')" 'a\nb\n' -pe '$_ = "<" . $_'
expect "$(printf '<a>\n<b>')" 'a\nb\n' -lpe '$_ = "<$_>"'
expect "$(printf '[x]\n[y]')" 'x\ny\n' -lne 'print "[$_]"'
expect "sum 3" '1\n2\n' -ne '$s += $_; END { print "sum $s\n" }'
exit $fail
