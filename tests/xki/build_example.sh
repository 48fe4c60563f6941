#!/bin/bash
# Installs the build into a temporary root and compiles the example program against the
# installed headers and pkg-config file, as an application would.
#   usage: build_example.sh BUILD_DIR SOURCE_DIR INSTALL_ROOT
set -euo pipefail
build=$1 source=$2 root=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
DESTDIR="$tmp" cmake --install "$build" >/dev/null
export PKG_CONFIG_PATH="$tmp$root/lib/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$tmp"
cc -std=c11 -Wall -Werror "$source/examples/put_get.c" -o "$tmp/put_get" \
   $(pkg-config --cflags --libs xkic)
test -x "$tmp/put_get"
