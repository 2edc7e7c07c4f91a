# Command-line arguments are marked; without -T nothing is checked; -U
# turns a refusal into a warning under -w; an uncaught refusal ends the
# program with the message on standard error.
set -u
cd "$TMP"
fail=0
check() {   # name expected actual
    if [ "$2" != "$3" ]; then
        echo "FAIL $1: expected [$2] got [$3]"
        fail=1
    fi
}

cat > argv.zu <<'ZU'
eval { open(F, ">$ARGV[0]") }; print "write: $@";
eval { open(F, "<$ARGV[0]") }; print "read: [$@]\n";
eval { unlink($ARGV[0]) }; print "unlink: $@";
ZU
out=$("$ZARN5003" -T argv.zu victim.txt 2>&1)
check argv "write: Insecure dependency in open while running with -T switch at argv.zu line 1.
read: []
unlink: Insecure dependency in unlink while running with -T switch at argv.zu line 3." "$out"

# the same program without -T: the file is really written and removed
out=$("$ZARN5003" argv.zu victim.txt 2>&1)
check plain "write: read: []
unlink: " "$out"
[ -e victim.txt ] && { echo "FAIL plain: victim.txt left behind"; fail=1; }

cat > unsafe.zu <<'ZU'
unlink($ARGV[0]) == 1 or die "unlink failed: $!\n";
print "removed\n";
ZU
touch doomed.txt
out=$("$ZARN5003" -T -U -w unsafe.zu doomed.txt 2>&1)
check unsafe "Insecure dependency in unlink while running with -T switch at unsafe.zu line 1.
removed" "$out"
[ -e doomed.txt ] && { echo "FAIL unsafe: doomed.txt not removed"; fail=1; }

touch kept.txt
err=$("$ZARN5003" -T unsafe.zu kept.txt 2>&1 >/dev/null)
status=$?
check uncaught "Insecure dependency in unlink while running with -T switch at unsafe.zu line 1." "$err"
[ "$status" -ne 0 ] || { echo "FAIL uncaught: status 0"; fail=1; }
[ -e kept.txt ] || { echo "FAIL uncaught: kept.txt removed"; fail=1; }

# in-place editing opens a file named on the command line for writing
echo hello > edited.txt
err=$("$ZARN5003" -T -i.bak -pe 's/h/H/' edited.txt 2>&1)
case "$err" in
"Insecure dependency in inplace open while running with -T switch"*) ;;
*) echo "FAIL inplace: got [$err]"; fail=1 ;;
esac
check "inplace content" "hello" "$(cat edited.txt)"
[ -e edited.txt.bak ] && { echo "FAIL inplace: backup made"; fail=1; }

exit $fail
