#!/usr/bin/env bash
# install.sh [FOLDER]: sets up, builds the engine library and installs it
# with the product's scripts into FOLDER, a folder Linux VST 2.4 hosts scan
# for plug-ins. By default /usr/local/lib/vst when run as root (the usual
# system folder of Linux VST hosts; Ardour's default path holds it), else
# ~/.vst (the usual user folder; Ardour 7 scans no user folder unless it is
# added to its path). Nothing is written outside FOLDER.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then folder=/usr/local/lib/vst; else folder="$HOME/.vst"; fi
folder="${1:-$folder}"
bash scripts/setup.sh
bash scripts/build.sh release zelphar2_shared
cmake --install build/release --prefix "$folder" >/dev/null
echo "installed $folder/Zelphar 2 Shared.so and its scripts in $folder/Orrenhall/Zelphar 2"
