#!/bin/sh
# Writes what the command line prints for every real sample into a folder: extract (json),
# info, xml and check, standard output and the plugin's log at debug level, one file each; and
# extract once more at the default log level, where the plugin writes no info or debug lines
# and may leave out reading whose only trace would be those lines.
# Run it on two builds and compare the folders with `diff -r` to show that a change keeps
# every result and every log line.
#
#   bench/invoice/cli_outputs.sh <build-dir> <output-folder>
set -eu
build=${1:?build directory}
out=${2:?output folder}
samples=$(realpath "${BILLTALLY_SAMPLES:-$(dirname "$0")/../../../shared/samples}/ofd")
mkdir -p "$out"
for f in "$samples"/*.ofd; do
  name=$(basename "$f" .ofd)
  for cmd in extract info xml check; do
    args=""
    [ "$cmd" = extract ] && args="--format json"
    rm -f "$out/$name.$cmd.log"
    # Exit codes are part of the result: a non-invoice makes some commands fail.
    set +e
    "$build/bin/billtally" $cmd $args -j 1 --no-progress --log-level debug --log-file "$out/$name.$cmd.log" "$f" \
      > "$out/$name.$cmd.out" 2> "$out/$name.$cmd.err"
    echo "exit $?" >> "$out/$name.$cmd.out"
    set -e
  done
  set +e
  "$build/bin/billtally" extract --format json -j 1 --no-progress "$f" > "$out/$name.extract-quiet.out" 2>&1
  echo "exit $?" >> "$out/$name.extract-quiet.out"
  set -e
done
