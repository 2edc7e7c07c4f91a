# stubpeek reports what a stub library says about its shared image.
. "$T_DIR/fixtures/common.sh"
export JUMP_DIR=.
fresh p
cp "$FIX"/libfoo/jump.funcs "$FIX"/libfoo/jump.vars .
shimforge -l /usr/lib/libfoo -v 4.5.26 -a 0x60000000 -g 0x1000 libfoo > /dev/null
run stubpeek -- libfoo.sa
# -v and -f mean nothing here; -lNAME is libNAME.sa, looked for in -L first
mkdir other && cp libfoo.sa other/libc.sa
run stubpeek -v -L other -- -lc 2>&1 | grep -v -e '^	'
cp libfoo.sa libc.sa
run stubpeek -L nowhere -- -lc 2>&1 | grep -v -e '^	'
# outside the registered areas
fresh q
printf '00000000 T _f libq f\n' > jump.funcs
shimforge -l /lib/libq -v 1.0 -a 0x70000000 -g 0x1000 libq > /dev/null
run stubpeek -- libq.sa 2>&1 | grep -e area -e Start -e Enc -e requires -e libitcl -e status
# expect stderr: stubpeek v2.17
# expect stderr: Reading libfoo.sa:
# expect stderr: 	Library requires libc.so.4
# expect stderr: 	Library requires libm.so.4
# expect stderr: 	Library version is 4.5pl26
# expect stderr: 	Library resides in registered area occupied by
# expect stderr: 		 libc.so (c, math, curses, termcap, yp etc.)
# expect stderr: 	Start address of library is 0x60000000
# expect stderr: 	Global Offset Table size is 0x1000 (4096)
# expect stderr: 	Jump Table size is 0x1000 (4096)
# expect stderr: 	Encountered 5 function(s) and 4 global var(s) in stub
# expect: status 0
# expect: stubpeek v2.17
# expect: stubpeek: `-v' option unsupported
# expect: Reading other/libc.sa:
# expect: status 0
# expect: stubpeek v2.17
# expect: Reading libc.sa:
# expect: status 0
# expect: 	Library resides in registered area occupied by
# expect: 		 libitcl (Object-oriented extension library for Tcl
# expect: 	Start address of library is 0x70000000
# expect: 	Encountered 1 function(s) 
# expect: status 0
