# Output that cannot be written out is never reported as success: at exit
# each handle whose buffered output fails is named with the error and the
# program fails (keeping a failing status of its own); an explicit close
# reports the write error itself.
cd "$TMP"
for program in 'print "x" x 100000' 'print "short"' 'print STDOUT "x"; exit 0' 'syswrite(STDOUT, "x", 1) || exit 5'; do
    "$ZARN5003" -e "$program" > /dev/full
    echo "status $?"
done
# expect: status 28
# expect: status 28
# expect: status 28
# expect: status 5
# expect stderr: Unable to flush STDOUT: No space left on device
# expect stderr: Unable to flush STDOUT: No space left on device
# expect stderr: Unable to flush STDOUT: No space left on device
"$ZARN5003" -e 'print "kept status"; exit 3' > /dev/full
echo "status $?"
# expect: status 3
# expect stderr: Unable to flush STDOUT: No space left on device
"$ZARN5003" -e 'open(F, ">/dev/full") || die; print F "data"; END { print "end ran\n" }'
echo "status $?"
# expect: end ran
# expect: status 28
# expect stderr: Unable to flush F: No space left on device
"$ZARN5003" -e '
    open(F, ">/dev/full") || die;
    print F "data";
    print "close: ", (close(F) ? "true" : "false, $!"), "\n";
    open(G, ">/dev/full") || die;
    $| = 0;
    print "print: ", (print(G "y" x 70000) ? "true" : "false, $!"), "\n";
    print "close after: ", (close(G) ? "true" : "false"), "\n";'
echo "status $?"
# expect: close: false, No space left on device
# expect: print: false, No space left on device
# expect: close after: false
# expect: status 0
"$ZARN5003" -e 'print "fine\n"' | cat
echo "status $?"
# expect: fine
# expect: status 0
