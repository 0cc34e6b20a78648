#!/usr/bin/env bash
# Installs what the build and the tests need on Debian, as root. Does nothing
# when everything is present; elsewhere prints what to install and stops.
set -eu
[ $# -eq 0 ] || { echo "usage: deps.sh (no arguments; run as root to install)" >&2; exit 2; }
# The list is tools/deps.list (groups of packages, one a line).
list=$(dirname "$0")/deps.list
packages=($(sed -n 's/^[a-z]\+: //p' "$list"))
[ ${#packages[@]} -gt 0 ] || { echo "deps: no packages in $list" >&2; exit 1; }
packages+=(${DEPS_EXTRA:-})  # a target's own prerequisites (make bench-install: nsis)
commands=(cmake make g++ clang++ i686-w64-mingw32-g++-posix i686-w64-mingw32-windres
          wine wineserver Xvfb xauth convert import python3 osslsigncode openssl)

missing=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
if command -v dpkg-query >/dev/null 2>&1; then
  for p in "${packages[@]}"; do have_pkg "$p" || missing+=("$p"); done
else
  for c in "${commands[@]}"; do command -v "$c" >/dev/null 2>&1 || missing+=("$c"); done
fi
[ ${#missing[@]} -eq 0 ] && exit 0

if [ ! -f /etc/debian_version ] || ! command -v apt-get >/dev/null 2>&1; then
  echo "deps: this is not a Debian system; install these yourself: ${missing[*]}" >&2
  echo "      (a 32-bit mingw-w64 g++ with posix threads, Wine with 32-bit support, Xvfb, ImageMagick, GoogleTest sources, Google Benchmark, zlib, liblzma, clang with libFuzzer, stb)" >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "deps: missing packages, and installing them needs root:" >&2
  echo "      sudo dpkg --add-architecture i386 && sudo apt-get update && sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "deps: installing ${missing[*]}"
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
