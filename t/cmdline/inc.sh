# @INC: -I folders first, then ZARN5LIB (or ZARNLIB), the installed
# folders, the source tree's lib/ and "."; under -T neither the
# environment's folders, nor the source tree, nor ".".
# expect: /first
# expect: /env1
# expect: /env2
# expect: .
# expect: the source tree's lib: 1
# expect: /old
# expect: -T: /first
# expect: -T: no environment, source tree or dot: 0
set -u
show='print join("\n", @INC), "\n"'
ZARN5LIB=/env1::/env2 ZARNLIB=/old $ZARN5003 -I/first -e "$show" > all
sed -n '1,3p;$p' all
echo "the source tree's lib: $(grep -cx "$SRC/lib" all)"
env -u ZARN5LIB ZARNLIB=/old $ZARN5003 -e "$show" | head -1
ZARN5LIB=/env1 $ZARN5003 -T -I/first -e "$show" > tainted
echo "-T: $(head -1 tainted)"
echo "-T: no environment, source tree or dot: $(grep -cxE "/env1|$SRC/lib|\\." tainted)"
