# slotfix's command line, its input and its environment.
. "$T_DIR/fixtures/common.sh"
export JUMP_DIR=.
fresh none;     run slotfix
fresh badopt;   run slotfix -z -o x.o
fresh noout;    run slotfix -k in.s
fresh noarg;    run slotfix -o
fresh missing;  run slotfix -o x.o missing.s
fresh twoin;    run slotfix -o x.o a.s b.s
# from standard input, into a temporary file that is removed afterwards
fresh stdin
printf '.text\n.globl _main\n_main:\n\tret\n' | run slotfix -o main.o
ls
nm main.o
# lines of 16383 characters and longer
fresh long
printf '00000004 D _errno libc errno\n' > jump.vars
{ printf '.data\n_s:\n\t.ascii "%s"\n' "$(head -c 16373 /dev/zero | tr '\0' x)"
  printf '_t:\n\t.ascii "%s"\n' "$(head -c 40000 /dev/zero | tr '\0' y)"
  printf '.text\n_f:\n\tmovl _errno,%%eax ; movl %%eax,_errno\n'; } > long.s
awk '{ print length($0) }' long.s | sort -n | tail -2
run slotfix -k -o long.o long.s
cmp <(sed -n 3p long.s) <(sed -n 3p slotfix.tmp) && echo "long line kept"
objdump -h long.o | awk '$2 == ".data" { print $3 }'
# without JUMP_DIR the current directory is the kit directory
fresh nodir
printf '.data\n.globl _v\n_v:\n\t.long 1\n' > v.s
unset JUMP_DIR
run slotfix -o v.o v.s
JUMP_LIB=libv run slotfix -o v.o v.s
cat jump.log
# expect stderr: usage: slotfix [-k] -o outfile [infile]
# expect: status 1
# expect stderr:
# expect stderr: slotfix: invalid option '-z'
# expect: status 1
# expect stderr:
# expect stderr: slotfix: no output file specified
# expect: status 1
# expect stderr:
# expect stderr: slotfix: no output file specified
# expect: status 1
# expect stderr:
# expect stderr: slotfix: can't open input file 'missing.s'
# expect: status 1
# expect stderr: usage: slotfix [-k] -o outfile [infile]
# expect: status 1
# expect: status 0
# expect: jump.log
# expect: main.o
# expect: 00000000 T _main
# expect: 16383
# expect: 40010
# expect: status 0
# expect: long line kept
# expect: 0000dc35
# expect stderr: Warning: JUMP_DIR environment variable not set - using cwd
# expect: status 0
# expect stderr: Warning: JUMP_DIR environment variable not set - using cwd
# expect: status 0
# expect: 00000000 D _v                   libxyzzy       v
# expect: 00000000 D _v                   libv           v
