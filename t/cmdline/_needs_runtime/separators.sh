# -0 chooses the input record separator, -l the output one.
# expect: -0: 1 0
# expect: -00: 0
# expect: -0777: undef
# expect: -012: 1 10
# expect: -l: 1 10
# expect: -00 -l: 2 10 10
# expect: -l015: 1 13
# expect: -l0101: 1 65
# expect: -0777 -l: 0
set -u
Z=$ZARN5003
show_rs='print defined($/) ? length($/) . ($/ ne "" ? " " . ord($/) : "") : "undef", "\n"'
echo "-0: $($Z -0 -e "$show_rs")"
echo "-00: $($Z -00 -e "$show_rs")"
echo "-0777: $($Z -0777 -e "$show_rs")"
echo "-012: $($Z -012 -e "$show_rs")"
show_ors='my $x = $\; $\ = ""; print length($x); for $i (0 .. length($x) - 1) { print " ", ord(substr($x, $i, 1)) } print "\n"'
echo "-l: $($Z -l -e "$show_ors")"
echo "-00 -l: $($Z -00 -l -e "$show_ors")"
echo "-l015: $($Z -l015 -e "$show_ors")"
echo "-l0101: $($Z -l0101 -e "$show_ors")"
echo "-0777 -l: $($Z -0777 -l -e "$show_ors")"
