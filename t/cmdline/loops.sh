# -n and -p wrap the program in a loop over the input lines, -p printing
# each; -i edits the files in place, keeping a backup with the extension.
# expect: a
# expect: b
# expect: xa
# expect: xb
# expect: edited: yone ytwo
# expect: backup: one two
# expect: no backup: zone ztwo
# expect: backups left: 1
set -u
cd "$TMP"
Z=$ZARN5003
printf 'a\nb\n' | $Z -ne 'print'
printf 'a\nb\n' | $Z -pe '$_ = "x$_"'
printf 'one\ntwo\n' > f.txt
$Z -pi.bak -e '$_ = "y$_"' f.txt
echo "edited: $(cat f.txt | tr '\n' ' ' | sed 's/ $//')"
echo "backup: $(cat f.txt.bak | tr '\n' ' ' | sed 's/ $//')"
printf 'one\ntwo\n' > g.txt
$Z -pi -e '$_ = "z$_"' g.txt
echo "no backup: $(cat g.txt | tr '\n' ' ' | sed 's/ $//')"
echo "backups left: $(ls | grep -c '\.bak$')"
