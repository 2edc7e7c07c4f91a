#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR below the build tree, with an
# install-time prefix other than the configured one, and checks:
#  - the programs and modules land at the compiled-in paths, everything
#    else (header, libzarn.a, zarn.pc, man pages, kit) below the prefix, and
#    nothing anywhere else; `zarn` is set-user-id;
#  - nothing of DESTDIR or the prefix is compiled in: @INC and the hand-over
#    folder are the configured ones;
#  - zarn.pc, read through PKG_CONFIG_SYSROOT_DIR, points into the tree, and
#    the installed header compiles alone, as C and as C++;
#  - examples/embed and examples/extension build from the tree with
#    pkg-config and cc and print what they should: FNV-1a values are the
#    published test vectors, buckets are computed here independently;
#  - an embedding program linked as zarn.pc says loads the extension.
# Everything is written below BUILD/tests/install; the set-user-id bit is
# taken off again once checked.
# usage: install.sh CONFIG   (written by tests/install/tests.cmake)
set -euo pipefail
. "$1"

PREFIX=/opt/zarn-install-check
here=$BUILD/tests/install
root=$here/root
work=$here/work
rm -rf "$root" "$work"
mkdir -p "$work"
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR ZARNLIB ZARN5LIB

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# expect WHAT WANTED GOT
expect() {
  [ "$2" == "$3" ] || fail "$1: wanted [$2], got [$3]"
}

DESTDIR=$root "$CMAKE" --install "$BUILD" --prefix "$PREFIX" > "$work/install.log"

# ---- where everything went ----
bin=$root$BIN_DIR
lib=$root$LIB_DIR
top=$root$PREFIX
[ -x "$bin/zarn5.003" ] || fail "no $BIN_DIR/zarn5.003"
[ -x "$bin/zarn" ] || fail "no $BIN_DIR/zarn"
[ -u "$bin/zarn" ] || fail "$BIN_DIR/zarn is not set-user-id"
chmod u-s "$bin/zarn"
for kit in slotfix recollate stubpeek pullglobs pullcalls shimforge verify; do
  [ -x "$top/bin/$kit" ] || fail "no $PREFIX/bin/$kit"
done
[ -f "$top/$LIBDIR/libzarn.a" ] || fail "no $PREFIX/$LIBDIR/libzarn.a"
pcdir=$top/$LIBDIR/pkgconfig
[ -f "$pcdir/zarn.pc" ] || fail "no $PREFIX/$LIBDIR/pkgconfig/zarn.pc"
for page in "$SOURCE"/docs/man/*.[1-9]; do
  name=${page##*/}
  [ -f "$top/$MANDIR/man${name##*.}/$name" ] || fail "man page $name not installed"
done

# The modules of lib/ exactly, and the build's own Config_build.zu, at the
# @INC root; below the architecture folder only what the extensions bring.
{ (cd "$SOURCE/lib" && find . -name '*.zu' -o -name '*.zs'); echo ./Config_build.zu; } | sort > "$work/modules.want"
(cd "$lib" && find . -path ./i586-linux -prune -o -type f -print) | sort > "$work/modules.got"
diff "$work/modules.want" "$work/modules.got" > "$work/modules.diff" \
  || fail "modules at $LIB_DIR differ from lib/: $(cat "$work/modules.diff")"
objects=0
if [ -d "$lib/i586-linux" ]; then
  while read -r object; do
    objects=$((objects + 1))
    folder=${object%/*}
    name=${object##*/}
    [ "${folder##*/}.so" == "$name" ] || fail "extension $object is not named after its folder"
  done < <(cd "$lib/i586-linux/5.003" && find . -name '*.so')
fi
expect "shared objects of extensions" "$EXTENSIONS" "$objects"

# Every installed path is below one of the three roots.
while read -r path; do
  case "${path#"$root"}" in
    "$BIN_DIR"/* | "$LIB_DIR"/* | "$PREFIX"/*) ;;
    *) fail "installed outside the expected folders: ${path#"$root"}" ;;
  esac
done < <(find "$root" -mindepth 1 \( -type f -o -type l \))
# The manifest names the logical paths: each one was written below DESTDIR.
while read -r path; do
  [ -e "$root$path" ] || [ -L "$root$path" ] || fail "installed $path is not below DESTDIR"
done < "$BUILD/install_manifest.txt"
[ ! -e "$PREFIX" ] || fail "$PREFIX exists outside DESTDIR"

# ---- nothing of DESTDIR or the prefix is compiled in ----
for program in "$bin/zarn5.003" "$bin/zarn" "$top/$LIBDIR/libzarn.a"; do
  if grep -a -q -F -e "$root" -e "$PREFIX" "$program"; then
    fail "${program#"$root"} names the install tree"
  fi
done
strings -a "$bin/zarn" > "$work/zarn.strings"
grep -q -F -x "$BIN_DIR" "$work/zarn.strings" || fail "zarn lost its hand-over folder $BIN_DIR"
inc=$("$bin/zarn5.003" -e 'print join(":", @INC), "\n"')
case ":$inc:" in
  *":$LIB_DIR:"*) ;;
  *) fail "@INC of the installed zarn5.003 lacks $LIB_DIR: $inc" ;;
esac

# ---- zarn.pc and the header ----
export PKG_CONFIG_LIBDIR=$pcdir PKG_CONFIG_SYSROOT_DIR=$root
expect "pkg-config version" "$VERSION" "$(pkg-config --modversion zarn)"
cflags=$(pkg-config --cflags zarn)
libs=$(pkg-config --libs zarn)
case " $cflags " in
  *" -fexceptions "*) ;;
  *) fail "Cflags lack -fexceptions: $cflags" ;;
esac
case " $cflags " in
  *" -I$top/$INCLUDEDIR "*) ;;
  *) fail "Cflags lack the installed include folder: $cflags" ;;
esac
case " $libs " in
  *" -rdynamic "*"-Wl,--whole-archive -lzarn -Wl,--no-whole-archive "*"-ldl"*"-lcrypt"*) ;;
  *) fail "Libs do not link the whole archive, exported: $libs" ;;
esac
# The compiled-in folders, for extension writers (pkgconf puts the sysroot
# before them, pkg-config does not).
archdir=$(pkg-config --variable=zarnarchdir zarn)
archdir=${archdir#"$root"}
expect "zarn.pc's zarnlibdir" "$LIB_DIR" "$(pkg-config --variable=zarnlibdir zarn | sed "s|^$root||")"
case ":$inc:" in
  *":$archdir:"*) ;;
  *) fail "zarn.pc's zarnarchdir $archdir is not on @INC: $inc" ;;
esac

echo '#include <zarn/zarn.h>' > "$work/header.c"
cc -std=c11 -Wall -Wextra -Werror -fsyntax-only $cflags "$work/header.c" \
  || fail "the installed header does not compile as C"
c++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only -x c++ $cflags "$work/header.c" \
  || fail "the installed header does not compile as C++"
# Lists included only where present (__has_include) must not go missing:
# the installed header declares what the source tree's does.
cc -E -P $cflags "$work/header.c" > "$work/header.installed"
cc -E -P -I"$SOURCE/include" "$work/header.c" > "$work/header.source"
cmp -s "$work/header.source" "$work/header.installed" \
  || fail "the installed header declares other names than include/zarn/zarn.h"

# ---- the embedding example ----
cd "$work"
cc -std=c11 -Wall -Wextra -Werror $cflags -c "$SOURCE/examples/embed/embed.c"
cc -o embed embed.o $libs
c++ -o embed-cxx embed.o $libs   # the manual's link line
nm -D --defined-only embed > embed.exports
grep -q ' Zarn_newXS$' embed.exports || fail "embed does not export the interpreter's names"
# The installed modules first, so that nothing comes from the source tree.
export ZARN5LIB=$root$archdir:$lib
stats=$SOURCE/examples/embed/stats.zu
# table: call | status | standard output (lines joined by |) | standard error
while IFS='#' read -r call status out err; do
  if ./embed "$stats" $call > stdout 2> stderr; then got_status=0; else got_status=$?; fi
  expect "embed $call: status" "$status" "$got_status"
  expect "embed $call: output" "$out" "$(paste -sd '|' stdout)"
  expect "embed $call: errors" "${err//STATS/$stats}" "$(cat stderr)"
done <<'EOF'
mean 2 4 9#0#stats.zu ready|5#
mean 1 2#0#stats.zu ready|1.5#
minmax 5 -3 12 7#0#stats.zu ready|-3|12#
counts a b a c b a#0#stats.zu ready|a 3|b 2|c 1#
mean#1#stats.zu ready#embed: mean died: mean of nothing
nosuch#1#stats.zu ready#embed: STATS defines no subroutine nosuch
EOF
expect "embed linked with c++" "stats.zu ready|42" "$(./embed-cxx "$stats" mean 40 44 | paste -sd '|')"

# ---- the extension, installed where zarn.pc says ----
auto=$root$archdir/auto/Checksum/Fnv
mkdir -p "$auto" "$root$archdir/Checksum"
cc -std=c11 -Wall -Wextra -Werror $cflags -shared -fPIC -o "$auto/Fnv.so" \
  "$SOURCE/examples/extension/fnv.c"
cp "$SOURCE/examples/extension/Checksum/Fnv.zu" "$root$archdir/Checksum/"
nm -D --defined-only "$auto/Fnv.so" > fnv.exports
if grep -q ' Zarn_' fnv.exports; then
  fail "Fnv.so carries its own copy of the interpreter"
fi
run_fnv() { "$bin/zarn5.003" -e "use Checksum::Fnv qw(fnv1a bucket); $1" 2>&1; }
# table: code | output
while IFS='#' read -r code out; do
  expect "zarn5.003 -e '$code'" "$out" "$(run_fnv "$code")"
done <<EOF
print fnv1a(""), " ", fnv1a("a"), " ", fnv1a("foobar"), "\n"#811c9dc5 e40c292c bf9cf968
print join(" ", map { bucket("foobar", \$_) } 1, 7, 10, 1000), "\n"#0 $((0xbf9cf968 % 7)) $((0xbf9cf968 % 10)) $((0xbf9cf968 % 1000))
print bucket("a", 2**31 - 1), "\n"#$((0xe40c292c % (2 ** 31 - 1)))
eval { bucket("x", 0) }; print \$@#Checksum::Fnv::bucket: count must be positive, not 0 at -e line 1.
eval { fnv1a() }; print \$@#Usage: Checksum::Fnv::fnv1a(string) at -e line 1.
print \$INC{"DynaLoader.zu"}, "\n"#$lib/DynaLoader.zu
EOF
# A shared object of another version is refused.
mkdir -p old/Checksum
sed 's/^\$VERSION = .*/$VERSION = "0.90";/' "$root$archdir/Checksum/Fnv.zu" > old/Checksum/Fnv.zu
case "$(ZARN5LIB=$work/old:$ZARN5LIB run_fnv 'print "loaded\n"')" in
  "Checksum::Fnv object version 1.00 does not match Checksum/Fnv.zu version 0.90"*) ;;
  *) fail "a version mismatch is not refused" ;;
esac

# The embedding program loads the extension: pkg-config's link line
# exported what Fnv.so needs.
printf '%s\n' 'use Checksum::Fnv qw(fnv1a);' 'sub digest { map { fnv1a($_) } @_ }' > digest.zu
expect "embed loading the extension" "811c9dc5|bf9cf968" "$(./embed digest.zu digest '' foobar 2>&1 | paste -sd '|')"

if [ "$failures" -ne 0 ]; then
  echo "install: $failures failed"
  exit 1
fi
echo "install: ok"
