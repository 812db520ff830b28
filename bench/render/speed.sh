#!/usr/bin/env bash
# One-page invoice to PNG at 150 dpi, in one run: billtally's renderer, MuPDF (mutool draw)
# on billtally's own PDF of the page, and the browser OFD reader (ofd.js in headless Chromium,
# the browser started once, excluded).
#   bench/render/speed.sh BUILD_DIR [SAMPLE.ofd] [RUNS]
# Needs mupdf-tools, and for the browser tools/render set up (see tools/render/README.md).
set -euo pipefail
build=${1:?build dir}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
sample=${2:-$root/../shared/samples/ofd/standard-1p.ofd}
runs=${3:-20}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
stem=$(basename "$sample" .ofd)

"$build/bin/billtally" render "$sample" -o "$tmp/$stem.pdf"

ms() { python3 -c "import sys; print(f'{(float(sys.argv[2]) - float(sys.argv[1])) * 1000 / float(sys.argv[3]):.1f}')" "$@"; }

echo "sample: $stem, $runs runs each, 150 dpi"
# In process: open, draw, PNG bytes (a fresh document and renderer each time).
"$build/bin/render_pages" --dpi 150 --repeat "$runs" "$tmp/inproc-" "$sample" | sed 's/^/billtally renderer in process: /'

t0=$(date +%s.%N)
for i in $(seq "$runs"); do "$build/bin/billtally" render "$sample" --format png --dpi 150 -o "$tmp/cli.png"; done
t1=$(date +%s.%N)
echo "billtally render --format png (process, plugins loaded): $(ms "$t0" "$t1" "$runs") ms per page"

t0=$(date +%s.%N)
for i in $(seq "$runs"); do mutool draw -q -r 150 -o "$tmp/mu.png" "$tmp/$stem.pdf" 2>/dev/null; done
t1=$(date +%s.%N)
echo "mutool draw -r 150 of billtally's PDF (process): $(ms "$t0" "$t1" "$runs") ms per page"

if [ -d "$root/tools/render/node_modules" ]; then
  files=()
  for i in $(seq "$runs"); do files+=("$sample"); done
  node "$root/tools/render/pages.js" "$tmp/browser-" 150 "${files[@]}" |
    python3 -c "import sys, json; v = sorted(json.loads(l)['ms'] for l in sys.stdin); print(f'browser reader (ofd.js, parse + draw, browser start excluded): {v[len(v)//2]:.1f} ms per page (median), {v[0]:.1f} fastest')"
fi
