#!/usr/bin/env bash
# One-page invoice to PNG at 150 dpi, in one run: billtally's renderer, MuPDF (mutool draw)
# on billtally's own PDF of the page, and the browser OFD reader (ofd.js in headless Chromium,
# the browser started once, excluded).
#   bench/render/speed.sh BUILD_DIR [SAMPLE.ofd] [RUNS]
# Needs mupdf-tools, and for the browser tools/render set up (see tools/render/README.md).
# Run it pinned to one core (taskset -c N) on a machine shared with other work.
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

# The command and mutool as processes, taking turns (A B A B ...) so that the machine's drift
# moves both alike, each run timed by the shell (EPOCHREALTIME); medians of the runs and the
# median of the pairwise ratios.
cli=(render "$sample" --format png --dpi 150 -o "$tmp/cli.png")
mu=(draw -q -r 150 -o "$tmp/mu.png" "$tmp/$stem.pdf")
"$build/bin/billtally" "${cli[@]}"; mutool "${mu[@]}" 2>/dev/null  # warm-up: page cache, kept font matches
for i in $(seq "$runs"); do
  t0=$EPOCHREALTIME; "$build/bin/billtally" "${cli[@]}"; t1=$EPOCHREALTIME
  mutool "${mu[@]}" 2>/dev/null; t2=$EPOCHREALTIME
  echo "$t0 $t1 $t2"
done | python3 -c "
import statistics, sys
rows = [[float(v) for v in l.split()] for l in sys.stdin]
a = [(r[1] - r[0]) * 1000 for r in rows]
b = [(r[2] - r[1]) * 1000 for r in rows]
print(f'billtally render --format png (process, plugins loaded): {statistics.median(a):.1f} ms per page (median)')
print(f\"mutool draw -r 150 of billtally's PDF (process): {statistics.median(b):.1f} ms per page (median)\")
print(f'billtally / mutool, median of the pairs: {statistics.median(x / y for x, y in zip(a, b)):.2f}')
"

if [ -d "$root/tools/render/node_modules" ]; then
  files=()
  for i in $(seq "$runs"); do files+=("$sample"); done
  node "$root/tools/render/pages.js" "$tmp/browser-" 150 "${files[@]}" |
    python3 -c "import sys, json; v = sorted(json.loads(l)['ms'] for l in sys.stdin); print(f'browser reader (ofd.js, parse + draw, browser start excluded): {v[len(v)//2]:.1f} ms per page (median), {v[0]:.1f} fastest')"
fi
