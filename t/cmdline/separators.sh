# -0 chooses the input record separator ($/), -l the output one, which
# print appends (shown as the bytes print wrote after "x", in hex).
# expect: -0: 1 0
# expect: -00: 0
# expect: -0777: undef
# expect: -012: 1 10
# expect: -l: 78 0a
# expect: -00 -l: 78 0a 0a
# expect: -l015: 78 0d
# expect: -l0101: 78 41
# expect: -0777 -l: 78
# expect: -l -0777: 78 0a
# expect: paragraph lengths: 5 2
set -u
Z=$ZARN5003
show_rs='print defined($/) ? length($/) . ($/ ne "" ? " " . ord($/) : "") : "undef", "\n"'
echo "-0: $($Z -0 -e "$show_rs")"
echo "-00: $($Z -00 -e "$show_rs")"
echo "-0777: $($Z -0777 -e "$show_rs")"
echo "-012: $($Z -012 -e "$show_rs")"
bytes() { od -An -tx1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
echo "-l: $($Z -l -e 'print "x"' | bytes)"
echo "-00 -l: $($Z -00 -l -e 'print "x"' | bytes)"
echo "-l015: $($Z -l015 -e 'print "x"' | bytes)"
echo "-l0101: $($Z -l0101 -e 'print "x"' | bytes)"
echo "-0777 -l: $($Z -0777 -l -e 'print "x"' | bytes)"
echo "-l -0777: $($Z -l -0777 -e 'print "x"' | bytes)"
printf 'a\nb\n\n\nc\n' | $Z -00 -ne 'push(@l, length($_)); END { print "paragraph lengths: @l\n" }'
