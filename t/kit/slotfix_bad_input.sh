# Assembly that slotfix cannot rewrite stops it with the exact message and
# status 1, and no object file is left behind.
. "$T_DIR/fixtures/common.sh"
export JUMP_DIR=.
vars() {
  printf '00000004 D _errno libc errno\n00000040 C _tab libc tab\n00000004 D _foo libc foo\n' > jump.vars
}
try() { # assembly line
  fresh case
  vars
  printf '.text\n_f:\n%s\n\tret\n' "$1" > in.s
  run slotfix -o out.o in.s
  [ -e out.o ] && echo "out.o left behind"
}
try '	call _foo'
try '	shldl %cl,%edx,_tab(%eax,%ebx)'
try '	movl _errno(%edx),_tab(%eax,%ecx,4)'
try '	addl _errno,_tab'
try '	pushl $_errno(%eax)'
try '	movl _errno*2,%eax'
try '	movl _tab(%eax,%ebx,4,2),%ecx'
# the assembler's own failure removes what it wrote, and an older object
fresh as; vars
printf '.text\n_f:\n\tfrobnicate _errno\n' > in.s
: > out.o
run slotfix -k -o out.o in.s 2> err
grep -v '^system:' err >&2
[ -e out.o ] && echo "out.o left behind"
# too many operands or tokens: only a problem when a variable is named
fresh long; vars
printf '.text\n_f:\n\tmovl 1+2+3+4+5+6+7,%%eax\n\tret\n' > in.s
run slotfix -o out.o in.s
try '	movl 1,2,3,_errno'
# a kit directory that cannot take the moved definitions or the log
fresh nolog; vars
mkdir jump.log
printf '.text\n.globl _f\n_f:\n\tret\n' > in.s
run slotfix -o out.o in.s
fresh novar; vars
mkdir _GVAR_00001.s
printf '.data\n.globl _errno\n_errno:\n\t.long 0\n' > in.s
run slotfix -o out.o in.s
true
# expect stderr:
# expect stderr: slotfix: Function _foo incorrectly listed in jump.vars
# expect stderr:
# expect: status 1
# expect stderr: Unable to rewrite this instruction:	shldl %cl,%edx,_tab(%eax,%ebx) 
# expect: status 1
# expect stderr:
# expect stderr: slotfix: Ran out of registers in instruction 	movl _errno(%edx),_tab(%eax,%ecx,4)
# expect stderr:
# expect: status 1
# expect stderr: Unable to rewrite this instruction:	addl _errno,_tab 
# expect: status 1
# expect stderr: Unable to rewrite this instruction:	pushl $_errno(%eax) 
# expect: status 1
# expect: Error, confused by :	movl _errno*2,%eax
# expect: status 1
# expect: Error, confused by :	movl _tab(%eax,%ebx,4,2),%ecx
# expect: status 1
# expect stderr: slotfix.tmp: Assembler messages:
# expect stderr: slotfix.tmp:5: Error: no such instruction: `frobnicate (%ebx)'
# expect stderr:
# expect stderr: slotfix: error running 'as --32 -o 'out.o' 'slotfix.tmp''
# expect stderr:
# expect: status 1
# expect: status 0
# expect stderr: Unable to rewrite this instruction:	movl 1,2,3,_errno 
# expect: status 1
# expect stderr:
# expect stderr: slotfix: can't open log file './jump.log'
# expect: status 1
# expect stderr:
# expect stderr: slotfix: Can't open ./_GVAR_00001.s (Is a directory)
# expect: status 1
