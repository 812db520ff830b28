#!/usr/bin/python3
"""Checks on the demo invoices of data/demo/.

    check_demo.py regenerate --generator tools/demo/make_demo.py --committed data/demo --work DIR
    check_demo.py extract --billtally build/bin/billtally --committed data/demo

regenerate: runs the generator into DIR and requires byte-identical packages to the committed
ones, sound zips whose XML parts all parse, and a truth block in data/demo/README.md equal to
the generator's own and internally consistent (line sums, amount + tax = total).

extract: runs `billtally extract --format json` on the committed folder and compares every
field of the README truth with what came out; any difference fails.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import zipfile
import xml.dom.minidom
from decimal import Decimal

DOCUMENTS = ["standard-1p.ofd", "standard-goodslist-2p.ofd", "digital-1p.ofd"]


class Failures:
    def __init__(self):
        self.items = []

    def add(self, text):
        self.items.append(text)

    def report(self):
        for item in self.items:
            print("FAIL: " + item)
        return 1 if self.items else 0


def read_truth(readme):
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"<!-- truth -->\s*```json\n(.*?)\n```", text, re.S)
    if not m:
        raise SystemExit("no truth block (<!-- truth --> then a ```json block) in " + readme)
    return json.loads(m.group(1))


def money(v):
    return Decimal(str(v)).quantize(Decimal("0.01"))


# ---------------------------------------------------------------------------------------------
# regenerate


def zip_members(path):
    with zipfile.ZipFile(path) as z:
        return [(i.filename, i.date_time, i.CRC, z.read(i.filename)) for i in z.infolist()]


def check_package(path, fails):
    name = os.path.basename(path)
    try:
        with zipfile.ZipFile(path) as z:
            bad = z.testzip()
            if bad:
                fails.add("%s: entry %s has a bad CRC" % (name, bad))
            for entry in z.namelist():
                if entry.lower().endswith(".xml"):
                    try:
                        xml.dom.minidom.parseString(z.read(entry))
                    except Exception as e:  # any parser error is a malformed part
                        fails.add("%s: %s is not well-formed XML: %s" % (name, entry, e))
    except zipfile.BadZipFile as e:
        fails.add("%s: not a zip package: %s" % (name, e))


def check_truth_sums(truth, fails):
    for name, inv in truth.items():
        goods = inv["GoodsInfos"]
        # On an invoice with a goods list the list lines (Type 2) carry the goods; the invoice
        # page shows one summary line of the same totals.
        listed = [g for g in goods if g.get("Type") == 2] or goods
        amount = sum(money(g["Amount"]) for g in listed)
        tax = sum(money(g["TaxAmount"]) for g in listed)
        if amount != money(inv["TaxExclusiveTotalAmount"]):
            fails.add("%s truth: lines sum to %s, TaxExclusiveTotalAmount is %s" % (
                name, amount, inv["TaxExclusiveTotalAmount"]))
        if tax != money(inv["TaxTotalAmount"]):
            fails.add("%s truth: line taxes sum to %s, TaxTotalAmount is %s" % (name, tax, inv["TaxTotalAmount"]))
        if money(inv["TaxExclusiveTotalAmount"]) + money(inv["TaxTotalAmount"]) != money(
                inv["TaxInclusiveTotalAmount"]):
            fails.add("%s truth: amount + tax differs from TaxInclusiveTotalAmount" % name)


def regenerate(args):
    fails = Failures()
    os.makedirs(args.work, exist_ok=True)
    for name in DOCUMENTS:
        target = os.path.join(args.work, name)
        if os.path.exists(target):
            os.remove(target)
    run = subprocess.run([sys.executable, args.generator, "--out", args.work], capture_output=True, text=True)
    if run.returncode != 0:
        fails.add("generator failed (%d): %s" % (run.returncode, run.stderr.strip()))
        return fails.report()

    for name in DOCUMENTS:
        fresh = os.path.join(args.work, name)
        committed = os.path.join(args.committed, name)
        if not os.path.exists(fresh):
            fails.add("the generator did not write " + name)
            continue
        check_package(fresh, fails)
        if not os.path.exists(committed):
            fails.add("%s is not committed in %s" % (name, args.committed))
            continue
        with open(fresh, "rb") as a, open(committed, "rb") as b:
            same = a.read() == b.read()
        if not same:
            # Say what differs, so a stale commit and a different zlib can be told apart.
            new, old = zip_members(fresh), zip_members(committed)
            if [(n, d) for n, _, _, d in new] == [(n, d) for n, _, _, d in old]:
                fails.add("%s: same entries and contents, different bytes (zip timestamps or the "
                          "compressor differ)" % name)
            else:
                changed = sorted({n for n, _, _, d in new} ^ {n for n, _, _, d in old} |
                                 {n for (n, _, _, d) in new for (m, _, _, e) in old if n == m and d != e})
                fails.add("%s: committed file is stale; regenerate with tools/demo/make_demo.py "
                          "(entries that differ: %s)" % (name, ", ".join(changed) or "order"))

    run = subprocess.run([sys.executable, args.generator, "--truth"], capture_output=True, text=True)
    if run.returncode != 0:
        fails.add("generator --truth failed: " + run.stderr.strip())
    else:
        truth = read_truth(args.readme)
        if json.loads(run.stdout) != truth:
            fails.add("the truth block of %s differs from `make_demo.py --truth`" % args.readme)
        check_truth_sums(truth, fails)
    return fails.report()


# ---------------------------------------------------------------------------------------------
# extract


def same_value(expected, actual):
    if isinstance(expected, bool) or expected is None:
        return expected == actual
    if isinstance(expected, (int, float)):
        try:
            return abs(float(actual) - float(expected)) < 0.005
        except (TypeError, ValueError):
            return False
    if isinstance(expected, str):
        if actual is None:
            return expected == ""
        if isinstance(actual, (int, float)) and not isinstance(actual, bool):
            # A column the reader types as a number ("Quantity" of template-read invoices).
            return re.fullmatch(r"-?\d+(\.\d+)?", expected) is not None and abs(float(expected) - actual) < 1e-9
        return isinstance(actual, str) and actual == expected
    return expected == actual


def line_type(line):
    extra = line.get("ExtraJson")
    if not isinstance(extra, str) or not extra:
        return None
    try:
        return json.loads(extra).get("Type")
    except (ValueError, AttributeError):
        return None


def compare_object(where, expected, actual, fails):
    if not isinstance(actual, dict):
        fails.add("%s: expected an object, got %r" % (where, actual))
        return
    for key, want in expected.items():
        got = actual.get(key)
        if isinstance(want, dict):
            compare_object("%s.%s" % (where, key), want, got, fails)
        elif not same_value(want, got):
            fails.add("%s.%s: expected %r, got %r" % (where, key, want, got))


def compare_invoice(name, truth, invoice, fails):
    expected = dict(truth)
    goods = expected.pop("GoodsInfos")
    compare_object(name, expected, invoice, fails)
    lines = invoice.get("GoodsInfos")
    if not isinstance(lines, list):
        fails.add("%s.GoodsInfos: expected a list, got %r" % (name, lines))
        return
    if len(lines) != len(goods):
        fails.add("%s.GoodsInfos: expected %d lines, got %d: %s" % (
            name, len(goods), len(lines), [l.get("Item") for l in lines if isinstance(l, dict)]))
    for i, (want, got) in enumerate(zip(goods, lines)):
        want = dict(want)
        kind = want.pop("Type", None)
        compare_object("%s.GoodsInfos[%d]" % (name, i), want, got, fails)
        if kind is not None and line_type(got) != kind:
            fails.add("%s.GoodsInfos[%d]: read from page kind %r, expected %r" % (name, i, line_type(got), kind))


def extract(args):
    fails = Failures()
    truth = read_truth(args.readme)
    run = subprocess.run([args.billtally, "-q", "--no-progress", "-j", "1", "extract", "--format", "json",
                          args.committed], capture_output=True, text=True)
    try:
        results = json.loads(run.stdout)
    except ValueError:
        fails.add("billtally extract (exit %d) printed no JSON: %s %s" % (run.returncode, run.stdout[:500],
                                                                            run.stderr[:500]))
        return fails.report()
    if run.returncode != 0:
        fails.add("billtally extract exited with %d: %s" % (run.returncode, run.stderr.strip()[-2000:]))
    by_name = {os.path.basename(r.get("file", "")): r for r in results}
    for name in DOCUMENTS:
        r = by_name.get(name)
        if r is None:
            fails.add("%s: not in the extraction output" % name)
            continue
        if "error" in r:
            fails.add("%s: extraction failed: %s" % (name, r["error"]))
            continue
        invoices = r.get("Invoices") or []
        if len(invoices) != 1:
            fails.add("%s: expected one invoice, got %d" % (name, len(invoices)))
            continue
        compare_invoice(name, truth[name], invoices[0], fails)
    return fails.report()


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    r = sub.add_parser("regenerate")
    r.add_argument("--generator", required=True)
    r.add_argument("--committed", required=True)
    r.add_argument("--work", required=True)
    e = sub.add_parser("extract")
    e.add_argument("--billtally", required=True)
    e.add_argument("--committed", required=True)
    for p in (r, e):
        p.add_argument("--readme")
    args = parser.parse_args()
    if not args.readme:
        args.readme = os.path.join(args.committed, "README.md")
    return regenerate(args) if args.command == "regenerate" else extract(args)


if __name__ == "__main__":
    sys.exit(main())
