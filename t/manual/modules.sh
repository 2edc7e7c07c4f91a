# Every library module of lib/ has its section-3 page in docs/man.
SRC=${SRC:-$(cd "$(dirname "$0")/../.." && pwd)}
exec python3 "$SRC/docs/tools/examples.py" modules "$@"
