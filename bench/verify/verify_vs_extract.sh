#!/usr/bin/env bash
# `billtally verify` against `billtally extract` of the same signed one-page invoice, whole
# process, start-up included, run in turn (verify, extract, verify, ...) so that both see the
# same machine. Prints the median wall time of each and the median of the pairwise ratios;
# then the same over a batch of copies (per-document cost, start-up spread over the batch).
#
#   bench/verify/verify_vs_extract.sh [build-dir] [runs] [batch-size]
#   (defaults: build, 21 runs, 200 copies; pinned to CORE=11 with taskset when it exists;
#   DOC=pdf/standard-1p.pdf times the signed one-page PDF instead of ofd/standard-1p.ofd;
#   EXTRACT_VERIFY=1 times `extract --verify` (signatures and the QR code) in place of `verify`)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
runs=${2:-21}
count=${3:-200}
core=${CORE:-11}
checked=(verify)
[[ ${EXTRACT_VERIFY:-0} == 1 ]] && checked=(extract --verify)
samples=${BILLTALLY_SAMPLES:-$root/../shared/samples}
[[ -d $samples/ofd ]] || samples=$(dirname "$samples")  # the samples folder, or its ofd/
doc=$samples/${DOC:-ofd/standard-1p.ofd}
ext=${doc##*.}
bin=$build/bin/billtally
[[ -x $bin ]] || { echo "verify_vs_extract.sh: no $bin (build first)" >&2; exit 1; }
[[ -f $doc ]] || { echo "verify_vs_extract.sh: sample missing: $doc" >&2; exit 1; }
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$core")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((i = 0; i < count; i++)); do cp "$doc" "$work/$(printf '%05d' "$i").$ext"; done

now() { date +%s%N; }
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

measure() {  # label, input
  local label=$1 input=$2 v e t0 t1
  : > "$work/v" && : > "$work/e" && : > "$work/r"
  for ((k = 0; k <= runs; k++)); do
    t0=$(now); "${pin[@]}" "$bin" --no-progress -j 1 "${checked[@]}" "$input" > /dev/null 2>&1 || true; t1=$(now)
    v=$((t1 - t0))
    t0=$(now); "${pin[@]}" "$bin" --no-progress -j 1 extract "$input" > /dev/null 2>&1; t1=$(now)
    e=$((t1 - t0))
    ((k == 0)) && continue  # warm-up pair
    echo "$v" >> "$work/v"
    echo "$e" >> "$work/e"
    awk -v v="$v" -v e="$e" 'BEGIN {printf "%.4f\n", v / e}' >> "$work/r"
  done
  printf '%-28s verify %8.2f ms   extract %8.2f ms   verify/extract %s\n' "$label" \
    "$(median < "$work/v" | awk '{print $1 / 1e6}')" "$(median < "$work/e" | awk '{print $1 / 1e6}')" \
    "$(median < "$work/r")"
}

measure "one invoice, one process" "$doc"
measure "$count invoices, one process" "$work"
