#!/bin/bash
# Installs what the build and the tests need on Debian 12 (as root), and only what is missing.
set -euo pipefail
pkgs=(cmake ninja-build g++ g++-mingw-w64-i686-posix wine wine32:i386 xvfb googletest
      clang libclang-rt-14-dev libbenchmark-dev sox locales midicsv)
need=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "setup: missing packages (${need[*]}); run this script as root to install them" >&2
    exit 1
  fi
  echo "setup: installing ${need[*]}"
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi
# The Shift-JIS window tests run wine in the Japanese locale, which needs the host's locale.
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf-\?8'; then
  if [ "$(id -u)" != 0 ]; then
    echo "setup: the ja_JP.UTF-8 locale is missing; run this script as root to make it" >&2
    exit 1
  fi
  echo "setup: making the ja_JP.UTF-8 locale"
  localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi
