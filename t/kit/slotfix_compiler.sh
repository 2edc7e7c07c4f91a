# slotfix on real compiler output: a small C library compiled by gcc for
# i386 with a.out-style names (checked in as libdemo.s), rewritten,
# compared with golden files and assembled; then the same library compiled
# afresh by this machine's compiler.
. "$T_DIR/fixtures/common.sh"
export JUMP_DIR=. JUMP_LIB=libdemo
fresh real
cp "$FIX"/real/libdemo.s "$FIX"/real/jump.vars "$FIX"/real/jump.funcs .
run slotfix -k -o libdemo.o libdemo.s
golden real/libdemo.out.s slotfix.tmp
golden real/jump.log.expected jump.log
for f in _GCMN_00001.s _GCMN_00002.s _GVAR_00003.s _GVAR_00004.s; do golden real/$f.expected $f; done
nm libdemo.o | grep -e ' T ' -e ' U '
# every moved definition assembles, and the static it names is reachable
for f in _G*.s; do as --32 -o "${f%.s}.o" "$f"; done
nm _GVAR_00004.o | grep STV
nm libdemo.o | grep STV

fresh live
cp "$FIX"/real/libdemo.c "$FIX"/real/jump.vars "$FIX"/real/jump.funcs .
gcc -m32 -S -O1 -fleading-underscore -fno-pic -fcommon -fno-asynchronous-unwind-tables \
  -fno-stack-protector -o libdemo.s libdemo.c
run slotfix -o libdemo.o libdemo.s
nm libdemo.o | grep -c -e 'U __GOT__counter' -e 'U __GOT__table' -e 'U __GOT__errcode'
nm libdemo.o | grep -c __LOCAL__
# expect: status 0
# expect: real/libdemo.out.s ok
# expect: real/jump.log.expected ok
# expect: real/_GCMN_00001.s.expected ok
# expect: real/_GCMN_00002.s.expected ok
# expect: real/_GVAR_00003.s.expected ok
# expect: real/_GVAR_00004.s.expected ok
# expect:          U __GOT__counter
# expect:          U __GOT__errcode
# expect:          U __GOT__table
# expect: 00000000 T _bump__LOCAL__
# expect: 00000028 T _get_err__LOCAL__
# expect:          U _report
# expect: 00000039 T _tell
# expect: 00000033 T _where__LOCAL__
# expect:          U ___STV__00004__00000
# expect: 00000000 D ___STV__00004__00000
# expect: status 0
# expect: 3
# expect: 3
