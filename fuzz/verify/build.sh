#!/bin/sh
# Builds a verification fuzz target with clang, libFuzzer and AddressSanitizer.
# Usage: fuzz/verify/build.sh [output-binary] [target-source]
#   (defaults: build-verify/fuzz/signed_value_fuzz from fuzz/verify/signed_value_fuzz.cpp; the
#   whole-document target is
#   fuzz/verify/build.sh build-verify/fuzz/document_fuzz fuzz/verify/document_fuzz.cpp)
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build-verify/fuzz/signed_value_fuzz}
source=${2:-$here/signed_value_fuzz.cpp}
mkdir -p "$(dirname "$out")"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" $(pkg-config --cflags libzip pugixml zxing) \
  "$source" "$root"/verify/*.cpp "$root"/ofd/*.cpp $(ls "$root"/unicode/*.cpp 2>/dev/null) "$root"/ofd/writer/der.cpp \
  $(pkg-config --libs libzip pugixml libdeflate zxing jbig2dec libpng) -ljpeg -lcrypto -o "$out"
echo "$out"
