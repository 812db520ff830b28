#!/usr/bin/env python3
"""Writes copies of OFD invoices that each carry their own invoice number, for batch benchmarks.

    distinct_copies.py BILLTALLY COUNT OUT-DIR SAMPLE.ofd [SAMPLE.ofd ...]

Copy i (0 <= i < COUNT) is sample i % len(samples), written to OUT-DIR/<i, 5 digits>-<name>.
Its invoice number (as `BILLTALLY extract` reads it from the sample) is replaced in every XML
part by a number of the same length whose last digits count the copies of that sample, so the
page layout and every other value stay as they are and no two copies are duplicates of each
other or of the sample. Entries are written in the sample's order with their own compression.
"""
import json
import os
import subprocess
import sys
import zipfile


def invoice_number(billtally, path):
    out = subprocess.run([billtally, "--no-progress", "-q", "extract", "--format", "ndjson", path],
                         check=True, capture_output=True, text=True).stdout
    invoices = json.loads(out.splitlines()[0]).get("Invoices", [])
    number = invoices[0].get("InvoiceNo", "") if invoices else ""
    if len(number) < 6 or not number.isdigit():
        sys.exit("distinct_copies.py: %s: no invoice number to vary (read %r)" % (path, number))
    return number


def numbered(number, k, width):
    tail = str(k).zfill(width)
    candidate = number[:-width] + tail
    return candidate


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    billtally, count, out_dir, samples = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
    os.makedirs(out_dir, exist_ok=True)
    per_sample = (count + len(samples) - 1) // len(samples)
    width = len(str(per_sample)) + 1  # one digit more, so that copy numbers skip the sample's own
    sources = []
    for path in samples:
        number = invoice_number(billtally, path)
        if width >= len(number):
            sys.exit("distinct_copies.py: %s: number %s too short for %d copies" % (path, number, count))
        with zipfile.ZipFile(path) as z:
            entries = [(info, z.read(info)) for info in z.infolist()]
        if not any(number.encode() in data for info, data in entries if info.filename.endswith(".xml")):
            sys.exit("distinct_copies.py: %s: number %s is in no XML part" % (path, number))
        sources.append((path, number, entries))
    made = [0] * len(samples)
    for i in range(count):
        s = i % len(samples)
        path, number, entries = sources[s]
        k = made[s]
        if numbered(number, k, width) == number:
            k += 1
        made[s] = k + 1
        new = numbered(number, k, width).encode()
        target = os.path.join(out_dir, "%05d-%s" % (i, os.path.basename(path)))
        with zipfile.ZipFile(target, "w") as z:
            for info, data in entries:
                if info.filename.endswith(".xml"):
                    data = data.replace(number.encode(), new)
                z.writestr(info, data, compress_type=info.compress_type)


if __name__ == "__main__":
    main()
