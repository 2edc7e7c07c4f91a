# verify's command line and failures; the a.out helpers themselves.
. "$T_DIR/fixtures/common.sh"
fresh c
run verify
run verify -j 4096 -l x.so x.sa
run verify -z
run verify x.sa
run verify -l x.so
run verify -l missing.so x.sa
printf '60000008 T _f\n60001000 D _v\n         U _ext\n00000010 a _local\n' | mkaout -e 0x60000000 -t 0x1000 -d 0x1000 img.so
run verify -l img.so missing.sa
# what mkaout wrote, read back
aoutnm img.so
# an image whose symbol table runs past its end
head -c 1100 img.so > cut.so
touch empty.sa
run verify -l cut.so empty.sa 2>&1 | grep -v '^system'
ls
# expect: verify v2.17 (experimental)
# expect stderr: usage: verify -l sharableimage stublib1 stublib2....
# expect: status 1
# expect: verify v2.17 (experimental)
# expect stderr:
# expect stderr: verify: invalid option '-j'
# expect: status 1
# expect: verify v2.17 (experimental)
# expect stderr:
# expect stderr: verify: invalid option '-z'
# expect: status 1
# expect: verify v2.17 (experimental)
# expect stderr:
# expect stderr: verify: no sharable library specified
# expect: status 1
# expect: verify v2.17 (experimental)
# expect stderr:
# expect stderr: verify: no stub libraries specified
# expect: status 1
# expect: verify v2.17 (experimental)
# expect stderr:
# expect stderr: verify: Unable to open missing.so
# expect stderr:
# expect: status 1
# expect: verify v2.17 (experimental)
# expect: Used address range 0x60000000-0x60002000 be aware ! must be unique !
# expect stderr:
# expect stderr: verify: Unable to open missing.sa
# expect stderr:
# expect: status 1
# expect: 60000008 T _f
# expect: 60001000 D _v
# expect:          U _ext
# expect: 00000010 a _local
# expect: verify v2.17 (experimental)
# expect: Used address range 0x60000000-0x60002000 be aware ! must be unique !
# expect: 
# expect: verify: Can't perform verification (unreadable symbol table)
# expect: status 1
# expect: cut.so
# expect: empty.sa
# expect: img.so
