# Every word of the keyword table has its entry: built-ins in zarnfunc(1),
# syntax words in zarnlang(7); and zarnfunc(1) documents nothing that is not a
# built-in.
SRC=${SRC:-$(cd "$(dirname "$0")/../.." && pwd)}
exec python3 "$SRC/docs/tools/examples.py" builtins --keywords "$SRC/interp/compiler/keywords.def" "$@"
