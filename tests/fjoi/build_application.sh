#!/bin/bash
# Installs the build into a temporary root and compiles and links an application against the
# installed class-library headers through the library's pkg-config file, as an application would.
#   usage: build_application.sh BUILD_DIR SOURCE INSTALL_ROOT PACKAGE
set -euo pipefail
build=$1 source=$2 root=$3 package=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
DESTDIR="$tmp" cmake --install "$build" >/dev/null
export PKG_CONFIG_PATH="$tmp$root/lib/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$tmp"
c++ -std=c++20 -Wall -Werror "$source" -o "$tmp/application" $(pkg-config --cflags --libs "$package")
test -x "$tmp/application"
