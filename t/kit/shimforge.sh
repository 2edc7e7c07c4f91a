# shimforge builds the stub libraries of a small library: every symbol is
# absolute at its described address, and the main member names the image.
. "$T_DIR/fixtures/common.sh"
export JUMP_DIR=.
fresh g
cp "$FIX"/libfoo/jump.* .
run shimforge -l /usr/lib/libfoo -v 4.5 -a 0x60000000 -g 0x1000 libfoo libbar
nm libfoo.sa > libfoo.nm; golden libfoo/libfoo.nm libfoo.nm
nm libbar.sa > libbar.nm; golden libfoo/libbar.nm libbar.nm
ar t libfoo.sa | tr '\n' ' '; echo
ls | grep -v '\.nm$'
ar p libfoo.sa __libfoo.o > main.o
strings -a main.o | grep -e libfoo.so -e 'DLL Jump'
# the record: LCSHR01, LCSHR02, the load address, major << 16 | combined minor
objdump -s -j .data main.o | grep '^ 00'

# without -g: no slot symbols and no conflict list
fresh nog
cp "$FIX"/libfoo/jump.* .
shimforge -l /usr/lib/libfoo -v 4.5.26 -a 0x60000000 libfoo > /dev/null
echo "status $?"
nm libfoo.sa | grep -c -e ' __PLT__' -e ' __GOT__' -e CONFLICT
nm libfoo.sa | grep -e ' _foo' -e ' _errno' -e ' _count' -e 'a __' -e ' D ___' | sort -u
ar p libfoo.sa __libfoo.o | strings -a | grep 'DLL Jump'

# a separate data address: C and D packed there, K beside the code
fresh data
cp "$FIX"/libfoo/jump.* .
shimforge -l /usr/lib/libfoo -v 1.0 -a 0x60000000 -j 0x2000 -g 0x1000 -d 0x61000000 libfoo > /dev/null
echo "status $?"
nm libfoo.sa | grep -e ' A _[a-z]' -e ' A __GOT__errno' -e '__LAST' | sort -u
# expect: shimforge v2.17
# expect: Reading configuration files from ./
# expect: Recording new library parameters.
# expect: Automatically adding ___need_me as an undefined symbol to the
# expect:  stub libraries.
# expect: libfoo.sa: ___libfoo_4_500, alpha, beta, foo, shared, errno, konst, table, _count, sequencing, done
# expect: libbar.sa: ___libfoo_4_500, shared, table, sequencing, done
# expect: status 0
# expect: libfoo/libfoo.nm ok
# expect: libfoo/libbar.nm ok
# expect: __libfoo.o __T00001.o __T00002.o __T00003.o __T00004.o __D00001.o __K00003.o __D00005.o __C00002.o 
# expect: jump.funcs
# expect: jump.params
# expect: jump.undefs
# expect: jump.vars
# expect: libbar.sa
# expect: libfoo.sa
# expect: /usr/lib/libfoo.so.4
# expect: DLL Jump 4.5
# expect:  0000 00000000 15000000 00000060 f4010400  ...........`....
# expect:  0010 00100060                             ...`            
# expect: status 0
# expect: 0
# expect: 00000000 D ___libfoo_4_526
# expect: 00000000 a __GOT_SIZE
# expect: 00001000 a __PLT_SIZE
# expect: 60000018 A _foo
# expect: 60001000 A _errno
# expect: 60001004 A _count
# expect: 60001024 a __LAST_DATA_ADDRESS
# expect: DLL Jump 4.5pl26
# expect: status 0
# expect: 60000008 A _alpha
# expect: 60000010 A _beta
# expect: 60000018 A _foo
# expect: 60000020 A _shared
# expect: 60000038 A _gamma
# expect: 60002014 A _konst
# expect: 60fff008 A __GOT__errno
# expect: 61000000 A _errno
# expect: 61000004 A _count
# expect: 61000018 A _table
# expect: 61000020 a __LAST_DATA_ADDRESS
