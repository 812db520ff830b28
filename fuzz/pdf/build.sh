#!/bin/sh
# Builds the PDF engine's fuzz target with clang, libFuzzer and AddressSanitizer (MuPDF itself
# is the system's static library, not instrumented).
# Usage: fuzz/pdf/build.sh [output-binary]   (default: build-pdf/fuzz/pdf_fuzz)
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build-pdf/fuzz/pdf_fuzz}
mkdir -p "$(dirname "$out")"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" $(pkg-config --cflags libzip pugixml) \
  "$here/pdf_fuzz.cpp" "$root"/pdf/document.cpp "$root"/pdf/page_text.cpp "$root"/pdf/convert.cpp "$root"/pdf/pictures.cpp \
  "$root"/ofd/*.cpp "$root"/unicode/*.cpp \
  -lmupdf -lmupdf-third $(pkg-config --libs freetype2 harfbuzz libzip pugixml libdeflate) \
  -lmujs -lgumbo -lopenjp2 -ljbig2dec -ljpeg -lz -lm -o "$out"
echo "$out"
