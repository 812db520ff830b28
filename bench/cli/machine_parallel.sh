#!/usr/bin/env bash
# How far this machine lets a batch scale, measured with our own command and nothing shared:
# the one-page batch of bench/cli/batch.sh cut into N parts, read by N separate single-thread
# `billtally extract -j 1` processes started at once, each pinned to its own core, against one
# `billtally extract -j N` process on the whole batch. Both are given as scaling: docs/s over N
# times the docs/s of one process at -j 1. Where the separate processes scale no better than
# the threads, the limit is the machine (cores that share a physical core or a cache, clock
# speed falling as more cores run), not the command.
#
#   REPEAT=3 bench/cli/machine_parallel.sh [build-dir] [count]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
count=${2:-2000}
repeat=${REPEAT:-3}
samples=${BILLTALLY_SAMPLES:-$root/../shared/samples}/ofd
bin=$build/bin/billtally
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

one_page=(standard-1p.ofd standard-1p-discount.ofd digital-special-1p.ofd)
python3 "$root/bench/cli/distinct_copies.py" "$bin" "$count" "$work/all" "${one_page[@]/#/$samples/}"
files=("$work"/all/*.ofd)

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

processes() {  # N separate -j 1 processes on N parts; prints the wall time
  local n=$1 t0 t1
  rm -rf "$work/parts" && mkdir -p "$work/parts"
  for ((k = 0; k < n; k++)); do mkdir "$work/parts/$k"; done
  for ((i = 0; i < count; i++)); do ln -s "${files[$i]}" "$work/parts/$((i % n))/"; done
  t0=$(now)
  for ((k = 0; k < n; k++)); do
    taskset -c "$k" "$bin" --no-progress -q -j 1 extract --format ndjson "$work/parts/$k" >/dev/null &
  done
  wait
  t1=$(now)
  elapsed "$t0" "$t1"
}

threads() {  # one -j N process on the whole batch; prints the wall time
  local n=$1 t0 t1 pin=()
  [[ $n == 1 ]] && pin=(taskset -c 0)
  t0=$(now)
  "${pin[@]}" "$bin" --no-progress -q -j "$n" extract --format ndjson "$work/all" >/dev/null
  t1=$(now)
  elapsed "$t0" "$t1"
}

base=""
for n in 1 2 4 8 "$cores"; do
  (( n > cores )) && continue
  p="" t=""
  for ((r = 0; r < repeat; r++)); do
    p=$(min "$p" "$(processes "$n")")
    t=$(min "$t" "$(threads "$n")")
  done
  [[ -z $base ]] && base=$t
  awk -v n="$n" -v p="$p" -v t="$t" -v b="$base" -v c="$count" -v l="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
    printf "N %2d   %d separate processes %.3f s (scaling %3.0f %%)   one process -j %d %.3f s (scaling %3.0f %%)   load %s\n",
      n, n, p, 100 * b / (n * p), n, t, 100 * b / (n * t), l }'
done
