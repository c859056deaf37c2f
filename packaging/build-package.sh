#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package: packaging/build-package.sh PKG_BUILD_DIR OUT_DIR [CMAKE_FLAG...]
#
# A build of its own in PKG_BUILD_DIR, installed to /usr, without the tests
# and benchmarks (so neither GoogleTest nor Google Benchmark is needed), with
# Debian's hardening flags; the package grindhmi_VERSION_ARCH.deb and its
# debug symbols grindhmi-dbgsym_VERSION_ARCH.ddeb land in OUT_DIR.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 PKG_BUILD_DIR OUT_DIR [CMAKE_FLAG...]" >&2; exit 2; }
build=$1 out=$2
shift 2
cd "$(dirname "$0")/.."

for tool in dpkg-buildflags dpkg-shlibdeps dpkg-deb objcopy; do
  command -v "$tool" >/dev/null || { echo "build-package: $tool is missing (dpkg-dev, binutils)" >&2; exit 1; }
done

# The flags Debian builds its own packages with, every hardening feature on.
# CMake reads CFLAGS, CXXFLAGS and LDFLAGS from the environment when it
# configures a new build directory, but not CPPFLAGS.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
export CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS"
rm -f "$build/CMakeCache.txt" # the flags apply to a new configuration only

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
      -DGRIND_TESTS=OFF -DGRIND_FUZZ=OFF -DGRIND_SANITIZE=OFF "$@"
cmake --build "$build"
rm -f "$build"/grindhmi_*.deb "$build"/grindhmi-dbgsym_*.ddeb
(cd "$build" && cpack -G DEB)
mkdir -p "$out"
rm -f "$out"/grindhmi_*.deb "$out"/grindhmi-dbgsym_*.ddeb
for f in "$build"/grindhmi_*.deb "$build"/grindhmi-dbgsym_*.ddeb; do
  [ "$(cd "$(dirname "$f")" && pwd)" = "$(cd "$out" && pwd)" ] || mv -f "$f" "$out/"
done
ls "$out"/grindhmi_*.deb
