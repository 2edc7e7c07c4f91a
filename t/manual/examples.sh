# Every example program and shell session of the manual pages runs and prints
# what its page shows. Pages of library modules not installed yet are skipped;
# run "bash t/manual/examples.sh -v" to see the counts and the skipped pages.
SRC=${SRC:-$(cd "$(dirname "$0")/../.." && pwd)}
BUILD=${BUILD:-$SRC/build}
exec python3 "$SRC/docs/tools/examples.py" run --build "$BUILD" "$@"
