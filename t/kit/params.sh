# jump.params: the first run records the parameters, a changed one is
# refused without -f, and -f records the new ones.
. "$T_DIR/fixtures/common.sh"
export JUMP_DIR=.
fresh p
printf '00000000 T _f libp f\n' > jump.funcs
sf() { shimforge "$@" libp > out; echo "status $?"; grep -v -e '^shimforge v' -e '^Reading conf' -e '^libp.sa' out; }
sf -l /lib/libp -v 1.2 -a 0x60000000 -g 0x1000
cat jump.params
sf -l /lib/libp -v 1.2 -a 0x60000000 -g 0x1000
sf -l /lib/libq -v 1.3.4 -a 0x60010000 -j 8192 -g 0x2000 -d 0x61000000
cat jump.params
sf -f -l /lib/libq -v 1.3.4 -a 0x60010000 -j 8192 -g 0x2000 -d 0x61000000
cat jump.params
# a version written with two numbers has patch 0
printf 'Name=/lib/libq\nVersion=1.2\n' > jump.params
sf -l /lib/libq -v 1.2.0 -a 0x60000000
sf -l /lib/libq -v 1.2.1 -a 0x60000000
fresh dir
mkdir jump.params
shimforge -l /lib/libp -v 1.0 -a 0x60000000 libp
echo "status $?"
# expect: status 0
# expect: Recording new library parameters.
# expect: Name=/lib/libp
# expect: Text=0x60000000
# expect: Data=0x00000000
# expect: Jump=0x00001000
# expect: GOT=0x00001000
# expect: Version=1.2.0
# expect: status 0
# expect: status 1
# expect: Warning: library name changed from /lib/libp to /lib/libq
# expect: Warning: library text offset has changed from 0x60000000 to 0x60010000
# expect: Warning: library data offset has changed from 0x00000000 to 0x61000000
# expect: Warning: library jumptable size has changed from 0x00001000 to 0x00002000
# expect: Warning: library GOT size has changed from 0x00001000 to 0x00002000
# expect: Warning: library version number has changed from 1.200 to 1.304
# expect: Use -f switch to force this program to record the new parameters
# expect: as the correct ones.
# expect: Name=/lib/libp
# expect: Text=0x60000000
# expect: Data=0x00000000
# expect: Jump=0x00001000
# expect: GOT=0x00001000
# expect: Version=1.2.0
# expect: status 0
# expect: Warning: library name changed from /lib/libp to /lib/libq
# expect: Warning: library text offset has changed from 0x60000000 to 0x60010000
# expect: Warning: library data offset has changed from 0x00000000 to 0x61000000
# expect: Warning: library jumptable size has changed from 0x00001000 to 0x00002000
# expect: Warning: library GOT size has changed from 0x00001000 to 0x00002000
# expect: Warning: library version number has changed from 1.200 to 1.304
# expect: Recording new library parameters.
# expect: Name=/lib/libq
# expect: Text=0x60010000
# expect: Data=0x61000000
# expect: Jump=0x00002000
# expect: GOT=0x00002000
# expect: Version=1.3.4
# expect: status 0
# expect: status 1
# expect: Warning: library version number has changed from 1.200 to 1.201
# expect: Use -f switch to force this program to record the new parameters
# expect: as the correct ones.
# expect: shimforge v2.17
# expect: Reading configuration files from ./
# expect stderr:
# expect stderr: shimforge: Can't record new params in ./jump.params (Is a directory)
# expect: status 1
