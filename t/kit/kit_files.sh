# The symbol files every kit program reads: their three line forms, their
# checks, and the JUMP_DIR rules.
. "$T_DIR/fixtures/common.sh"
export JUMP_DIR=.
asm() { printf '.text\n.globl _f\n_f:\n\tret\n' > in.s; }
bad() { # file contents...
  fresh bad; asm
  local file=$1; shift
  printf '%s\n' "$@" > "$file"
  run slotfix -o out.o in.s
}
# line numbers count comments and empty lines too
bad jump.vars '# header' '' '00000004 D _ok libc ok' '00000004 D _short'
bad jump.vars 'nonsense'
bad jump.vars '00000004 T _fn libc fn'
bad jump.funcs '00000000 T __GLOBAL_$I$init libc init'
bad jump.funcs "00000000 T _$(printf 'x%.0s' $(seq 235)) libc obj"
# 255 characters are accepted
fresh max; asm
printf '00000000 T _%s libc obj\n' "$(printf 'x%.0s' $(seq 234))" > jump.funcs
awk '{ print length($0) }' jump.funcs
run slotfix -o out.o in.s

# forms: "path(member):" gives the library, "path:member:" also the object
fresh forms
cat > jump.vars <<'VARS'
libc.sa(errno.o):00000004 D _errno
/usr/lib/libc.sa:herr.o:00000008 D _h_errno
00000004 D _last libc last   # a comment
VARS
printf '00000000 T _f libc f\n' > jump.funcs
run shimforge -l /lib/libc -v 4.5 -a 0x60000000 libc | tail -2
nm libc.sa | grep " A " | grep -v CTOR
# a __DUMMY__ needs only three fields and no size, and still takes its place
fresh dummy
printf '00000004 D _a libx a\n00000000 D __DUMMY__\n00000004 D _b libx b\n' > jump.vars
run shimforge -l /lib/libx -v 1.0 -a 0x60000000 libx | tail -2
nm libx.sa | grep " A " | grep -v CTOR
fresh nosize
printf '00000000 D _a libx a\n' > jump.vars
run shimforge -l /lib/libx -v 1.0 -a 0x60000000 libx

# a kit file and a different one of the same name in the current directory
fresh conflict; asm
mkdir kit
printf '00000004 D _a libx a\n' > kit/jump.vars
printf '00000004 D _b libx b\n' > jump.vars
JUMP_DIR=kit run slotfix -o out.o in.s
# the same file reached both ways is no conflict
JUMP_DIR=../conflict run slotfix -o out.o in.s
# an empty JUMP_DIR means the current directory
JUMP_DIR= run slotfix -o out.o in.s
# expect stderr:
# expect stderr: slotfix: invalid symbol in './jump.vars', line 4
# expect stderr:
# expect: status 1
# expect stderr:
# expect stderr: slotfix: invalid symbol in './jump.vars', line 1
# expect stderr:
# expect: status 1
# expect stderr:
# expect stderr: slotfix: invalid type for symbol '_fn' (wrong file, or wrong type)
# expect stderr:
# expect: status 1
# expect stderr:
# expect stderr: slotfix: symbol '__GLOBAL_$I$init' should not appear in ./jump.funcs
# expect stderr:
# expect: status 1
# expect stderr:
# expect stderr: slotfix: invalid symbol in './jump.funcs', line 1
# expect stderr:
# expect: status 1
# expect: 255
# expect: status 0
# expect: libc.sa: ___libc_4_500, f, , herr.o, last, sequencing, done
# expect: status 0
# expect: 60000008 A _f
# expect: 60001000 A _errno
# expect: 60001004 A _h_errno
# expect: 6000100c A _last
# expect: libx.sa: ___libx_1_0, a, b, sequencing, done
# expect: status 0
# expect: 60001000 A _a
# expect: 60001004 A _b
# expect: shimforge v2.17
# expect: Reading configuration files from ./
# expect: Recording new library parameters.
# expect stderr:
# expect stderr: shimforge: invalid size for symbol '_a'
# expect stderr:
# expect: status 1
# expect: The JUMP_DIR environment variable points to kit/jump.vars, but there is
# expect: a file jump.vars in the current working directory.  These files are
# expect: not the same, and I have no way of telling
# expect: which file you really want me to use, so I will exit, and
# expect: once you have either changed JUMP_DIR or removed the file in
# expect: the current working directory you can try again.
# expect: status 1
# expect: status 0
# expect: status 0
