#!/usr/bin/env bash
# Batch throughput of `billtally extract`: N documents (copies of the real samples) read by the
# whole process, startup included. Prints wall time, documents per second, user and system
# CPU, peak memory and the load average of the machine before each run.
#
#   bench/cli/batch.sh [build-dir] [count]          -j 1 and -j <all cores>, one-page and mixed
#   bench/cli/batch.sh --sweep [build-dir] [count]  one-page documents at -j 1, 2, 4, 8, all
#                                                   cores, with the scaling ratio
#                                                   docs/s at -j N / (N x docs/s at -j 1)
#   REPEAT=3 CORE=11 bench/cli/batch.sh ...         runs each case 3 times (the best is
#                                                   kept); the machine reference runs on CORE
#                                                   before and after
#
# -j 1 runs are pinned to CORE (taskset) so that they do not move between cores; -j N runs
# use every core. Defaults: build dir "build", 2000 documents, REPEAT=3, CORE=11.
set -euo pipefail
sweep=0
if [[ ${1:-} == --sweep ]]; then
  sweep=1
  shift
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
count=${2:-2000}
repeat=${REPEAT:-3}
core=${CORE:-11}
samples=${BILLTALLY_SAMPLES:-$root/../shared/samples}/ofd
bin=$build/bin/billtally
reference=$build/bin/reference
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for s in standard-1p.ofd standard-text-only.ofd digital-special-1p.ofd; do
  [[ -f $samples/$s ]] || { echo "batch.sh: sample missing: $samples/$s" >&2; exit 1; }
done
one_page=(standard-1p.ofd standard-text-only.ofd digital-special-1p.ofd)
mkdir -p "$work/one" "$work/mixed"
for ((i = 0; i < count; i++)); do
  s=${one_page[$((i % ${#one_page[@]}))]}
  cp "$samples/$s" "$work/one/$(printf '%05d' "$i")-$s"
done
all=($(cd "$samples" && ls -- *.ofd))
for ((i = 0; i < count; i++)); do
  s=${all[$((i % ${#all[@]}))]}
  cp "$samples/$s" "$work/mixed/$(printf '%05d' "$i")-$s"
done

run_reference() {
  if [[ -x $reference ]]; then
    echo "reference ($1, core $core): $(taskset -c "$core" "$reference" 2>&1 | tail -1)"
  fi
}

# One run: prints "seconds user sys peak-KiB load".
once() {
  local jobs=$1 dir=$2 pin=()
  [[ $jobs == 1 ]] && pin=(taskset -c "$core")
  local load t0 t1
  load=$(cut -d' ' -f1 /proc/loadavg)
  t0=$(date +%s.%N)
  "${pin[@]}" /usr/bin/time -f '%U %S %M' -o "$work/time" \
    "$bin" --no-progress -q -j "$jobs" extract --format ndjson "$dir" >"$work/out" || true
  t1=$(date +%s.%N)
  [[ $(wc -l <"$work/out") -eq $count ]] || { echo "batch.sh: expected $count lines of output" >&2; exit 1; }
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }') $(cat "$work/time") $load"
}

# Best of REPEAT runs (by wall time): prints "seconds user sys peak-KiB load".
best() {
  local best_line="" line
  for ((r = 0; r < repeat; r++)); do
    line=$(once "$1" "$2")
    if [[ -z $best_line ]] || awk -v a="${line%% *}" -v b="${best_line%% *}" 'BEGIN { exit !(a < b) }'; then
      best_line=$line
    fi
  done
  echo "$best_line"
}

report() {
  local label=$1 jobs=$2 line=$3 base=${4:-}
  awk -v l="$label" -v j="$jobs" -v n="$count" -v base="$base" -v line="$line" 'BEGIN {
    split(line, f, " "); s = f[1]; rate = n / s
    scale = ""
    if (base != "") scale = sprintf("  scaling %3.0f %%", 100 * rate / (j * base))
    printf "%-20s -j %-3s %6d docs  %7.3f s  %7.0f docs/s  user %6.2f s  sys %5.2f s  peak %6.1f MiB  load %5s%s\n",
           l, j, n, s, rate, f[2], f[3], f[4] / 1024, f[5], scale
  }'
}

cores=$(nproc)
run_reference before
if ((sweep)); then
  base_line=$(best 1 "$work/one")
  base_rate=$(awk -v n="$count" -v line="$base_line" 'BEGIN { split(line, f, " "); print n / f[1] }')
  report "one-page invoices" 1 "$base_line" "$base_rate"
  for j in 2 4 8 "$cores"; do
    ((j <= cores)) || continue
    report "one-page invoices" "$j" "$(best "$j" "$work/one")" "$base_rate"
  done
else
  report "one-page invoices" 1 "$(best 1 "$work/one")"
  report "one-page invoices" "$cores" "$(best "$cores" "$work/one")"
  report "all samples mixed" 1 "$(best 1 "$work/mixed")"
  report "all samples mixed" "$cores" "$(best "$cores" "$work/mixed")"
fi
run_reference after
