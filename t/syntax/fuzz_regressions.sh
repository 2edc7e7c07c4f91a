# Inputs the fuzz target found: each must end in diagnostics (status 255)
# or "syntax OK", never in a crash.
fail=0
for f in "$T_DIR"/fixtures/fuzz_*.zu; do
    cp "$f" "$TMP/p.zu"
    (cd "$TMP" && "$ZARN5003" -c p.zu > /dev/null 2>&1)
    status=$?
    if [ $status -ne 0 ] && [ $status -ne 255 ]; then
        echo "$(basename "$f"): status $status"; fail=1
    fi
done
exit $fail
