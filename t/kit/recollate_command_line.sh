# recollate's command line, its other names, and its failures.
. "$T_DIR/fixtures/common.sh"
export JUMP_DIR=.
fresh c
run recollate
# these end in a bell
run recollate -x 2>&1 | cat -v
run recollate -v -f -x 2>&1 | cat -v
run recollate -q -v -- x.sa
run recollate -v -- nosuch.sa
run recollate -f -L /nonexistent -- -lnone
# an archive without a version symbol is no stub
printf '.text\n.globl _x\n_x:\n\tret\n' > x.s && as --32 -o x.o x.s && ar qc x.sa x.o
run recollate -f -- x.sa
run stubpeek
run stubpeek -- x.sa
# with -x it stops after rebuilding from jump.log; no log leaves an empty file
echo stale > jump.vars
run recollate -v -x
wc -c < jump.vars
# pullglobs and pullcalls ignore their arguments
printf '00000000 T _f     libc f\n00000000 D _v     libc v\n00000000 C _c     libc c\n' > jump.log
run pullglobs -f -- whatever.sa
cat jump.vars
run pullcalls
cat jump.funcs
unset JUMP_DIR
run pullcalls
# expect stderr: recollate v2.17
# expect stderr: ***[Error!! Wrong number/type of arguments.!!]***
# expect stderr: Build compatable jump.vars/funcs files from a stub library
# expect stderr: usage: recollate [-v] [-f] [-L library_path] -- [stub_file] [-l lib]
# expect stderr: example: recollate -v -L/usr/X386/lib -- -lXaw
# expect: status 1
# expect: recollate v2.17
# expect: You must specify one of either `-v' or `-f'
# expect: ^Gstatus 1
# expect: recollate v2.17
# expect: Only one option may be specified
# expect: ^Gstatus 1
# expect stderr: recollate v2.17
# expect stderr: Unknown option `q' encountered
# expect: status 1
# expect stderr: recollate v2.17
# expect stderr: Reading jump.log file from ./
# expect stderr: Warning - cannot open `./jump.log' for reading
# expect stderr: Cannot open stub `nosuch.sa' for reading
# expect: status 1
# expect stderr: recollate v2.17
# expect stderr: Reading jump.log file from ./
# expect stderr: Warning - cannot open `./jump.log' for reading
# expect stderr: Cannot open stub `libnone.sa' for reading
# expect: status 1
# expect stderr: recollate v2.17
# expect stderr: Reading jump.log file from ./
# expect stderr: Warning - cannot open `./jump.log' for reading
# expect stderr: Reading x.sa:
# expect stderr: Is `x.sa' really the stub of a DLL library ??
# expect: status 1
# expect stderr: stubpeek v2.17
# expect stderr: ***[Error!! Wrong number/type of arguments.!!]***
# expect stderr: Get DLL library parameters from stub
# expect stderr: usage: stubpeek [-L lib_path] -- [-l lib] stub_files ...
# expect stderr: example: stubpeek -L/usr/X386/lib -- -lXaw
# expect: status 1
# expect stderr: stubpeek v2.17
# expect stderr: Reading x.sa:
# expect stderr: Is `x.sa' really the stub of a DLL library ??
# expect: status 1
# expect stderr: recollate v2.17
# expect stderr: Reading jump.log file from ./
# expect stderr: Warning - cannot open `./jump.log' for reading
# expect: status 0
# expect: 0
# expect stderr: pullglobs v2.17
# expect stderr: Reading jump.log file from ./
# expect: status 0
# expect: 00000000 D _v     libc v
# expect: 00000000 C _c     libc c
# expect stderr: pullcalls v2.17
# expect stderr: Reading jump.log file from ./
# expect: status 0
# expect: 00000000 T _f     libc f
# expect stderr: pullcalls v2.17
# expect stderr: Warning: JUMP_DIR environment variable not set - checking cwd
# expect: status 0
