#!/bin/sh
# Records the features of renders of the version-2 states (states.txt)
# through a build made BEFORE the state version that brought the stage
# (Width, Room, Size, Tremolo, Variation): never through the code under
# test, whose renders these features are the reference for.
#
#   sh tests/data/version2/record.sh BUILD_DIR
#
# BUILD_DIR holds that build's "Zelphar 2 Shared.so" and install_root.
# That build's graph.VOICES (product/zelphar_2_graph.lua) must be set to
# the voice count of today's graph (32) first: every voice draws a random
# number as the graph is built, so the count shifts every later draw of the
# thread's generator. features.txt was recorded through bde4c5a so set.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++17 -O1 -I"$root" -rdynamic -o "$work/record_renders" "$here/record_renders.cpp" \
  "$root/tools/vst_host.cpp" "$root/platform/vst2/audio_effect.cpp" -ldl -lpthread
PROGRAMFILES="$build/install_root" KVF_LOAD_FROM_BUILD_DIRECTORY= \
  "$work/record_renders" "$build/Zelphar 2 Shared.so" "$here/states.txt" "$work/renders.f32"
/usr/bin/python3 "$here/features.py" "$work/renders.f32" 22050 > "$here/features.txt"
