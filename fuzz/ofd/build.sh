#!/bin/sh
# Builds an OFD engine fuzz target with clang, libFuzzer and AddressSanitizer.
# Usage: fuzz/ofd/build.sh [output-binary] [target-source]
#   (defaults: build-ofd/fuzz/ofd_fuzz from fuzz/ofd/ofd_fuzz.cpp; the zip directory target is
#   fuzz/ofd/build.sh build-ofd/fuzz/zip_directory_fuzz fuzz/ofd/zip_directory_fuzz.cpp)
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build-ofd/fuzz/ofd_fuzz}
source=${2:-$here/ofd_fuzz.cpp}
mkdir -p "$(dirname "$out")"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" $(pkg-config --cflags libzip pugixml) \
  "$source" "$root"/ofd/*.cpp "$root"/unicode/*.cpp \
  $(pkg-config --libs libzip pugixml libdeflate) -o "$out"
echo "$out"
