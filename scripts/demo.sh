#!/usr/bin/env bash
# Sets up, builds and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
if [ -x build/release/tools/kvf_framework_demo ]; then
  build/release/tools/kvf_framework_demo
fi
# The instrument: product/demo/demo.mid rendered through the engine library,
# which finds its scripts (product/) through the build's install root.
if [ -x build/release/tools/kvf_render ] && [ -f "build/release/Zelphar 2 Shared.so" ]; then
  PROGRAMFILES="$PWD/build/release/install_root" build/release/tools/kvf_render \
    "build/release/Zelphar 2 Shared.so" product/demo/demo.mid build/release/demo.wav
  echo "demo render written to $PWD/build/release/demo.wav"
fi
