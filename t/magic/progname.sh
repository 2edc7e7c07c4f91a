# $0 is written over the argument area: a short name is padded with blanks
# after its terminator, a long one is cut to the room there is.
set -e
script='$0 = "x"; open(F, "/proc/$$/cmdline"); $c = <F>; print substr($c, 0, 3) eq "x\0 " ? "padded\n" : "bad\n";'
"$ZARN5003" -e "$script"
long='$0 = "y" x 5000; print length($0), "\n";'
room=$(( ${#ZARN5003} + 1 + 2 + 1 + ${#long} ))
got=$("$ZARN5003" -e "$long")
[ "$got" = "$room" ] && echo "cut to room" || echo "cut to $got, room $room"
# expect: padded
# expect: cut to room
