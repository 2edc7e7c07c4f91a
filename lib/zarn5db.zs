package DB;

# The debugger loaded by -d. The interpreter calls DB::DB before every
# statement and routes subroutine calls through DB::sub, with the called
# sub's name in $DB::sub. This one steps nothing and stops nowhere: it
# only keeps the program running as it would without -d.

$single = 0;
$trace = 0;
$signal = 0;

sub DB {
    if ($trace) {
        my ($pkg, $file, $line) = caller;
        print STDERR "$pkg\::($file:$line)\n";
    }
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
