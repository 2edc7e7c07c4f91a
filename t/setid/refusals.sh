# The set-id interpreter run as an unprivileged user: correct set-user-id and
# set-group-id scripts are handed over (the recorder standing in for
# zarn5.003 prints what it received); everything else is refused with its
# message.  Expected transcript: refusals.out.
. "$T_DIR/common.bash"
D=$SETID_DIR
CASE_ERR=$TMP/case.err
fresh_dir "$D"
install_kit "$D" "$ZARN_SETID_TEST"

script "$D/good.zu"     4755 $OWNER:$OWNER '#!/usr/bin/zarn\nprint "good\\n";\n'
script "$D/group.zu"    2755 $OWNER:$GROUP '#!/usr/bin/zarn5.003\nprint "group\\n";\n'
script "$D/warn.zu"     4755 $OWNER:$OWNER '#!/usr/bin/zarn -w\nprint "w\\n";\n'
script "$D/two.zu"      4755 $OWNER:$OWNER '#!/usr/bin/zarn -w -c\n1;\n'
script "$D/plain.zu"    0755 $OWNER:$OWNER '#!/usr/bin/zarn\n1;\n'
script "$D/world.zu"    4757 $OWNER:$OWNER '#!/usr/bin/zarn\n1;\n'
script "$D/noline.zu"   4755 $OWNER:$OWNER 'print 1;\n'
script "$D/shell.zu"    4755 $OWNER:$OWNER '#!/bin/sh\necho hi\n'
script "$D/closed.zu"   4750 $OWNER:$OWNER '#!/usr/bin/zarn\n1;\n'
long=$(printf 'x%.0s' $(seq 10000))
script "$D/longline.zu" 4755 $OWNER:$OWNER "#!/usr/bin/zarn $long\n1;\n"
script "$D/longpath.zu" 4755 $OWNER:$OWNER "#!/$long/zarn\n1;\n"

deep=$D/$(printf 'x%.0s' $(seq 150))
mkdir -m 755 "$deep"
script "$deep/s.zu"     4755 $OWNER:$OWNER '#!/usr/bin/zarn\n1;\n'

run_case "set-user-id script"              as_runner "$D/zarn" "$D/good.zu" a b
run_case "set-group-id script"             as_runner "$D/zarn" "$D/group.zu"
run_case "switch matching the #! line"     as_runner "$D/zarn" -w "$D/warn.zu" x
run_case "no switch, #! line has one"      as_runner "$D/zarn" "$D/warn.zu"
run_case "other switch than the #! line"   as_runner "$D/zarn" -c "$D/warn.zu"
run_case "two switch arguments"            as_runner "$D/zarn" -w -c "$D/two.zu"
run_case "not set-id"                      as_runner "$D/zarn" "$D/plain.zu"
run_case "writable by world"               as_runner "$D/zarn" "$D/world.zu"
run_case "no #! line"                      as_runner "$D/zarn" "$D/noline.zu"
run_case "not a zarn script"               as_runner "$D/zarn" "$D/shell.zu"
run_case "not executable by the caller"    as_runner "$D/zarn" "$D/closed.zu"
run_case "overlong #! line"                as_runner "$D/zarn" "$D/longline.zu"
run_case "#! path cut before its end"      as_runner "$D/zarn" "$D/longpath.zu"
err=$(as_runner "$D/zarn" "$D/$long" 2>&1 >/dev/null); status=$?
echo "== 10,000-character program name"
echo "err: ${err:0:40}"
echo "sanitizer reports: $(printf '%s' "$err" | grep -c Sanitizer)"
if [ "$status" -eq 0 ]; then echo "status: 0"; else echo "status: failed"; fi
run_case "name over 127 characters is cut" as_runner "$D/zarn" "$deep/s.zu"
run_case "-e"                              as_runner "$D/zarn" -e 'print 1'
run_case "-P as the caller"                as_runner "$D/zarn" -P "$D/good.zu"
run_case "-P run by root"                  "$D/zarn" -P "$D/good.zu"
run_case "-S"                              as_runner "$D/zarn" -S good.zu
run_case "-I"                              as_runner "$D/zarn" -I/tmp "$D/good.zu"
run_case "program from standard input"     as_runner "$D/zarn"
run_case "/dev/fd script"                  as_runner bash -c "exec \"$D/zarn\" /dev/fd/3 3<\"$D/good.zu\""
run_case "missing script"                  as_runner "$D/zarn" "$D/missing.zu"

# What the caller could not open itself is refused as at its own open: a
# file in a folder only root may search answers as a missing one would, and
# a FIFO or a device is refused at once instead of holding the open.
mkdir -m 700 "$D/private"
script "$D/private/hidden.zu" 4755 $OWNER:$OWNER '#!/usr/bin/zarn\n1;\n'
mkfifo -m 666 "$D/private/fifo.zu" "$D/fifo.zu"
run_case "existing file in a folder the caller cannot search" as_runner "$D/zarn" "$D/private/hidden.zu"
run_case "missing file in a folder the caller cannot search"  as_runner "$D/zarn" "$D/private/missing.zu"
run_case "FIFO in a folder the caller cannot search"          as_runner timeout 10 "$D/zarn" "$D/private/fifo.zu"
run_case "FIFO nobody writes to"                              as_runner timeout 10 "$D/zarn" "$D/fifo.zu"
run_case "device"                                             as_runner timeout 10 "$D/zarn" /dev/zero

# Set-id bits on a file system mounted nosuid mean nothing to the kernel,
# nor to zarn.
mkdir -m 755 "$D/nosuid"
if mount -t tmpfs -o nosuid,mode=755,size=1m zarn-nosuid "$D/nosuid"; then
  trap "umount '$D/nosuid'; rm -rf '$D'" EXIT
  script "$D/nosuid/good.zu" 4755 $OWNER:$OWNER '#!/usr/bin/zarn\nprint "good\\n";\n'
  run_case "set-user-id script on a nosuid file system" as_runner "$D/zarn" "$D/nosuid/good.zu"
  script "$D/nosuid/group.zu" 2755 $OWNER:$GROUP '#!/usr/bin/zarn5.003\nprint "group\\n";\n'
  run_case "set-group-id script on a nosuid file system" as_runner "$D/zarn" "$D/nosuid/group.zu"
else
  echo "cannot mount a nosuid tmpfs here: the nosuid cases are skipped" >&2
fi

# The real ordinary interpreter as the target: it compiles and runs the
# program it received as /dev/fd/3/name and names it by its own path.  (The
# program writes to the unbuffered standard error: a sanitizer build ends
# that process without flushing buffered output, see run_target_case.)
script "$D/check.zu" 4755 $OWNER:$OWNER '#!/usr/bin/zarn -c\n1;\n'
cp "$ZARN5003" "$D/zarn5.003" && chmod 755 "$D/zarn5.003"
run_target_case "handed over to zarn5.003" as_runner "$D/zarn" -c "$D/check.zu"
script "$D/run.zu" 4755 $OWNER:$OWNER '#!/usr/bin/zarn\nprint STDERR "ran as $0 with @ARGV\\n";\n'
run_target_case "zarn5.003 runs the program" as_runner "$D/zarn" "$D/run.zu" x y

# Without the set-user-id bit the interpreter cannot take the script's ids.
chmod 0755 "$D/zarn"
run_case "zarn not set-user-id root"       as_runner "$D/zarn" "$D/good.zu"
