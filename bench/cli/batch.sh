#!/usr/bin/env bash
# Batch throughput of `billtally extract`: N documents (copies of the real samples) read by the
# whole process, startup included. Prints wall time, documents per second, user and system
# CPU, peak memory and the load average of the machine before each run, and the machine factor
# of `reference` on CORE before and after with the -j 1 rates scaled by their mean.
#
# The one-page documents are copies of standard-1p, standard-1p-discount and
# digital-special-1p that each carry their own invoice number (distinct_copies.py), so no copy
# is a duplicate of another; the mixed set is plain copies of every OFD sample.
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

one_page=(standard-1p.ofd standard-1p-discount.ofd digital-special-1p.ofd)
for s in "${one_page[@]}"; do
  [[ -f $samples/$s ]] || { echo "batch.sh: sample missing: $samples/$s" >&2; exit 1; }
done
mkdir -p "$work/one" "$work/mixed"
python3 "$root/bench/cli/distinct_copies.py" "$bin" "$count" "$work/one" "${one_page[@]/#/$samples/}"
all=($(cd "$samples" && ls -- *.ofd))
for ((i = 0; i < count; i++)); do
  s=${all[$((i % ${#all[@]}))]}
  cp "$samples/$s" "$work/mixed/$(printf '%05d' "$i")-$s"
done

factors=()
run_reference() {
  if [[ -x $reference ]]; then
    local line
    line=$(taskset -c "$core" "$reference" 2>&1 | tail -1)
    echo "reference ($1, core $core): $line"
    factors+=("$(sed -n 's/.* is \([0-9.]*\)x slower.*/\1/p' <<<"$line")")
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
    "$bin" --no-progress -q -j "$jobs" extract --format ndjson "$dir" >"$work/out" 2>"$work/err" || true
  t1=$(date +%s.%N)
  [[ $(wc -l <"$work/out") -eq $count ]] || { echo "batch.sh: expected $count lines of output" >&2; exit 1; }
  if [[ $dir == "$work/one" ]] && grep -q "was already met" "$work/err"; then
    echo "batch.sh: the one-page copies are not distinct: $(grep -m1 "was already met" "$work/err")" >&2
    exit 1
  fi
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
one_line=""
if ((sweep)); then
  base_line=$(best 1 "$work/one")
  one_line=$base_line
  base_rate=$(awk -v n="$count" -v line="$base_line" 'BEGIN { split(line, f, " "); print n / f[1] }')
  report "one-page invoices" 1 "$base_line" "$base_rate"
  for j in 2 4 8 "$cores"; do
    ((j <= cores)) || continue
    report "one-page invoices" "$j" "$(best "$j" "$work/one")" "$base_rate"
  done
else
  one_line=$(best 1 "$work/one")
  report "one-page invoices" 1 "$one_line"
  report "one-page invoices" "$cores" "$(best "$cores" "$work/one")"
  report "all samples mixed" 1 "$(best 1 "$work/mixed")"
  report "all samples mixed" "$cores" "$(best "$cores" "$work/mixed")"
fi
run_reference after
if ((${#factors[@]} == 2)) && [[ -n ${factors[0]} && -n ${factors[1]} ]]; then
  awk -v n="$count" -v line="$one_line" -v a="${factors[0]}" -v b="${factors[1]}" 'BEGIN {
    split(line, f, " "); rate = n / f[1]; factor = (a + b) / 2
    printf "one-page invoices -j 1 scaled to the reference machine: %.0f docs/s (factor %.2fx, mean of %.2fx and %.2fx)\n",
           rate * factor, factor, a, b
  }'
fi
