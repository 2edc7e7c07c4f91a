# $0 is written over the argument area (a short name is padded with blanks
# after its terminator, so the process shows just the new name); a long one is cut to the room there is, which takes
# in the environment strings behind the arguments (the process keeps a
# private copy of the environment, so children still see it).
set -e
script='$0 = "x"; open(F, "/proc/$$/cmdline"); $c = <F>; print $c =~ /^x\0?$/ ? "renamed\n" : "bad\n";'
"$ZARN5003" -e "$script"
long='$0 = "y" x 100000; print length($0), "\n"; print $0 =~ /^y+$/ ? "all y\n" : "mixed\n"; print `echo \$ZARN_T_NAME`;'
args=$(( ${#ZARN5003} + 1 + 2 + 1 + ${#long} ))
out=$(ZARN_T_NAME=still-here "$ZARN5003" -e "$long")
got=$(echo "$out" | head -1)
[ "$got" -gt "$args" ] && [ "$got" -lt 100000 ] && echo "cut past the arguments" || echo "cut to $got (arguments $args)"
echo "$out" | tail -2
# expect: renamed
# expect: cut past the arguments
# expect: all y
# expect: still-here
