# Placeholders of an older release keep their slots, and an old-style stub
# (without the size markers) is still read, with warnings.
. "$T_DIR/fixtures/common.sh"
export JUMP_DIR=.
fresh gaps
printf '%s\n' '00000004 D _a libg a' '00000004 D __DUMMY__' '00000004 D __DUMMY__' \
  '00000004 D _b libg b' > jump.vars
printf '%s\n' '00000000 T _f libg f' '00000000 U __DUMMY__' '00000000 T _g libg g' > jump.funcs
shimforge -l /lib/libg -v 1.0 -a 0x60000000 -g 0x1000 libg > /dev/null
printf '%s\n' '00000000 D _a libg a' '00000000 D _b libg b' '00000000 T _f libg f' \
  '00000000 T _g libg g' > jump.log
# the variables' slots are 12 bytes apart: two placeholders, and _a's size
# covers their data, so _b keeps its address
recollate -v -- libg.sa 2> /dev/null
recollate -f -- libg.sa 2> /dev/null

# an old-style stub, written by hand
fresh old
cat > old.s <<'ASM'
.data
.globl ___libold_2_100
___libold_2_100:
	.long 0
.globl _f
_f = 0x60000008
.globl __PLT__f
__PLT__f = 0x60000008
.globl __GOT__v
__GOT__v = 0x60001008
.globl __GOT__w
__GOT__w = 0x6000100c
.globl _v
_v = 0x60002000
.globl _w
_w = 0x60002010
 __LAST_DATA_ADDRESS = 0x60002020
ASM
as --32 -o old.o old.s && ar qc libold.sa old.o
printf '%s\n' '00000000 D _v libold v' '00000000 D _w libold w' > jump.log
run stubpeek -- libold.sa
recollate -v -- libold.sa
# expect: 0000000c D _a libg a
# expect: 00000000 D __DUMMY__            libg
# expect: 00000000 D __DUMMY__            libg
# expect: 00000004 D _b libg b
# expect: 00000000 T _f libg f
# expect: 00000000 U __DUMMY__            libg
# expect: 00000000 T _g libg g
# expect stderr: stubpeek v2.17
# expect stderr: Reading libold.sa:
# expect stderr: 	Library version is 2.1pl0
# expect stderr: 	Library resides in registered area occupied by
# expect stderr: 		 libc.so (c, math, curses, termcap, yp etc.)
# expect stderr: 	Start address of library is 0x60000000
# expect stderr: WARNING: Old style library. Following values may be incorrect
# expect stderr: 	Global Offset Table size is 0xc (12)
# expect stderr: 	Jump Table size is 0x1000 (4096)
# expect stderr: 	Encountered 0 function(s) and 2 global var(s) in stub
# expect: status 0
# expect stderr: recollate v2.17
# expect stderr: Reading jump.log file from ./
# expect stderr: Reading libold.sa:
# expect stderr: Used 0 placeholder(s) for lost global data(s)
# expect stderr: Found 0 new global(s)
# expect stderr: WARNING: Old style library. Unable to determine size of last symbol.
# expect: 00000010 D _v libold v
# expect: # The following symbol was found in the old stub but its size
# expect: # could not be determined as it is the last symbol in the table.
# expect: # Please use sizeprobe to determine its size.
# expect: 00000000 D _w libold w
