#!/bin/bash
# What "cmake --install" puts where: sonames and run paths, modules under their bare names,
# the versioned pkg-config and CMake files, the queue-manager stand-in only as its own
# component, the default uyl.ini only where none exists, and a refused --prefix.
#   usage: install_layout.sh BUILD_DIR INSTALL_ROOT DATA_ROOT ADMIN_GROUP
set -euo pipefail
build=$1 root=$2 data_root=$3 group=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
check() {   # description, command...
  local what=$1
  shift
  if ! "$@" >/dev/null 2>&1; then echo "FAILED: $what"; failures=$((failures + 1)); fi
}
dynamic() { readelf -d "$1" | sed -n "s/.*($2).*\[\(.*\)\]/\1/p"; }

stage=$tmp/client
DESTDIR="$stage" cmake --install "$build" >"$tmp/install.log" 2>&1
lib=$stage$root/lib
for name in xkmcs xkic xkicb; do
  check "lib$name.so.1 is its soname" test "$(dynamic "$lib/lib$name.so" SONAME)" = "lib$name.so.1"
  check "lib$name.so has the run path \$ORIGIN" test "$(dynamic "$lib/lib$name.so" RUNPATH)" = '$ORIGIN'
  check "lib$name.so is the development link to lib$name.so.1" \
    test "$(readlink -f "$lib/lib$name.so")" = "$(readlink -f "$lib/lib$name.so.1")"
done
for module in vdxcctca vdxcltca; do
  check "$module keeps its bare name" test -f "$lib/$module"
  check "$module has no soname" test -z "$(dynamic "$lib/$module" SONAME)"
done
version=$(sed -n 's/^Version: //p' "$lib/pkgconfig/xkic.pc")
check "xkic.pc has a version" test -n "$version"
check "xkicb.pc has the same version" grep -qx "Version: $version" "$lib/pkgconfig/xkicb.pc"
check "the CMake package has a version file" grep -q "$version" "$lib/cmake/Xkic/XkicConfigVersion.cmake"
check "a client install holds no stand-in daemon" test ! -e "$stage$root/bin/xkqmd"
check "a client install holds no server library" test ! -e "$lib/libxkm.so"
check "a default uyl.ini is installed" grep -q "DefaultPrefix=$data_root" "$stage$data_root/uyl.ini"
if getent group "$group" >/dev/null; then
  for d in "$stage$data_root" "$stage$data_root/errors" "$stage$data_root/trace"; do
    check "$d belongs to $group" test "$(stat -c %G "$d")" = "$group"
    check "$d is set-group-id" test -g "$d"
    check "$d is not world-writable" test -z "$(find "$d" -maxdepth 0 -perm -o+w)"
  done
else
  check "a missing group $group is named" grep -q "administration group $group does not exist" "$tmp/install.log"
fi

echo "kept: an ini file of its own" > "$stage$data_root/uyl.ini"
DESTDIR="$stage" cmake --install "$build" >/dev/null 2>&1
check "an existing uyl.ini is kept" grep -q "kept" "$stage$data_root/uyl.ini"

DESTDIR="$tmp/qmgr" cmake --install "$build" --component qmgr >/dev/null 2>&1
check "the qmgr component holds the daemon" test -x "$tmp/qmgr$root/bin/xkqmd"
check "the qmgr component holds no client library" test ! -e "$tmp/qmgr$root/lib/libxkic.so"

status=0
cmake --install "$build" --prefix "$tmp/elsewhere" >"$tmp/prefix.log" 2>&1 || status=$?
check "--prefix elsewhere is refused" test $status != 0
check "the refusal names the installation root" grep -q "installation root $root" "$tmp/prefix.log"
check "nothing is installed elsewhere" test ! -e "$tmp/elsewhere"
status=0
cmake --install "$build" --component qmgr --prefix "$tmp/elsewhere" >/dev/null 2>&1 || status=$?
check "--prefix elsewhere is refused for a component too" test $status != 0

[ $failures = 0 ]
