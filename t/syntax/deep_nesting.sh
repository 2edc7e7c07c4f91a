# Nesting deeper than the lexer's first stacks and the parser's first 300
# states: blocks, anonymous hashes, parentheses, case escapes in a string.
fail=0
check() {
    python3 -c "$1" > "$TMP/deep.zu"
    out=$(cd "$TMP" && "$ZARN5003" -c deep.zu 2>&1)
    if [ "$out" != "deep.zu syntax OK" ]; then echo "program from: $1"; echo "$out" | head -5; fail=1; fi
}
check "print('{ ' * 300 + '1;' + ' }' * 300)"
check "print('\$x = ' + '{' * 300 + '}' * 300 + ';')"
check "print('\$x = ' + '(' * 3000 + '1' + ')' * 3000 + ';')"
check "print('\$x = [' + '[' * 500 + ']' * 500 + '];')"
check "print('\$x = \"' + '\\\\Q\\\\E' * 50 + '\\\\Qa' * 40 + 'b\";')"
check "print('if (\$x) { ' * 200 + '1;' + ' }' * 200)"
exit $fail
