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
# $. counts across the files of the loop unless ARGV is closed at each end
printf 'a\nb\n' > x.txt
printf 'c\n' > y.txt
"$ZARN5003" -ne 'print "$.:$_";' x.txt y.txt
# expect: 1:a
# expect: 2:b
# expect: 3:c
"$ZARN5003" -ne 'print "$ARGV:$.:$_"; close(ARGV) if eof;' x.txt y.txt
# expect: x.txt:1:a
# expect: x.txt:2:b
# expect: y.txt:1:c
# $^I set by the program itself edits in place
"$ZARN5003" -e '$^I = ".orig"; @ARGV = ("y.txt"); while (<>) { print "edited $_"; } print STDOUT "done\n";'
cat y.txt y.txt.orig
# expect: done
# expect: edited c
# expect: c
