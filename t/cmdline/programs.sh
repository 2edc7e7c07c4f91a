# Programs from -e (with @ARGV and $0), standard input and "-", files found
# with -S, -x extraction, -s switch variables, -P and %ENV, run for real;
# and -u, which stops the program before it runs.
# expect: a b|-e
# expect: line 2
# expect: found on PATH
# expect: after the junk
# expect: 1 1 x
# expect: defined
# expect: from the environment
# expect: a b -
# expect: no arguments
# expect: -u: status 134
set -u
cd "$TMP"
Z=$ZARN5003
$Z -e 'print "@ARGV|";' -e 'print "$0\n";' a b
$Z -e '' -e 'print "line ", __LINE__, "\n";'
mkdir -p bin; printf 'print "found on PATH\\n";\n' > bin/tool; chmod 755 bin/tool
PATH="$TMP/nothing::$TMP/bin:$PATH" $Z -S tool
printf 'junk\n#!/usr/bin/zarn\nprint "after the junk\\n";\n' > x.zu
$Z -x x.zu
$Z -s -e 'print "$foo $bar @ARGV\n";' -- -foo=1 -bar -- x
printf '#define SAY(x) print x\n#ifdef SAY\nSAY("defined\\n");\n#else\nprint "not\\n";\n#endif\n' > p.zu
$Z -P p.zu
ZT_VALUE="from the environment" $Z -e 'print "$ENV{ZT_VALUE}\n"'
echo 'print "@ARGV $0\n"' | $Z - a b
echo 'print "no arguments\n" unless @ARGV' | $Z
# -u dumps core (SIGABRT) once the program is compiled, before it runs.
(ulimit -c 0; $Z -u -e 'print "never\n"'; echo "-u: status $?") 2>/dev/null
