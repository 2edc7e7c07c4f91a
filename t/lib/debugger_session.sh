# A debugger session driven through standard input: listing, stepping
# into and over calls, the stack trace with arguments, return from a sub,
# a conditional breakpoint on a sub, a watch, one-time continue to a
# line, changing a variable, commands after the end, restart (the
# commands not yet read go on in the new run), quit. Then the refusals:
# a line without a statement, an unknown sub, "r" outside a sub, bad
# code, restart of an -e program, and the end of input quitting. Last, a
# breakpoint whose condition holds only once, and the trace there. The
# debugger itself gives no warning under -w. Then x and t.
set -e
cat > prog.zu <<'PROG'
my $total = 0;
my @items = (3, 4);
sub add {
    my ($n, $label) = @_;
    $total += $n;
    return $total;
}
sub run {
    foreach my $i (@items) {
        add($i, "item");
    }
    return "ran";
}
print run(), "\n";
$total = 0;
print "total $total\n";
PROG
printf '%s\n' 'l 1-4' s n s s s T 'p @_' r 'b add $_[0] == 4' L c 'p "@_"' 'w $total' c W 'd 4' \
    'c 16' 'p $total' '$total = 99' n 'p "after the end"' R c q |
    "$ZARN5003" -w -d prog.zu
echo "status $?"
printf '%s\n' 'b 2' 'b nosuch' 'd 3' r 'p (' 'b 3' c l R |
    "$ZARN5003" -d -e 'my $x = 1;' -e '' -e 'print "x $x\n";'
echo "status $?"
# A breakpoint whose condition is false does not stop; the stack trace
# shows each call's own arguments, even after an earlier call shifted its.
printf '%s\n' 'b f $_[0] == 2' c 'p "in f(@_)"' T c |
    "$ZARN5003" -d -e 'sub f { my $n = shift; return $n }' -e 'foreach my $i (1, 2, 3) { print "f ", f($i, "x"), "\n" }'
echo "status $?"
# The program's $/ does not change how commands are read, and its $, is
# in effect for the code a command runs but not for the debugger's output.
printf '%s\n' n n 'print 1, 2, "\n"' 'p "done"' c |
    "$ZARN5003" -d -e '$/ = "x"; $, = "-";' -e 'print "a", "b\n";'
echo "status $?"
# x shows nested data; t traces each statement until turned off.
printf '%s\n' n 'x \%h, "s"' t c |
    "$ZARN5003" -d -e 'my %h = (k => [1, 2]);' -e 'sub f { return 2 }' -e 'print f(), "\n";'
echo "status $?"
