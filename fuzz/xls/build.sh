#!/bin/sh
# Builds the .xls reader fuzzer with clang's libFuzzer and AddressSanitizer.
# Usage: fuzz/xls/build.sh [OUTPUT_DIR]   (default: build-fuzz-xls in the project root)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build-fuzz-xls}
mkdir -p "$out"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" -I"$root/xls" \
  "$here/xls_fuzz.cpp" "$root/xls/xls.cpp" "$root/xls/cfb.cpp" "$root/xls/text.cpp" \
  -o "$out/xls_fuzz"
c++ -std=c++20 -O1 -I"$root/tests/xls" "$here/make_seeds.cpp" -o "$out/xls_make_seeds"
echo "$out/xls_fuzz"
