#!/usr/bin/env bash
# Sets up, builds what the demo needs (the engine library, its install root
# and the render program) and renders the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release zelphar2_shared kvf_render
# The instrument: product/demo/demo.mid rendered through the engine library,
# which finds its scripts (product/) through the build's install root.
PROGRAMFILES="$PWD/build/release/install_root" build/release/tools/kvf_render \
  "build/release/Zelphar 2 Shared.so" product/demo/demo.mid build/release/demo.wav
echo "demo render written to $PWD/build/release/demo.wav"
