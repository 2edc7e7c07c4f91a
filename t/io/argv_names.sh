# `<>` opens a name in @ARGV that is an existing file as that file, whatever
# characters it holds; other names keep the open forms (a pipe here).
cd "$TMP"
printf 'in the file\n' > 'x|'
printf 'kept\n' > f
printf 'target\n' > '>f'
"$ZARN5003" -e 'while (<>) { print "$ARGV: $_" }' 'x|' '>f' 'echo from a pipe |'
cat f
# expect: x|: in the file
# expect: >f: target
# expect: echo from a pipe |: from a pipe
# expect: kept
