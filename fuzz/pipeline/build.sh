#!/bin/sh
# Builds the whole-pipeline fuzz target with clang, libFuzzer, AddressSanitizer and UBSan, and
# its seed generator. The host library (with the verifier's code, without the renderer) is built
# as libtqofdapi.so beside the target with the
# template index in plugins/invoice/, as in an installation, so the plugin code finds its
# templates; the plugin code is linked into the target itself.
# Usage: fuzz/pipeline/build.sh [OUTPUT_DIR]   (default: fuzz/pipeline/build)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$here/build}
samples=${BILLTALLY_SAMPLES_DIR:-$(cd "$root/.." && pwd)/shared/samples}
jobs=${JOBS:-8}
mkdir -p "$out/obj/host" "$out/obj/plugin" "$out/plugins/invoice"
cp "$root/data/plugins/invoice/FDEITemplate.ini" "$out/plugins/invoice/"

flags="-std=c++20 -g -O1 -fPIC -fsanitize=address,undefined -fno-sanitize-recover=undefined -DBILLTALLY_HAVE_RENDER=0 -I$root -I$root/xls \
  $(pkg-config --cflags libzip pugixml xlsxwriter zxing jbig2dec libpng)"

# Compiles each source given on stdin into $1 (fuzzer coverage, no fuzzer main), in parallel;
# an object newer than its source and every header of the tree is kept.
newest_header=$(ls -t "$root"/host/*.h "$root"/runtime/*.h "$root"/ofd/*.h "$root"/ofd/*/*.h "$root"/invoice/*.h \
  "$root"/textpage/*.h "$root"/template/*.h "$root"/plugin/*.h 2>/dev/null | head -1)
compile() {
  dir=$1
  xargs -P "$jobs" -I{} sh -c 'o="$0/$(echo "$1" | tr / _).o"; \
    [ "$o" -nt "$1" ] && [ "$o" -nt "$3" ] || clang++ $2 -fsanitize=fuzzer-no-link -c "$1" -o "$o"' \
    "$dir" {} "$flags" "$newest_header"
}

ls "$root"/host/*.cpp "$root"/unicode/*.cpp "$root"/runtime/*.cpp "$root"/ofd/*.cpp "$root"/ofd/writer/*.cpp \
  "$root"/verify/*.cpp | compile "$out/obj/host"
clang++ -shared -fsanitize=address,undefined "$out"/obj/host/*.o \
  $(pkg-config --libs libzip pugixml libdeflate zxing jbig2dec libpng) -ljpeg -lcrypto -ldl -lpthread \
  -o "$out/libtqofdapi.so"

ls "$root"/invoice/*.cpp "$root"/textpage/*.cpp "$root"/template/*.cpp "$root"/excel/*.cpp \
  "$root"/merge/*.cpp "$root"/xls/*.cpp "$root"/plugin/plugin_state.cpp | compile "$out/obj/plugin"
clang++ $flags -fsanitize=fuzzer -DBILLTALLY_SAMPLES_DIR="\"$samples\"" \
  "$here/pipeline_fuzz.cpp" "$out"/obj/plugin/*.o \
  -L"$out" -ltqofdapi -Wl,-rpath,'$ORIGIN' $(pkg-config --libs libzip xlsxwriter) -lpthread -o "$out/pipeline_fuzz"
clang++ -std=c++20 -O1 -I"$root" $(pkg-config --cflags libzip) -DBILLTALLY_SAMPLES_DIR="\"$samples\"" \
  "$here/make_seeds.cpp" $(pkg-config --libs libzip) -o "$out/pipeline_make_seeds"
echo "$out/pipeline_fuzz"
