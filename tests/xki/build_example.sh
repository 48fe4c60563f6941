#!/bin/bash
# Installs the build into a staging root (DESTDIR), builds the example program against the
# installed tree as an application would (with pkg-config and with the CMake package, linked
# --as-needed), and runs each build with the staged tree at the installation root. No queue
# manager listens on the port XKSERVER names, so each run must start, report the failing
# connect and end with 1.
# In a sanitizer build the example is built with the same sanitizers, as the libraries need.
#   usage: build_example.sh BUILD_DIR SOURCE_DIR INSTALL_ROOT DATA_ROOT [SANITIZE]
set -euo pipefail
build=$1 source=$2 root=$3 data_root=$4 sanitize=${5:-OFF}
flags=()
case $sanitize in ON | on | 1 | TRUE | true) flags=(-fsanitize=address,undefined) ;; esac
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
stage=$tmp/staging
DESTDIR="$stage" cmake --install "$build" >/dev/null 2>"$tmp/install.log" ||
  { cat "$tmp/install.log"; exit 1; }
test -f "$stage$data_root/uyl.ini" || { echo "no default uyl.ini installed"; exit 1; }

export PKG_CONFIG_PATH="$stage$root/lib/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$stage"
test "$(pkg-config --modversion xkic)" = "$(pkg-config --modversion xkicb)"
cc -std=c11 -Wall -Werror "${flags[@]}" -Wl,--as-needed "$source/examples/put_get.c" -o "$tmp/put_get_pc" \
   $(pkg-config --cflags --libs xkic)

cmake -S "$source/tests/xki/example_project" -B "$tmp/cmake" -G Ninja \
  -DCMAKE_PREFIX_PATH="$stage$root" -DEXAMPLE_SOURCE="$source/examples/put_get.c" \
  -DCMAKE_C_FLAGS="${flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${flags[*]} -Wl,--as-needed" \
  -DCMAKE_BUILD_RPATH="$root/lib" \
  -DCMAKE_SKIP_BUILD_RPATH=OFF >/dev/null
cmake --build "$tmp/cmake" >/dev/null

# The launcher binds the staged installation root and copies its data root in.
ln -s "$stage$data_root" "$stage$root-data"
port=1   # a privileged port nothing here listens on
for program in "$tmp/put_get_pc" "$tmp/cmake/put_get"; do
  status=0
  XKSERVER="SYSTEM.DEF.SVRCONN/TCP/127.0.0.1($port)" \
    "$source/tools/test-env" "$stage$root" "$root" "$data_root" "$program" \
    >"$tmp/out" 2>&1 || status=$?
  cat "$tmp/out"
  if [ $status != 1 ] || ! grep -q '^XKCONN failed: reason [0-9]' "$tmp/out"; then
    echo "${program##*/} ended with $status:"
    cat "$tmp/out"
    exit 1
  fi
done
