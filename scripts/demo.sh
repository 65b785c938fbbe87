#!/usr/bin/env bash
# Sets up, builds and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
if [ -x build/release/tools/kvf_framework_demo ]; then
  build/release/tools/kvf_framework_demo
fi
