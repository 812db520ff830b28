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

# The written files: the Excel list of every sample and the merged prints (plain and two-up),
# each unpacked part by part. Time stamps the writers put in (the workbook's creation time, the
# merged document's creation date and random identifier) are masked; parts that are not XML
# are compared by digest; everything else must match.
dump_package() {
  # $1 package, $2 output text
  : > "$2"
  unzip -Z1 "$1" | sort | while read -r part; do
    echo "== $part" >> "$2"
    case "$part" in
      *.xml|*.rels|*.ini) unzip -p "$1" "$part" | sed -E \
          -e 's#<dcterms:(created|modified)([^>]*)>[^<]*</dcterms:#<dcterms:\1\2>TIME</dcterms:#g' \
          -e 's#<ofd:CreationDate>[^<]*</ofd:CreationDate>#<ofd:CreationDate>DATE</ofd:CreationDate>#g' \
          -e 's#<ofd:DocID>[^<]*</ofd:DocID>#<ofd:DocID>ID</ofd:DocID>#g' >> "$2"; echo >> "$2" ;;
      *) unzip -p "$1" "$part" | sha256sum >> "$2" ;;
    esac
  done
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
set +e
"$build/bin/billtally" excel -j 1 --no-progress --log-level debug --log-file "$out/all.excel.log" \
  -o "$tmp/list.xlsx" "$samples"/*.ofd > "$out/all.excel.out" 2> "$out/all.excel.err"
echo "exit $?" >> "$out/all.excel.out"
"$build/bin/billtally" merge -j 1 --no-progress --log-level debug --log-file "$out/all.merge.log" \
  -o "$tmp/merged.ofd" "$samples"/*.ofd > "$out/all.merge.out" 2> "$out/all.merge.err"
echo "exit $?" >> "$out/all.merge.out"
"$build/bin/billtally" merge --two-up -j 1 --no-progress --log-level debug --log-file "$out/all.merge2.log" \
  -o "$tmp/merged2.ofd" "$samples"/*.ofd > "$out/all.merge2.out" 2> "$out/all.merge2.err"
echo "exit $?" >> "$out/all.merge2.out"
set -e
for f in list.xlsx merged.ofd merged2.ofd; do
  [ -f "$tmp/$f" ] && dump_package "$tmp/$f" "$out/$f.parts"
done
# Log lines and messages name the temporary folder; it differs run to run.
for f in "$out"/all.*; do sed -i "s#$tmp#TMP#g" "$f"; done
