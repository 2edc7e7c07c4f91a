# The install rules of docs/docs.cmake put every page in the folder of its
# section below the manual folder, and honour DESTDIR and the prefix.
SRC=${SRC:-$(cd "$(dirname "$0")/../.." && pwd)}
TMP=${TMP:-$(mktemp -d)}
mkdir -p "$TMP/p"
cat > "$TMP/p/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(pages NONE)
include($SRC/docs/docs.cmake)
CMAKE
cmake -S "$TMP/p" -B "$TMP/b" -DCMAKE_INSTALL_PREFIX=/opt/zarn -DCMAKE_INSTALL_LIBDIR=lib > "$TMP/cmake.log" 2>&1 \
  || { echo "configure failed"; cat "$TMP/cmake.log"; }
DESTDIR="$TMP/dest" cmake --install "$TMP/b" > "$TMP/install.log" 2>&1 || { echo "install failed"; cat "$TMP/install.log"; }
man="$TMP/dest/opt/zarn/share/man"
for page in "$SRC"/docs/man/*.[1-9]; do
  name=$(basename "$page")
  cmp -s "$page" "$man/man${name##*.}/$name" || echo "$name not installed in man${name##*.}"
done
# nothing else lands in the tree
find "$TMP/dest" -type f | wc -l | tr -d ' ' > "$TMP/count"
ls "$SRC"/docs/man/*.[1-9] | wc -l | tr -d ' ' | cmp -s - "$TMP/count" || echo "installed $(cat "$TMP/count") files"
for s in 1 3 5 7; do [ -d "$man/man$s" ] || echo "no man$s"; done
exit 0
