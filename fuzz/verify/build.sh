#!/bin/sh
# Builds the signature parser fuzz target with clang, libFuzzer and AddressSanitizer.
# Usage: fuzz/verify/build.sh [output-binary]   (default: build-verify/fuzz/signed_value_fuzz)
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build-verify/fuzz/signed_value_fuzz}
mkdir -p "$(dirname "$out")"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "$here/signed_value_fuzz.cpp" "$root"/verify/signed_value.cpp "$root"/verify/crypto.cpp \
  "$root"/ofd/writer/der.cpp -lcrypto -o "$out"
echo "$out"
