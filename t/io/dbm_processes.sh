# dbmopen over GDBM_File: a database written by one process, closed and
# read back by another holds every key (NUL bytes included); a writer
# killed in the middle of its stores leaves a database that opens, with
# every key it holds whole; while a writer has it no other process opens
# it.
cd "$TMP"
# In the sanitizer build the leak checker's own tracer faults, now and then,
# at the exit of a process that loaded GNU dbm (most often when the runner
# starts it from a worker thread); the manual's dbm examples are run the same
# way.  The output is still checked, and the sanitizers' other checks stay on.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
"$ZARN5003" -e '
    dbmopen(%h, "names", 0644) or die "create: $!";
    foreach $i (1 .. 2000) { $h{"key$i"} = "value$i" }
    $h{"nul\0key"} = "a\0b";
    $h{"empty"} = "";
    delete $h{"key7"};
    dbmclose(%h);'
"$ZARN5003" -e '
    dbmopen(%h, "names", 0) or die "open: $!";
    @keys = keys %h;
    $bad = grep { /^key(\d+)$/ && $h{$_} ne "value$1" } @keys;
    print scalar(@keys), " keys, $bad wrong, key7 ", (exists $h{key7} ? "kept" : "deleted"),
        ", nul ", unpack("H*", $h{"nul\0key"}), ", empty [", $h{"empty"}, "]\n";'
# expect: 2001 keys, 0 wrong, key7 deleted, nul 610062, empty []

"$ZARN5003" -e '
    $pid = fork;
    if ($pid == 0) {
        dbmopen(%h, "killed", 0644) or die "child: $!";
        open(READY, ">ready"); close(READY);
        for ($i = 0; ; $i++) { $h{"key$i"} = "value$i" x 20 }
    }
    sleep 1 until -e "ready";
    sleep 1;
    kill 9, $pid;
    waitpid($pid, 0);
    dbmopen(%h, "killed", 0644) or die "reopen: $!";
    $n = $bad = 0;
    while (($k, $v) = each %h) { $n++; ($i) = $k =~ /(\d+)/; $bad++ if $v ne "value$i" x 20 }
    print $n > 100 ? "many" : "only $n", " keys, $bad wrong\n";
    $h{"after"} = "yes";
    dbmclose(%h);
    dbmopen(%h, "killed", 0) or die;
    print "store after reopen: $h{after}\n";'
# expect: many keys, 0 wrong
# expect: store after reopen: yes

"$ZARN5003" -e '
    dbmopen(%w, "shared", 0644) or die;
    $w{"one"} = 1;
    $pid = fork;
    if ($pid == 0) {
        print "while written: ", (dbmopen(%r, "shared", 0644) ? "opened" : "$!"), "\n";
        exit 0;
    }
    waitpid($pid, 0);
    dbmclose(%w);
    dbmopen(%r, "shared", 0) or die "after: $!";
    print "after the writer closed: $r{one}\n";'
# expect: while written: Resource temporarily unavailable
# expect: after the writer closed: 1
