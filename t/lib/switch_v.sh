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
