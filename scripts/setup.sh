#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing.
# Quiet and quick when everything is already there.
set -euo pipefail
PKGS=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  liblua5.1-0-dev lua5.1 lua-socket-dev liblua5.3-dev
  zlib1g-dev libfreetype-dev libbrotli-dev uuid-dev libhwy-dev binutils
  python3 python3-numpy python3-scipy python3-mido python3-pil python3-freetype python3-fonttools locales
  juce-modules-source libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
  libxtst-dev libpng-dev libjpeg-dev xvfb xauth
  fonts-dejavu-core lmodern xfonts-base
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The locale tests switch to a comma-decimal locale; compiled once here, it
# spares each test run compiling one of its own.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1 || echo "setup: could not compile the de_DE.UTF-8 locale (the locale tests compile their own)"
fi
