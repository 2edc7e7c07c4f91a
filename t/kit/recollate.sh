# recollate keeps the old stub's slots: lost symbols become placeholders,
# new ones are appended; it first rebuilds its file from jump.log.
. "$T_DIR/fixtures/common.sh"
export JUMP_DIR=.
fresh r
cp "$FIX"/libfoo/jump.funcs "$FIX"/libfoo/jump.vars "$FIX"/libfoo/jump.undefs .
shimforge -l /usr/lib/libfoo -v 4.5 -a 0x60000000 -g 0x1000 libfoo libbar > /dev/null
cp "$FIX"/libfoo/new.log jump.log
recollate -f -- libfoo.sa > new.funcs
echo "status $?"
golden libfoo/compatible.funcs new.funcs
# the file was rebuilt from the log's functions
grep -c ' T ' jump.funcs; wc -l < jump.funcs
recollate -v -- libfoo.sa > new.vars
echo "status $?"
golden libfoo/compatible.vars new.vars
grep -c ' T ' jump.vars; wc -l < jump.vars
# two stubs are merged; their common symbols count once
recollate -f -- libfoo.sa libbar.sa 2> /dev/null > merged.funcs
golden libfoo/compatible.funcs merged.funcs
# -l names a stub, -L the directory to try first
mkdir lib && mv libfoo.sa lib/
recollate -v -L lib -- -lfoo 2> /dev/null > lib.vars
golden libfoo/compatible.vars lib.vars
ls
# the compatible files are accepted by the kit
# new variables need their sizes before they are used
mv new.funcs jump.funcs; sed "s/^00000000 D _newvar/00000004 D _newvar/" new.vars > jump.vars
shimforge -f -l /usr/lib/libfoo -v 4.6 -a 0x60000000 -g 0x1000 libfoo > /dev/null
echo "status $?"
nm libfoo.sa | grep -e ' A _[a-z]' | sort -u
# expect stderr: recollate v2.17
# expect stderr: Reading jump.log file from ./
# expect stderr: Reading libfoo.sa:
# expect stderr: Lost function _beta
# expect stderr: Used 1 placeholder(s) for lost function(s)
# expect stderr: Found 1 new function(s)
# expect: status 0
# expect: libfoo/compatible.funcs ok
# expect: 5
# expect: 5
# expect stderr: recollate v2.17
# expect stderr: Reading jump.log file from ./
# expect stderr: Reading libfoo.sa:
# expect stderr: Lost symbol _konst
# expect stderr: Used 1 placeholder(s) for lost global data(s)
# expect stderr: Found 1 new global(s)
# expect: status 0
# expect: libfoo/compatible.vars ok
# expect: 0
# expect: 4
# expect: libfoo/compatible.funcs ok
# expect: libfoo/compatible.vars ok
# expect: jump.funcs
# expect: jump.log
# expect: jump.params
# expect: jump.undefs
# expect: jump.vars
# expect: lib
# expect: lib.vars
# expect: libbar.sa
# expect: merged.funcs
# expect: new.funcs
# expect: new.vars
# expect: status 0
# expect: 60000008 A _alpha
# expect: 60000018 A _foo
# expect: 60000020 A _shared
# expect: 60000038 A _gamma
# expect: 60000040 A _delta
# expect: 60002000 A _errno
# expect: 60002004 A _count
# expect: 6000201c A _table
# expect: 60002024 A _newvar
