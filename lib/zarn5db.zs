package DB;

# The debugger loaded by -d:  zarn5.003 -d prog [args]
# It stops before the first statement and then whenever a breakpoint,
# a step or a watch asks, shows where it is and reads commands:
#   s            step into the next statement (entering subroutines)
#   n            next statement, stepping over subroutine calls
#   r            run until the current subroutine returns (shows the value)
#   c [LINE|SUB] continue, until LINE or SUB if given (a one-time stop)
#   b [LINE|SUB] [CONDITION]   breakpoint at LINE (the current one by default)
#                or on the first line of SUB; it stops only when CONDITION,
#                evaluated there, is true
#   d [LINE]     delete the breakpoint at LINE (the current one by default)
#   L            list the breakpoints and watches
#   w EXPR       watch EXPR: stop after any statement that changes its value
#   W [EXPR]     stop watching EXPR (all of them without EXPR)
#   p EXPR       print EXPR, evaluated where the program stands
#   x EXPR       show EXPR's value as nested data (through Data::Dumper)
#   t            trace: show each statement as it runs (t again: stop)
#   T            stack trace: each subroutine with its arguments and caller
#   l [LINE|A-B|SUB]   list source: around the current line, from LINE,
#                the lines A to B or the subroutine; "l" again goes on
#   R            restart the program under the debugger
#   h            this help          q  quit
# Any other line is run as code where the program stands (its lexicals
# and package are visible), e.g.  $count = 0  or  print join(",", @list).
# Commands come from standard input and answers go to standard output
# (which is made unbuffered, so that they interleave with the program's
# own output); ZARNDB_TTY names a terminal to talk to instead. When the
# input is not a terminal, each command is echoed after the prompt, so
# that a transcript reads as a session. At the end of the input the
# debugger quits; after the program ends it still takes commands.
#
# How the interpreter drives it: DB::DB runs before a statement when
# $DB::single, $DB::trace or $DB::signal is set or the statement has a
# breakpoint (set by storing a true value into %DB::dbline, the
# breakpoint hash of the statement's file, while *DB::dbline is that
# file's glob); calls go through DB::sub with the callee in $DB::sub.
# @{"main::_<FILE"} holds the file's source lines (a non-zero number
# marks a line that has a statement), %DB::sub maps subroutine names to
# "FILE:FIRST-LAST", and caller() from package DB fills @DB::args.

$single = 0;
$trace = 0;
$signal = 0;

@stack = ();            # $single of each active call, restored on return
%break = ();            # FILE => { LINE => CONDITION }
%once = ();             # FILE => { LINE => 1 }: stops of "c LINE"
@watch = ();            # [EXPR, last value]
$return_depth = -1;     # "r": show the value returned at this depth
$quiet = 0;             # evaluate without showing errors (watches)
$in_debugger = 0;       # set while commands run outside DB::DB
$eval_failed = 0;       # the last evaluate died
@user_separators = ('', '');    # the program's $, and $\
$command_count = 0;
$finished = 0;
@program_args = @ARGV;  # for R, with -w when it was given
@restart_switches = $^W ? ('-w') : ();

if (defined $ENV{'ZARNDB_TTY'} && length $ENV{'ZARNDB_TTY'}) {
    open(IN, "<$ENV{'ZARNDB_TTY'}") || die "Can't read $ENV{'ZARNDB_TTY'}: $!\n";
    open(OUT, ">$ENV{'ZARNDB_TTY'}") || die "Can't write $ENV{'ZARNDB_TTY'}: $!\n";
} else {
    # The program's own standard input, so that neither reads ahead of
    # the other.
    *IN = *main::STDIN;
    open(OUT, ">&STDOUT") || die "Can't duplicate standard output: $!\n";
}
select((select(OUT), $| = 1)[0]);
select((select(main::STDOUT), $| = 1)[0]);
$echo = !-t IN;
# Commands left over from before a restart.
@pending = ();
if (defined $ENV{'ZARNDB_PENDING'}) {
    @pending = $ENV{'ZARNDB_PENDING'} =~ /([^\n]*\n|[^\n]+$)/g;
    delete $ENV{'ZARNDB_PENDING'};
}
$SIG{'INT'} = 'DB::catch' if -t IN;

print OUT "\nLoading DB routines from zarn5db.zs\nEnter h for help.\n\n";

sub catch {
    $signal = 1;
}

sub DB {
    return if $in_debugger;     # code run from a command, after the end
    ($package, $filename, $line) = caller;
    # The debugger's own output is printed without the program's separators.
    @user_separators = ($,, $\);
    local ($,, $\) = ('', '');
    *dbline = $main::{'_<' . $filename};
    my $stop = $single || $signal;
    if ($once{$filename}{$line}) {
        delete $once{$filename}{$line};
        set_break_flag($line, exists $break{$filename}{$line});
        $stop = 1;
    }
    if (!$stop && exists $break{$filename}{$line}) {
        my $condition = $break{$filename}{$line};
        $stop = 1;
        if ($condition ne '1') {
            $evalarg = $condition;
            $stop = (&evaluate)[0];
        }
    }
    if (@watch) {
        $stop = 1 if &watch_changed;
    }
    show_position() if $trace & 1 && !$stop;
    return unless $stop;
    $signal = 0;
    $single = 0;
    show_position();
    &command_loop;
}

# Runs the commands; returns when one of them resumes the program.
sub command_loop {
    while (1) {
        $command_count++;
        print OUT "  DB<$command_count> ";
        my $command = do { local $/ = "\n"; @pending ? shift(@pending) : <IN> };
        unless (defined $command) {
            print OUT "\n";
            $finished = 1;
            exit(0);
        }
        print OUT $command if $echo;
        chomp($command);
        $command =~ s/^\s+//;
        $command =~ s/\s+$//;
        next if $command eq '';
        $current_command = $command;
        return if &run_command;
    }
}

# Runs $current_command; true when the program is to run again. Called
# as &run_command, so that code it runs sees the program's @_.
sub run_command {
    my $command = $current_command;
    if ($command =~ /^([snrcbdlwWpxtTLRhq])(?:\s+(.*))?$/s) {
        my ($name, $arg) = ($1, defined $2 ? $2 : '');
        if ($finished && $name =~ /^[snrc]$/) {
            print OUT "The program has finished.  Use q to quit or R to restart.\n";
            return 0;
        }
        if ($name eq 's') {
            $single = 1;
            return 1;
        }
        if ($name eq 'n') {
            $single = 2;
            return 1;
        }
        if ($name eq 'r') {
            unless (@stack) {
                print OUT "Not in a subroutine.\n";
                return 0;
            }
            $stack[-1] |= 1;
            $return_depth = $#stack;
            return 1;
        }
        if ($name eq 'c') {
            if (length $arg) {
                my ($file, $at) = find_line($arg);
                return 0 unless defined $at;
                local *dbline = $main::{'_<' . $file};
                $once{$file}{$at} = 1;
                set_break_flag($at, 1);
            }
            foreach my $saved (@stack) {
                $saved = 0;
            }
            return 1;
        }
        if ($name eq 'b') {
            my ($where, $condition) = $arg =~ /^(\S+)\s*(.*)$/s ? ($1, $2) : ($line, '');
            my ($file, $at) = find_line($where);
            return 0 unless defined $at;
            $condition = '1' unless length $condition;
            local *dbline = $main::{'_<' . $file};
            $break{$file}{$at} = $condition;
            set_break_flag($at, 1);
            return 0;
        }
        if ($name eq 'd') {
            my $at = length $arg ? $arg : $line;
            if ($at =~ /^\d+$/ && exists $break{$filename}{$at}) {
                delete $break{$filename}{$at};
                set_break_flag($at, 0);
            } else {
                print OUT "No breakpoint at line $at.\n";
            }
            return 0;
        }
        if ($name eq 'L') {
            foreach my $file (sort keys %break) {
                foreach my $at (sort { $a <=> $b } keys %{$break{$file}}) {
                    my $text = ${$main::{'_<' . $file}}[$at];
                    chomp($text);
                    print OUT "$file:$at:\t$text\n";
                    print OUT "    break if ($break{$file}{$at})\n" if $break{$file}{$at} ne '1';
                }
            }
            foreach my $w (@watch) {
                print OUT "watch: $w->[0]\n";
            }
            return 0;
        }
        if ($name eq 'w') {
            return usage('w EXPR') unless length $arg;
            $evalarg = $arg;
            my @value = &evaluate;
            push(@watch, [$arg, value_text(@value)]);
            $trace |= 2;
            return 0;
        }
        if ($name eq 'W') {
            @watch = length $arg ? grep { $_->[0] ne $arg } @watch : ();
            $trace &= ~2 unless @watch;
            return 0;
        }
        if ($name eq 'p') {
            $evalarg = $arg;
            my @value = &evaluate;
            print OUT join('', map { defined $_ ? $_ : '' } @value), "\n" unless $eval_failed;
            return 0;
        }
        if ($name eq 'x') {
            $evalarg = $arg;
            my @value = &evaluate;
            print OUT dumped(@value) unless $eval_failed;
            return 0;
        }
        if ($name eq 't') {
            $trace ^= 1;
            print OUT "Trace = ", ($trace & 1 ? 'on' : 'off'), "\n";
            return 0;
        }
        if ($name eq 'T') {
            print OUT stack_trace();
            return 0;
        }
        if ($name eq 'l') {
            list_source($arg);
            return 0;
        }
        if ($name eq 'R') {
            restart();
            return 0;
        }
        if ($name eq 'h') {
            print OUT help();
            return 0;
        }
        if ($name eq 'q') {
            $finished = 1;
            exit(0);
        }
    }
    # Anything else is code to run where the program stands.
    $evalarg = $command;
    &evaluate;
    return 0;
}

sub usage {
    print OUT "Usage: $_[0]\n";
    return 0;
}

# Turns the statement's breakpoint flag on or off (*dbline is the file).
sub set_break_flag {
    my ($at, $on) = @_;
    $dbline{$at} = $on ? 1 : 0;
    delete $dbline{$at} unless $on;
}

# (FILE, LINE) of a line number or a subroutine name, or () after saying
# why there is none. A line without a statement moves to the next one
# that has one, within a few lines.
sub find_line {
    my $where = shift;
    my ($file, $at);
    if ($where =~ /^\d+$/) {
        ($file, $at) = ($filename, $where);
    } else {
        ($file, $at) = sub_location($where);
        return () unless defined $file;
    }
    my $lines = \@{$main::{'_<' . $file}};
    my $last = $at + ($where =~ /^\d+$/ ? 0 : 50);
    for (my $i = $at; $i <= $last && $i < @$lines; $i++) {
        return ($file, $i) if defined $lines->[$i] && breakable($lines->[$i]);
    }
    print OUT "Line $at not breakable.\n";
    return ();
}

# A source line that holds a statement carries a number besides its text.
sub breakable {
    local $^W = 0;
    return $_[0] != 0;
}

# (FILE, FIRST, LAST) of a subroutine, from %DB::sub; a name without a
# package is in the current one.
sub sub_location {
    my $name = shift;
    $name = $package . "::$name" unless $name =~ /::/;
    $name = "main$name" if $name =~ /^::/;
    return ($1, $2, $3) if defined $sub{$name} && $sub{$name} =~ /^(.*):(\d+)-(\d+)$/;
    print OUT "Subroutine $name not found.\n";
    return ();
}

# Runs $DB::evalarg in the program's package, seeing the lexicals of the
# code that is running there, with the program's own output separators.
# Called as &evaluate so that @_ stays the program's. The program's $@
# and $! are kept; an error is shown unless $DB::quiet is set.
sub evaluate {
    my @saved = ($@, $!);
    local ($,, $\) = @user_separators;
    my @value = eval "package $package; $evalarg\n";
    my $error = $@;
    $eval_failed = $error ne '';
    ($@, $!) = @saved;
    if ($error && !$quiet) {
        print OUT $error;
        print OUT "\n" unless $error =~ /\n$/;
    }
    return @value;
}

sub watch_changed {
    my $changed = 0;
    local $quiet = 1;
    foreach my $w (@watch) {
        $evalarg = $w->[0];
        my $now = value_text(&evaluate);
        next if $now eq $w->[1];
        print OUT "Watchpoint: $w->[0] changed:\n\told value:\t$w->[1]\n\tnew value:\t$now\n";
        $w->[1] = $now;
        $changed = 1;
    }
    return $changed;
}

# Values as Data::Dumper writes them, one per value.
sub dumped {
    require Data::Dumper;
    local $Data::Dumper::Terse = 1;
    local $Data::Dumper::Indent = 1;
    local $Data::Dumper::Sortkeys = 1;
    return join("", map { Data::Dumper::Dumper($_) } @_);
}

sub value_text {
    return 'undef' unless @_;
    return join(', ', map { quoted($_) } @_);
}

sub quoted {
    my $value = shift;
    return 'undef' unless defined $value;
    return $value if ref $value || $value =~ /^-?\d+(\.\d+)?$/;
    $value =~ s/([\\'])/\\$1/g;
    return "'$value'";
}

sub show_position {
    my $text = $dbline[$line];
    $text = "\n" unless defined $text;
    $text .= "\n" unless $text =~ /\n$/;
    print OUT $package . "::($filename:$line):\t$text";
}

# One line per active subroutine of the program, innermost first (the
# debugger's own frames, up to DB::DB, are left out).
sub stack_trace {
    my $text = '';
    my $level = 1;
    while (1) {
        my @frame = caller($level++);
        return '' unless @frame;
        last if $frame[3] eq 'DB::DB';
    }
    for (; ; $level++) {
        my @frame = caller($level);
        last unless @frame;
        my ($file, $at, $sub, $has_args, $want) = @frame[1 .. 5];
        my $args = $has_args ? '(' . join(', ', map { quoted($_) } @DB::args) . ')' : '';
        $text .= ($want ? '@' : '$') . " = $sub$args called from file '$file' line $at\n";
    }
    return $text;
}

# "l" lists ten lines around the current one, then the ten after;
# "l N", "l A-B" and "l SUB" (in whichever file it is) say where.
sub list_source {
    my $arg = shift;
    my ($file, $from, $to) = ($filename);
    if ($arg =~ /^(\d+)-(\d+)$/) {
        ($from, $to) = ($1, $2);
    } elsif ($arg =~ /^(\d+)$/) {
        ($from, $to) = ($1, $1 + 9);
    } elsif (length $arg) {
        ($file, $from, $to) = sub_location($arg);
        return unless defined $file;
    } elsif (defined $list_next && $list_file eq $filename && $list_line == $line) {
        ($from, $to) = ($list_next, $list_next + 9);
    } else {
        $from = $line > 4 ? $line - 4 : 1;
        $to = $from + 9;
    }
    my $lines = \@{$main::{'_<' . $file}};
    $to = $#$lines if $to > $#$lines;
    for (my $i = $from; $i <= $to; $i++) {
        my $text = $lines->[$i];
        next unless defined $text;
        my $here = $i == $line && $file eq $filename && !$finished;
        my $mark = $here ? '==>' : breakable($text) ? ':' : ' ';
        $mark .= 'b' if exists $break{$file}{$i};
        $text .= "\n" unless $text =~ /\n$/;
        print OUT "$i$mark\t$text";
    }
    ($list_file, $list_line, $list_next) = ($filename, $line, $to + 1);
}

sub restart {
    if ($0 eq '-e') {
        print OUT "Can't restart a program given with -e.\n";
        return;
    }
    print OUT "Restarting $0\n";
    # Commands already read into the input buffer would be lost with this
    # process: the new one is handed what is left of a non-terminal input.
    $ENV{'ZARNDB_PENDING'} = join('', @pending, <IN>) unless -t IN;
    exec($^X, @restart_switches, '-d', $0, @program_args) or print OUT "Can't restart: $!\n";
}

sub help {
    return <<'END_HELP';
s             step into the next statement
n             next statement, over subroutine calls
r             return from the current subroutine
c [LINE|SUB]  continue, stopping once at LINE or SUB
b [LINE|SUB] [COND]  set a breakpoint (stops when COND is true)
d [LINE]      delete a breakpoint          L  list breakpoints and watches
w EXPR        watch EXPR                    W [EXPR]  stop watching
p EXPR        print EXPR where the program stands
x EXPR        show EXPR as nested data      t  trace statements on/off
T             stack trace                   l [LINE|A-B|SUB]  list source
R             restart                       q  quit         h  this help
Any other line is run as code where the program stands.
END_HELP
}

# Every call of the program passes here. The caller's stepping state is
# kept on @stack: "n" (2) is off inside the call, "s" (1) stays on, and a
# bit set on the saved value ("r") takes effect when the call returns.
# The callee gets an @_ of its own (its elements are still the caller's
# values), so that its shifts leave this call's arguments, which T shows,
# whole.
sub sub {
    push(@stack, $single);
    $single &= 1;
    if (wantarray) {
        my @result = &$sub(@_);
        &returned(@result);
        return @result;
    }
    my $result = &$sub(@_);
    &returned($result);
    return $result;
}

sub returned {
    $single |= pop(@stack);
    if ($return_depth > $#stack) {
        $return_depth = -1;
        my $name = ref $sub ? 'an anonymous subroutine' : $sub;
        print OUT "$name returned: ", value_text(@_), "\n";
    }
}

# After the program ends, the debugger still answers (p, l, R, q ...).
END {
    unless ($finished) {
        $finished = 1;
        $single = 0;
        $trace = 0;
        @user_separators = ($,, $\);
        local ($,, $\) = ('', '');
        local $in_debugger = 1;
        print OUT "Debugged program terminated.  Use q to quit or R to restart.\n";
        &command_loop;
    }
}

1;
