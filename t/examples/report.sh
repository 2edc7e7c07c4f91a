# The README's demonstration program gives its report.
"$ZARN5003" "$SRC/examples/report.zu" "$SRC/examples/sales.txt"
