# verify compares the stubs' absolute symbols with the image's symbols.
# The image is an a.out file written by the test helper mkaout.
. "$T_DIR/fixtures/common.sh"
export JUMP_DIR=.
fresh v
cp "$FIX"/libfoo/jump.funcs "$FIX"/libfoo/jump.vars .
shimforge -l /usr/lib/libfoo -v 4.5 -a 0x60000000 -g 0x1000 -d 0x60009000 libfoo > /dev/null
# the image: text up to 0x60008000 (jump slots, constants, then the code),
# the offset table and the variables in the data after it
nm libfoo.sa | grep ' A ' | grep -v __PLT | sort -u | while read v t n; do
  if [ $((0x$v)) -lt $((0x60008000)) ]; then echo "$v T $n"; else echo "$v D $n"; fi
done > image.syms
cat >> image.syms <<'SYMS'
60000000 A _abs
60002000 T _alpha__LOCAL__
60002010 t _helper
60008000 D _GLOBAL_OFFSET_TABLE_
6000a000 D ___STV__00001__00000
6000b000 D _zzz_after
         U _printf
SYMS
mkaout -e 0x60000000 -t 0x8000 -d 0x3000 -b 0x100 libfoo.so < image.syms
run verify -l libfoo.so libfoo.sa
ls
# one address differs
sed 's/^60000010 T _beta$/60000014 T _beta/' image.syms | mkaout -e 0x60000000 -t 0x8000 -d 0x3000 bad.so
run verify -l bad.so libfoo.sa
cat verify.out
# a QMAGIC image counts its header in the text
rm verify.out
mkaout -q -e 0x60000000 -t 0x8020 -d 0x3000 q.so < image.syms
run verify -l q.so libfoo.sa | tail -2
# stripped
fresh s
mkaout -s -e 0x60000000 -t 0x1000 -d 0x1000 s.so < /dev/null
touch x.sa
run verify -l s.so x.sa
ls
# expect: verify v2.17 (experimental)
# expect: Used address range 0x60000000-0x6000b100 be aware ! must be unique !
# expect: The stub library and the sharable libraries have identical symbols
# expect: status 0
# expect: image.syms
# expect: jump.funcs
# expect: jump.params
# expect: jump.vars
# expect: libfoo.sa
# expect: libfoo.so
# expect: verify.out
# expect: verify v2.17 (experimental)
# expect: Used address range 0x60000000-0x6000b000 be aware ! must be unique !
# expect: Caution: stub library and sharable libraries have differences
# expect: See file verify.out for list of diffs
# expect: status 0
# expect: diff verify.stub verify.shimg
# expect: 2c2
# expect: < 60000010 A _beta
# expect: ---
# expect: > 60000014 A _beta
# expect: The stub library and the sharable libraries have identical symbols
# expect: status 0
# expect: verify v2.17 (experimental)
# expect: Used address range 0x60000000-0x60002000 be aware ! must be unique !
# expect: The sharable image has been stripped - it is no longer possible
# expect: to verify the stubs and the image
# expect: status 1
# expect: s.so
# expect: x.sa
