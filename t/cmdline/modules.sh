# -M and -m compile a use/no line before the program; the module (in lib/
# beside this test) prints what its import or unimport received.
# expect: import Shout()
# expect: unimport Shout()
# expect: body
# expect: body
# expect: import Shout(bar baz)
# expect: import Shout(a b)
set -u
L=$T_DIR/lib
$ZARN5003 -I"$L" -MShout -e ''
$ZARN5003 -I"$L" -M-Shout -e ''
$ZARN5003 -I"$L" -mShout -e 'print "body\n"'      # "use Shout ()" calls no import
$ZARN5003 -I "$L" -m-Shout -e 'print "body\n"' | grep -v unimport
$ZARN5003 -I"$L" -mShout=bar,baz -e ''
$ZARN5003 -I "$L" '-MShout qw(a b)' -e ''
