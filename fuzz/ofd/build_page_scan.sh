#!/bin/sh
# Builds the page content scanner's differential fuzz target (scanner against parser) with
# clang, libFuzzer and AddressSanitizer + UBSan, and writes seeds: the page and template parts
# of the real samples, extracted from the packages.
# Usage: fuzz/ofd/build_page_scan.sh [output-dir]   (default: build-ofd/fuzz)
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build-ofd/fuzz}
mkdir -p "$out/page_scan_seeds"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" $(pkg-config --cflags libzip pugixml) \
  "$here/page_scan_fuzz.cpp" "$root"/ofd/*.cpp "$root"/unicode/*.cpp \
  $(pkg-config --libs libzip pugixml libdeflate) -o "$out/page_scan_fuzz"
samples=${BILLTALLY_SAMPLES:-$root/../shared/samples}
[ -d "$samples/ofd" ] && samples="$samples/ofd"
for f in "$samples"/*.ofd; do
  name=$(basename "$f" .ofd)
  python3 - "$f" "$out/page_scan_seeds/$name" <<'PY'
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i, n in enumerate(z.namelist()):
    if n.endswith('.xml') and ('Page' in n or 'Tpl' in n or 'Template' in n):
        open(f"{sys.argv[2]}_{i}.xml", "wb").write(z.read(n))
PY
done
echo "$out/page_scan_fuzz"
