# The usage text (-h) and the version banner (-v) of both interpreters,
# exactly, on standard output with status 0; END blocks do not run and
# switches after them are never reached.  Expected: help.out.
set -u
cd "$BUILD"
./zarn5.003 -h; echo "status: $?"
./zarn5.003 -v; echo "status: $?"
./zarn -wv -q; echo "status: $?"
./zarn5.003 -ch -q 2>&1; echo "status: $?"
