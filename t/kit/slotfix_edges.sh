# slotfix on one file holding every rewriting case: the rewritten assembly,
# the moved variable definitions and the log are compared with golden files,
# and the result is assembled for real.
. "$T_DIR/fixtures/common.sh"
cp "$FIX"/edges/edges.s "$FIX"/edges/jump.* .
rm -f jump.log.expected
JUMP_DIR=. JUMP_LIB=libedge run "$SLOTFIX" -k -o edges.o edges.s
golden edges/edges.out.s slotfix.tmp
golden edges/jump.log.expected jump.log
for f in _GVAR_00001.s _GVAR_00004.s _GCMN_00002.s _GCMN_00003.s _GCMN_00005.s; do
  golden edges/$f.expected $f
done
ls _G* | wc -l
# the slots are left to the stub library; the function keeps only its local name
nm edges.o | grep -E ' (U __GOT_|T _f|C _errno)'
# the moved files assemble on their own
for f in _G*.s; do as --32 -o "${f%.s}.o" "$f" || echo "$f does not assemble"; done
nm _GVAR_00004.o
# expect: status 0
# expect: edges/edges.out.s ok
# expect: edges/jump.log.expected ok
# expect: edges/_GVAR_00001.s.expected ok
# expect: edges/_GVAR_00004.s.expected ok
# expect: edges/_GCMN_00002.s.expected ok
# expect: edges/_GCMN_00003.s.expected ok
# expect: edges/_GCMN_00005.s.expected ok
# expect: 5
# expect:          U __GOT__count
# expect:          U __GOT__errno
# expect:          U __GOT__fptr
# expect:          U __GOT__imp
# expect:          U __GOT__tab
# expect: 00000000 C _errno
# expect: 00000000 T _f__LOCAL__
# expect:          U ___STV__00004__00000
# expect:          U ___STV__00004__00001
# expect:          U _nosuch
# expect: 00000000 T _ptrs
