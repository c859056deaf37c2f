#!/usr/bin/env bash
# Installs the Debian packages the build needs that are missing, and only those:
# as root directly, otherwise through sudo. When it can do neither it says
# exactly what to install.
set -euo pipefail

# libclang-rt-dev holds clang's sanitizer and libFuzzer runtimes (make check's
# second build); clang only recommends it, and recommends are not installed.
# groff-base checks the manual pages; dpkg-dev, file and lintian build and
# check the Debian package, systemd's systemd-analyze checks its unit.
# xvfb and the X libraries (libx11-dev, libxext-dev, libxdamage-dev) let the
# glass test and the latency benchmark read the window's pixels on a real X
# server.
PKGS=(cmake ninja-build g++ clang libclang-rt-dev make pkg-config libsdl2-dev libpng-dev
      libgtest-dev libgmock-dev libbenchmark-dev libcap-dev groff-base
      dpkg-dev file lintian systemd mosquitto mosquitto-clients libmosquitto-dev nlohmann-json3-dev
      libcpp-httplib-dev libssl-dev libseccomp-dev python3 chromium wrk
      libzstd-dev libsqlite3-dev prometheus)

# `scripts/setup.sh kiosk` (make kiosk-test) adds what the kiosk test needs:
# QEMU, mmdebstrap (with gpg for the archive's keys) and mkfs.ext4 to build
# and boot a small Debian 12 system, python3 to drive it.
if [ "${1:-}" = kiosk ]; then
  PKGS=(qemu-system-x86 mmdebstrap gpg debian-archive-keyring e2fsprogs mount util-linux python3)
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
