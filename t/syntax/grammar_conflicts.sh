# The grammar's conflicts are the intended ones: 129 shift/reduce (resolved
# by shifting) and 2 reduce/reduce (resolved by rule order); 160 rules.
out=$(bison -Wno-precedence -o "$TMP/g.cpp" "$SRC/interp/compiler/zarn.y" 2>&1) || { echo "$out"; exit 1; }
echo "$out" | grep -q "129 shift/reduce conflicts" || { echo "shift/reduce count changed: $out"; exit 1; }
echo "$out" | grep -q "2 reduce/reduce conflicts" || { echo "reduce/reduce count changed: $out"; exit 1; }
grep -q "define YYNRULES  160" "$TMP/g.cpp" || { echo "rule count changed"; exit 1; }
