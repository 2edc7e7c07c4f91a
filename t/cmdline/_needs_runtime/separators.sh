# -0 chooses the input record separator, -l the output one.
# expect: -0: 1 0
# expect: -00: 0
# expect: -0777: undef
# expect: -012: 1 10
# expect: -l: [\n]
# expect: -00 -l: [\n\n]
# expect: -l015: [\r]
# expect: -l0101: [A]
# expect: -0777 -l: []
set -u
Z=$ZARN5003
show_rs='print defined($/) ? length($/) . ($/ ne "" ? " " . ord($/) : "") : "undef", "\n"'
echo "-0: $($Z -0 -e "$show_rs")"
echo "-00: $($Z -00 -e "$show_rs")"
echo "-0777: $($Z -0777 -e "$show_rs")"
echo "-012: $($Z -012 -e "$show_rs")"
show_ors='$x = $\; $\ = ""; $x =~ s/\n/\\n/g; $x =~ s/\r/\\r/g; print "[$x]\n"'
echo "-l: $($Z -l -e "$show_ors")"
echo "-00 -l: $($Z -00 -l -e "$show_ors")"
echo "-l015: $($Z -l015 -e "$show_ors")"
echo "-l0101: $($Z -l0101 -e "$show_ors")"
echo "-0777 -l: $($Z -0777 -l -e "$show_ors")"
