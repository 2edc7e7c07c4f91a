# shimforge's options and their checks, each with its exact message.
. "$T_DIR/fixtures/common.sh"
export JUMP_DIR=.
fresh o
printf '00000000 T _f libo f\n' > jump.funcs
sf() { shimforge "$@" 2>&1 | grep -v -e '^shimforge v' -e '^Reading conf' -e '^Recording' -e '^$'; }
sf
sf -z -l /lib/libo -v 1.0 -a 0x60000000 libo
sf -v 1.0 -a 0x60000000 libo
sf -l /lib/libo -a 0x60000000 libo
sf -l /lib/libo -v 4 -a 0x60000000 libo
sf -l /lib/libo -v 4.5.100 -a 0x60000000 libo
sf -l /lib/libo -v 1.0 libo
sf -l /lib/libo -v 1.0 -a 0x60000800 libo
sf -l /lib/libo -v 1.0 -a 0x5ffff000 libo
sf -l /lib/libo -v 1.0 -a 0x60000000junk libo
sf -l /lib/libo -v 1.0 -a 0x60000000 -d 0x61000002 libo
sf -l /lib/libo -v 1.0 -a 0x60000000 -j 6000 libo
sf -l /lib/libo -v 1.0 -a 0x60000000 -j 0 libo
sf -l /lib/libo -v 1.0 -a 0x60000000 -g 6000 libo
sf -l /lib/libo -v 1.0 -a 0x60000000
u=""; for i in $(seq 17); do u="$u -u _u$i"; done
sf -l /lib/libo -v 1.0 -a 0x60000000 $u libo
# accepted sizes
rm -f jump.params
sf -l /lib/libo -v 1.0 -a 0x60000000 -j 100 -g 8192 -u _u1 -u _u2 libo
nm libo.sa | grep ' U _u'
# expect: usage: shimforge -l image -v version -a address -j jumpsize stublibs ...
# expect: shimforge: invalid option '-z'
# expect: shimforge: no image file specified
# expect: shimforge: no version number specified
# expect: shimforge: invalid version number '4'
# expect: shimforge: invalid version number '4.5.100'
# expect: shimforge: no load address specified
# expect: shimforge: invalid load address '0x60000800'
# expect: shimforge: invalid load address '0x5ffff000'
# expect: shimforge: invalid load address '0x60000000junk'
# expect: shimforge: invalid load address '0x61000002'
# expect: shimforge: invalid jump table size '6000'
# expect: shimforge: invalid jump table size '0'
# expect: shimforge: invalid GOT table size '6000'
# expect: shimforge: no stub libraries specified
# expect: shimforge: too many undefined symbols
# expect: libo.sa: ___libo_1_0, f, sequencing, done
# expect:          U _u1
# expect:          U _u2
