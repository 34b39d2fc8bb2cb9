#!/bin/bash
# Installs what the build and the tests need on Debian 12 (as root), and only what is missing.
set -euo pipefail
pkgs=(cmake ninja-build g++ g++-mingw-w64-i686-posix wine wine32:i386 xvfb googletest
      clang libclang-rt-14-dev libbenchmark-dev sox)
need=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" != 0 ]; then
  echo "setup: missing packages (${need[*]}); run this script as root to install them" >&2
  exit 1
fi
echo "setup: installing ${need[*]}"
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
