#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the build needs that are missing, and only those:
# as root directly, otherwise through sudo. When it can do neither it says
# exactly what to install.
set -euo pipefail

# scripts/setup.sh [SET]: one set of packages for each of the Makefile's
# commands.
#
# demo (make demo): what building grindhmi and its data needs: the compiler,
# CMake and Ninja, and the libraries the programs link (SDL2, libpng, zlib and libdeflate, libcap,
# libmosquitto, cpp-httplib with OpenSSL, nlohmann-json, libseccomp for the
# network side, zstd and SQLite for the history); python3 runs the build's
# layer check.
DEMO=(cmake ninja-build g++ make pkg-config libsdl2-dev libpng-dev zlib1g-dev libdeflate-dev libcap-dev libmosquitto-dev
      nlohmann-json3-dev libcpp-httplib-dev libssl-dev libseccomp-dev libzstd-dev libsqlite3-dev python3)
# check (make check, the default): the demo's set and what the tests and
# benchmarks need: GoogleTest and Google Benchmark, clang with its sanitizer
# and libFuzzer runtimes in libclang-rt-dev (clang only recommends it, and
# recommends are not installed), the mosquitto broker and its clients,
# Chromium for the remote view's browser test and wrk for its load
# benchmark (bench/net_isolation.py); groff-base checks the manual
# pages; dpkg-dev, file and lintian build and check the Debian package,
# systemd's systemd-analyze checks its unit and udev's udevadm its udev
# rule; prometheus scrapes /metrics in the plant test; reprepro and gnupg test
# scripts/make-repo.sh; xvfb and the X libraries (libx11-dev, libxext-dev,
# libxdamage-dev) let the glass test and the latency benchmark read the
# window's pixels on a real X server; libjs-dygraphs draws the remote view's
# history plot (the program serves it from its installed files).
CHECK=("${DEMO[@]}" clang libclang-rt-dev libgtest-dev libgmock-dev libbenchmark-dev groff-base
       dpkg-dev file lintian systemd udev prometheus mosquitto mosquitto-clients chromium wrk reprepro gnupg
       xvfb libx11-dev libxext-dev libxdamage-dev libjs-dygraphs)
# repo (make repo): reprepro builds the apt repository, gnupg signs it.
REPO=(reprepro gnupg dpkg-dev)
# release (make check-release): building another Debian release's root file
# system and checking the tree in it: mmdebstrap with the archive's keys,
# unshare and mount for the namespaces, ip for their loopback device, git to
# list the tree's files.
RELEASE=(mmdebstrap gpg debian-archive-keyring mount util-linux iproute2 git tar python3)
# kiosk (make kiosk-test): QEMU, mmdebstrap (with gpg for the archive's keys)
# and mkfs.ext4 to build and boot a small Debian system, python3 to drive it,
# and the repository's set: the guest installs the package from one; the
# release set's iproute2 and git build the previous version for the other
# release in its root file system; openssl makes the remote view's test
# certificate and wrk floods it.
KIOSK=(qemu-system-x86 mmdebstrap gpg debian-archive-keyring e2fsprogs mount util-linux python3 iproute2 git
       openssl wrk "${REPO[@]}")

# `scripts/setup.sh --list [SET]` prints the set, one package a line, and
# installs nothing.
list=
if [ "${1:-}" = --list ]; then
  list=1
  shift
fi

case "${1:-check}" in
  demo) PKGS=("${DEMO[@]}") ;;
  check) PKGS=("${CHECK[@]}") ;;
  repo) PKGS=("${REPO[@]}") ;;
  kiosk) PKGS=("${KIOSK[@]}") ;;
  release) PKGS=("${RELEASE[@]}") ;;
  *) echo "usage: $0 [--list] [demo|check|repo|kiosk|release]" >&2; exit 2 ;;
esac
if [ -n "$list" ]; then
  printf '%s\n' "${PKGS[@]}"
  exit 0
fi

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "setup: this is not a Debian system; install the equivalents of: ${PKGS[*]}" >&2
  exit 0
fi

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: missing Debian packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  SUDO=(sudo -n)
elif command -v sudo >/dev/null 2>&1 && [ -t 0 ]; then
  SUDO=(sudo) # asks for the password on the terminal
else
  echo "setup: cannot install them: not root and no usable sudo. Please run as root:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if ! "${SUDO[@]}" apt-get update || \
   ! "${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
  echo "setup: installing failed. Please install by hand:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
