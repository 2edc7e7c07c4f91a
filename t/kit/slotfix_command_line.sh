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
# expect stderr: Warning: JUMP_DIR environment variable not set - using cwd
# expect: status 0
# expect stderr: Warning: JUMP_DIR environment variable not set - using cwd
# expect: status 0
# expect: 00000000 D _v                   libxyzzy       v
# expect: 00000000 D _v                   libv           v
