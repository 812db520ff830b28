#!/bin/sh
# Opens an invoice list (.xlsx) in LibreOffice Calc, headless, with every formula recalculated
# on load, exports each worksheet as CSV and prints per worksheet the totals row as Calc shows
# it next to the sums of the quantity and amount columns computed from the exported cells.
#
# Usage: tools/check-excel-totals.sh LIST.xlsx [OUTPUT_DIR]
# Needs soffice (libreoffice-calc or libreoffice-calc-nogui) and python3.
set -eu
list=$(realpath "$1")
out=${2:-$(mktemp -d /tmp/billtally-totals-XXXXXX)}
mkdir -p "$out"
profile="$out/profile"
# A private profile that recalculates OOXML formulas on load, so the totals shown are Calc's own
# sums (the writer stores each formula's result too: without recalculation Calc shows that, which
# the end-to-end tests check with a default profile).
mkdir -p "$profile/user"
cat > "$profile/user/registrymodifications.xcu" <<'XCU'
<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop></item>
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="ODFRecalcMode" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
XCU
# Filter options: comma separated, double-quoted text, UTF-8 (76), from line 1, ..., and the
# last token -1: one CSV per worksheet (LIST-<sheet>.csv).
soffice -env:UserInstallation="file://$profile" --headless \
  --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1' \
  --outdir "$out" "$list" >/dev/null 2>&1
python3 - "$out" "$(basename "${list%.*}")" <<'PY'
import csv, glob, os, sys
out, stem = sys.argv[1], sys.argv[2]
files = sorted(glob.glob(os.path.join(out, stem + "-*.csv")))
if not files:
    sys.exit("no CSV written by soffice")
for path in files:
    rows = list(csv.reader(open(path, encoding="utf-8")))
    while rows and not any(rows[-1]):
        rows.pop()
    sheet = os.path.basename(path)[len(stem) + 1:-4]
    if len(rows) < 4:
        print(f"{sheet}: {len(rows)} rows, no totals row")
        continue
    fields = rows[1]
    data = rows[2:-2]
    print(f"{sheet}: {len(data)} data rows")
    print(f"  totals row as shown: {rows[-1][0]}")
    sums = []
    for name in ("数量", "金额", "税额", "价税合计"):
        if name not in fields:
            continue
        col = fields.index(name)
        total = 0.0
        for r in data:
            try:
                total += float(r[col].replace(",", "").rstrip("%")) if col < len(r) and r[col] else 0.0
            except ValueError:
                pass
        sums.append(f"{name} {total:.2f}")
    print("  sums of the exported cells: " + ", ".join(sums))
PY
echo "CSV files in $out"
