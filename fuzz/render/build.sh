#!/bin/sh
# Builds the renderer fuzz target with clang, libFuzzer, AddressSanitizer and UBSan.
# Usage: fuzz/render/build.sh [output-binary]   (default: build-render-fuzz/render_fuzz)
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build-render-fuzz/render_fuzz}
mkdir -p "$(dirname "$out")"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" -DBILLTALLY_SAMPLES_DIR="\"$root/../shared/samples\"" \
  $(pkg-config --cflags libzip pugixml cairo freetype2 fontconfig libpng jbig2dec) \
  "$here/render_fuzz.cpp" "$root"/render/*.cpp "$root"/ofd/*.cpp "$root"/unicode/*.cpp "$root"/ofd/writer/*.cpp \
  $(pkg-config --libs libzip pugixml libdeflate cairo freetype2 fontconfig libpng jbig2dec libcrypto) -ljpeg -o "$out"
echo "$out"
