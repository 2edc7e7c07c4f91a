# -n and -p wrap the program in a loop over the input lines, -p printing
# each; -l chomps each line and ends each print; -a splits each line into
# @F, at the -F pattern when given; -i edits the files in place, keeping a
# backup with the extension.
# expect: a
# expect: b
# expect: xa
# expect: xb
# expect: [a]
# expect: [b]
# expect: b d
# expect: a c
# expect: edited: yone ytwo
# expect: backup: one two
# expect: no backup: zone ztwo
# expect: backups left: 1
set -u
cd "$TMP"
Z=$ZARN5003
printf 'a\nb\n' | $Z -ne 'print'
printf 'a\nb\n' | $Z -pe '$_ = "x$_"'
printf 'a\nb\n' | $Z -lne 'print "[$_]"'
printf 'a b\nc d\n' | $Z -ane 'push(@x, $F[1]); END { print "@x\n" }'
printf 'a:b\nc:d\n' | $Z -F: -ane 'push(@x, $F[0]); END { print "@x\n" }'
printf 'one\ntwo\n' > f.txt
$Z -pi.bak -e '$_ = "y$_"' f.txt
echo "edited: $(cat f.txt | tr '\n' ' ' | sed 's/ $//')"
echo "backup: $(cat f.txt.bak | tr '\n' ' ' | sed 's/ $//')"
printf 'one\ntwo\n' > g.txt
$Z -pi -e '$_ = "z$_"' g.txt
echo "no backup: $(cat g.txt | tr '\n' ' ' | sed 's/ $//')"
echo "backups left: $(ls | grep -c '\.bak$')"
