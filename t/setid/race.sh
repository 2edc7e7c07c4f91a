# The script is replaced between open and validation: this build of zarn
# signals when it has opened its program and then waits a second, and the
# test swaps the symbolic link it was started through.  The run is refused with "Permission
# denied", root gets the alarm mail, and the other file never runs (the
# recorder standing in for zarn5.003 prints nothing).
# expect: == unchanged link
# expect: out: handed over: ruid=65534 euid=1234 rgid=65534 egid=65534
# expect: out: argv[0]=(name)
# expect: out: argv[1]=/dev/fd/3/DIR/link.zu
# expect: out: fd 3: #!/usr/bin/zarn
# expect: status: 0
# expect: mail: (none)
# expect: == link swapped during validation
# expect: err: Permission denied
# expect: status: failed
# expect: mail: mail to: root
# expect: mail: User 65534 tried to run dev DEV ino EVIL in place of dev DEV ino GOOD!
# expect: mail: (Filename of set-id script was DIR/link.zu, uid 1234 gid 1234.)
# expect: mail:
# expect: mail: Sincerely,
# expect: mail: zarn
# expect: == how the mailer was started
# expect: env: uids 0 0 0 gids 0 0 0 groups 0
# expect: env: fd 0: pipe
# expect: env: fd 1: /dev/null
# expect: env: fd 2: /dev/null
# expect: env: other descriptors: 0
# expect: env: folder: /
# expect: env: env: PATH=/usr/bin:/bin
# expect: == name with a newline and a mailer escape swapped during validation
# expect: err: Permission denied
# expect: status: failed
# expect: mail: mail to: root
# expect: mail: User 65534 tried to run dev DEV ino EVIL in place of dev DEV ino GOOD!
# expect: mail: (Filename of set-id script was DIR/odd\012~!id\012\033[0m\\.zu, uid 1234 gid 1234.)
# expect: mail:
# expect: mail: Sincerely,
# expect: mail: zarn
. "$T_DIR/common.bash"
D=$RACE_DIR
CASE_ERR=$TMP/case.err
fresh_dir "$D"
install_kit "$D" "$ZARN_SETID_RACE"
script "$D/good.zu" 4755 $OWNER:$OWNER '#!/usr/bin/zarn\nprint "good\\n";\n'
script "$D/evil.zu" 0755 $RUNNER:$RUNNER '#!/usr/bin/zarn\nprint "evil\\n";\n'
GOOD=$(stat -c %i "$D/good.zu"); EVIL=$(stat -c %i "$D/evil.zu"); DEV=$(stat -c %d "$D/good.zu")

show_mail() {
  if [ -s "$D/mail.log" ]; then
    sed "s#$D#DIR#g; s/dev $DEV /dev DEV /g; s/ino $GOOD!/ino GOOD!/; s/ino $EVIL /ino EVIL /; s/^/mail: /; s/ $//" "$D/mail.log"
  else
    echo "mail: (none)"
  fi
  : > "$D/mail.log"
}

ln -s good.zu "$D/link.zu"
run_case "unchanged link" as_runner "$D/zarn" "$D/link.zu"
show_mail

# Runs the case with the link swapped for one to evil.zu once zarn has opened it.
run_swapped_case() { # title link
  rm -f "$D/opened"
  (for _ in $(seq 200); do [ -e "$D/opened" ] && break; sleep 0.05; done
   ln -s evil.zu "$D/swap.new" && mv -T "$D/swap.new" "$2") &
  run_case "$1" as_runner "$D/zarn" "$2"
  wait
  show_mail
}
run_swapped_case "link swapped during validation" "$D/link.zu"

# The mailer gets root's ids and the message, and nothing else of the caller's.
echo "== how the mailer was started"
sed "s#$D#DIR#g; s/^/env: /" "$D/mail.env"

# Every name is written into the message with its control characters escaped.
odd="$D/odd"$'\n~!id\n\e[0m\\.zu'
ln -s good.zu "$odd"
run_swapped_case "name with a newline and a mailer escape swapped during validation" "$odd"
