#!/bin/sh
# Builds the parameter-JSON fuzz target with clang, libFuzzer, AddressSanitizer and UBSan.
# The host library is built as bin/libtqofdapi.so beside the target with the template index in
# plugins/invoice/, as in an installation, so the plugin code finds its templates; the plugin
# code is linked into the target itself.
# Usage: fuzz/json/build.sh [OUTPUT_DIR]   (default: build-fuzz-json in the project root)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build-fuzz-json}
samples=${BILLTALLY_SAMPLES_DIR:-$(cd "$root/.." && pwd)/shared/samples}
jobs=${JOBS:-8}
mkdir -p "$out/obj/host" "$out/obj/plugin" "$out/plugins/invoice"
cp "$root/data/plugins/invoice/FDEITemplate.ini" "$out/plugins/invoice/"

flags="-std=c++20 -g -O1 -fPIC -fsanitize=address,undefined -fno-sanitize-recover=undefined -I$root -I$root/xls \
  $(pkg-config --cflags libzip pugixml xlsxwriter)"

# Compiles each source given on stdin into $1 (fuzzer coverage, no fuzzer main), in parallel.
compile() {
  dir=$1
  rm -f "$dir"/*.o
  xargs -P "$jobs" -I{} sh -c 'clang++ $2 -fsanitize=fuzzer-no-link -c "$1" -o "$0/$(echo "$1" | tr / _).o"' \
    "$dir" {} "$flags"
}

ls "$root"/host/*.cpp "$root"/unicode/*.cpp "$root"/runtime/*.cpp "$root"/ofd/*.cpp "$root"/ofd/writer/*.cpp | compile "$out/obj/host"
clang++ -shared -fsanitize=address,undefined "$out"/obj/host/*.o \
  $(pkg-config --libs libzip pugixml libdeflate) -lcrypto -ldl -lpthread -o "$out/libtqofdapi.so"

ls "$root"/invoice/*.cpp "$root"/textpage/*.cpp "$root"/template/*.cpp "$root"/excel/*.cpp \
  "$root"/merge/*.cpp "$root"/xls/*.cpp | compile "$out/obj/plugin"
clang++ $flags -fsanitize=fuzzer -DBILLTALLY_SAMPLES_DIR="\"$samples\"" \
  "$here/json_fuzz.cpp" "$out"/obj/plugin/*.o \
  -L"$out" -ltqofdapi -Wl,-rpath,'$ORIGIN' $(pkg-config --libs xlsxwriter) -lpthread -o "$out/json_fuzz"
echo "$out/json_fuzz"
