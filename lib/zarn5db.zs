package DB;

# The debugger loaded by -d. The interpreter calls DB::DB before every
# statement and routes subroutine calls through DB::sub, with the called
# sub's name in $DB::sub. This one steps nothing and stops nowhere: it
# only keeps the program running as it would without -d, so DB::DB,
# run for every statement, is empty.

$single = 0;
$trace = 0;
$signal = 0;

sub DB {
}

sub sub {
    if (wantarray) {
        my @ret = &$sub;
        return @ret;
    }
    my $ret = &$sub;
    return $ret;
}

1;
