# -V prints the configuration summary and @INC; -V:name one variable.
set -e
out=$("$ZARN5003" -V)
case "$out" in
  "Summary of my zarn5 (5.003) configuration:"*) ;;
  *) echo "bad -V header: $out"; exit 1 ;;
esac
echo "$out" | grep -q "^  osname='linux';$" || { echo "no osname line"; exit 1; }
echo "$out" | grep -q "^@INC: .*$SRC/lib" || { echo "no @INC line with the checkout lib"; exit 1; }
[ "$("$ZARN5003" -V:osname)" = "osname='linux';" ] || { echo "bad -V:osname"; exit 1; }
[ "$("$ZARN5003" -V:version)" = "version='5.003';" ] || { echo "bad -V:version"; exit 1; }
echo ok  # expect: ok
# A folder added with -I that looks like a compiled-in one does not move
# the configured folders.
[ "$("$ZARN5003" -I/tmp/x/i586-linux/5.003 -I/tmp/x -V:privlib)" = "privlib='/usr/lib/zarn5';" ] || { echo "privlib moved by -I"; exit 1; }
echo "$("$ZARN5003" -V)" | grep -q "^  osvers='$(uname -r)';$" || { echo "osvers is not the system's"; exit 1; }
echo ok2  # expect: ok2
