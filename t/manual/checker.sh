# The example checker itself catches the faults it exists for: a wrong
# expected output, an unknown escape, a "prints:" without its block, a
# missing built-in entry. Each case is a small page run through it.
SRC=${SRC:-$(cd "$(dirname "$0")/../.." && pwd)}
BUILD=${BUILD:-$SRC/build}
TMP=${TMP:-$(mktemp -d)}
tool="$SRC/docs/tools/examples.py"
page() { printf '%s\n' "$@" > "$TMP/t.1"; }
check() {   # check WANT_STATUS LABEL
    python3 "$tool" run --build "$BUILD" "$TMP/t.1" > "$TMP/out" 2>&1
    local st=$?
    if [ "$st" != "$1" ]; then echo "$2: status $st, expected $1"; cat "$TMP/out"; fi
}
page '.TH T 1' '.EX' 'print "ok\en";' '.EE' 'prints:' '.EX' 'ok' '.EE'
check 0 "matching output"
page '.TH T 1' '.EX' 'print "ok\en";' '.EE' 'prints:' '.EX' 'not ok' '.EE'
check 1 "wrong output"
page '.TH T 1' '.EX' '$ echo $((6*7))' '42' '.EE'
check 0 "shell session"
page '.TH T 1' '.EX' '$ echo 1' '2' '.EE'
check 1 "wrong shell output"
page '.TH T 1' '.EX' 'print "\q";' '.EE' 'prints:' '.EX' '.EE'
check 2 "unknown escape"
page '.TH T 1' '.EX' 'print 1;' '.EE' 'prints:' 'text'
check 2 "prints: without a block"
page '.TH T 1' '.\" example-untested: shown only' '.EX' 'print 1;' '.EE' 'prints:' '.EX' '2' '.EE' \
     '.EX' 'print "3\en";' '.EE' 'prints:' '.EX' '3' '.EE'
check 0 "untested example is not run"
page '.TH T 1' '.\" example-requires: No::Such::Module' '.EX' 'print 1;' '.EE' 'prints:' '.EX' '2' '.EE'
check 1 "a page whose module is missing is skipped (and nothing else tested)"
grep -q "skipped t.1 (1 examples): No::Such::Module not installed" "$TMP/out" || { echo "skip not reported"; cat "$TMP/out"; }
page '.TH T 1' '.\" example-file: in.txt' '.EX' 'from a file' '.EE' '.\" example-stdin: typed' '.\" example-args: a b' \
     '.EX' 'print scalar(<STDIN>), "@ARGV\en"; open(F, "in.txt"); print <F>;' '.EE' 'prints:' '.EX' 'typed' 'a b' 'from a file' '.EE'
check 0 "files, standard input and arguments"
page '.TH T 1' '.EX' 'kill 9, $$;' '.EE' 'prints:' '.EX' '.EE'
check 1 "a program killed by a signal"
# The reference check: a keyword table with a word nobody documents.
printf 'KEYWORD(abs, "abs", 0, UNI, abs)\nKEYWORD(zzznothing, "zzznothing", 0, UNI, abs)\nKEYWORD(if, "if", 1, SPECIAL, null)\n' > "$TMP/kw.def"
out=$(python3 "$tool" builtins --keywords "$TMP/kw.def")
[ $? = 1 ] || echo "builtins check passed a table with an undocumented word"
echo "$out" | grep -qx "zzznothing: built-in without an entry in zarnfunc(1)" || echo "zzznothing not reported"
echo "$out" | grep -q "^abs:" && echo "abs reported although documented"
# The module check: a library with a module nobody wrote a page for.
mkdir -p "$TMP/lib/No/Such" && touch "$TMP/lib/Carp.zu" "$TMP/lib/No/Such/Module.zu"
out=$(python3 "$tool" modules --lib "$TMP/lib")
[ $? = 1 ] || echo "modules check passed a library with a module without a page"
[ "$out" = "No::Such::Module: no page No::Such::Module.3 in docs/man" ] || echo "modules check said: $out"
exit 0
