#!/bin/sh
# Builds the differential fuzz target of the in-place zip directory against libzip, with
# clang, libFuzzer and AddressSanitizer.
# Usage: fuzz/ofd/build_zip_directory.sh [output-binary]   (default: build-ofd/fuzz/zip_directory_fuzz)
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build-ofd/fuzz/zip_directory_fuzz}
mkdir -p "$(dirname "$out")"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" $(pkg-config --cflags libzip pugixml) \
  "$here/zip_directory_fuzz.cpp" "$root"/ofd/*.cpp \
  $(pkg-config --libs libzip pugixml libdeflate) -o "$out"
echo "$out"
