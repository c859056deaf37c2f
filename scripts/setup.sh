#!/usr/bin/env bash
# Installs the Debian packages the build needs that are missing (only those).
set -euo pipefail
PKGS=(cmake ninja-build g++ clang make pkg-config libsdl2-dev libpng-dev
      libgtest-dev libgmock-dev libbenchmark-dev)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then SUDO=(); 
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then SUDO=(sudo -n);
elif command -v sudo >/dev/null && [ -t 0 ]; then SUDO=(sudo);
else
  echo "setup: cannot install packages (not root, no sudo). Please run:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update
"${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
