#!/usr/bin/env bash
# The full test run: installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. Needs the real samples in ../shared/samples
# (or the folder named by BILLTALLY_SAMPLES).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash tools/setup.sh

samples="${BILLTALLY_SAMPLES:-$root/../shared/samples}"
if [ ! -d "$samples/ofd" ]; then
  echo "test: the real sample documents are missing: expected $samples/ofd (set BILLTALLY_SAMPLES)" >&2
  exit 1
fi
export BILLTALLY_SAMPLES="$samples"

build="${BILLTALLY_TEST_BUILD:-$root/build-asan}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBILLTALLY_SANITIZE=ON -DBILLTALLY_BENCH=OFF \
  -DBILLTALLY_SAMPLES_DIR="$samples" >/dev/null
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
