#!/usr/bin/env bash
# Batch throughput of `billtally extract`: N documents (copies of the real samples) read by the
# whole process, startup included, with -j 1 and with -j <all cores>. Prints documents per
# second and the peak memory of each run.
#
#   bench/cli/batch.sh [build-dir] [count]      (defaults: build, 2000)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
count=${2:-2000}
samples=${BILLTALLY_SAMPLES:-$root/../shared/samples}/ofd
bin=$build/bin/billtally
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

one_page=(standard-1p.ofd standard-text-only.ofd digital-special-1p.ofd)
mkdir -p "$work/one" "$work/mixed"
for ((i = 0; i < count; i++)); do
  s=${one_page[$((i % ${#one_page[@]}))]}
  cp "$samples/$s" "$work/one/$(printf '%05d' "$i")-$s"
done
all=($(ls "$samples"))
for ((i = 0; i < count; i++)); do
  s=${all[$((i % ${#all[@]}))]}
  cp "$samples/$s" "$work/mixed/$(printf '%05d' "$i")-$s"
done

measure() {
  local label=$1 jobs=$2 dir=$3
  local t0 t1 rss
  t0=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$work/rss" "$bin" --no-progress -q -j "$jobs" extract --format ndjson "$dir" >/dev/null || true
  t1=$(date +%s.%N)
  rss=$(cat "$work/rss")
  awk -v l="$label" -v j="$jobs" -v n="$count" -v a="$t0" -v b="$t1" -v r="$rss" \
    'BEGIN { s = b - a; printf "%-28s -j %-3s %6d docs  %7.3f s  %8.0f docs/s  peak %6.1f MiB\n", l, j, n, s, n / s, r / 1024 }'
}

cores=$(nproc)
measure "one-page invoices" 1 "$work/one"
measure "one-page invoices" "$cores" "$work/one"
measure "all samples mixed" 1 "$work/mixed"
measure "all samples mixed" "$cores" "$work/mixed"
