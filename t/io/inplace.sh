# in-place editing with and without a backup, and the -n loop over files
set -e
cd "$TMP"
printf 'alpha\nbeta\n' > a.txt
printf 'gamma\n' > b.txt
"$ZARN5003" -pi.bak -e '$_ = uc $_;' a.txt b.txt
cat a.txt b.txt a.txt.bak
# expect: ALPHA
# expect: BETA
# expect: GAMMA
# expect: alpha
# expect: beta
printf 'delta\n' > c.txt
"$ZARN5003" -pi -e '$_ = "> " . $_;' c.txt
cat c.txt
ls c.txt*
# expect: > delta
# expect: c.txt
"$ZARN5003" -ne 'print "$ARGV:$_";' a.txt c.txt
# expect: a.txt:ALPHA
# expect: a.txt:BETA
# expect: c.txt:> delta
"$ZARN5003" -ne 'print;' missing.txt a.txt 2>err.txt
cat err.txt
# expect: ALPHA
# expect: BETA
# expect: Can't open missing.txt: No such file or directory
echo 'from stdin' | "$ZARN5003" -ne 'print "got $_";'
# expect: got from stdin
# eof without parens ends each file; eof() only the last one
"$ZARN5003" -ne 'print "end of $ARGV\n" if eof; print "end of all\n" if eof();' a.txt c.txt
# expect: end of a.txt
# expect: end of c.txt
# expect: end of all
