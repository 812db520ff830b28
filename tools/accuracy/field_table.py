#!/usr/bin/env python3
"""The field table: what `billtally extract` reads from each real sample against its truth.

    tools/accuracy/field_table.py BILLTALLY [--samples DIR] [--only A.ofd,B.ofd] [--page-only]
                                  [--shift DX,DY] [--shift-what page|values]
                                  [--sweep [--sweep-what page|values|both] [--relative] [--max-shift MM]] [--json]

Each sample of DIR (default ../shared/samples/ofd) is read as it is, or with --page-only from a
copy without its attachments, custom tags and metadata (what a reader gets from the printed
page alone). --shift moves objects by DX, DY millimetres before reading: the whole page
(every object of the page and of its template pages) or only the values (the text objects of
the page's own content, leaving the labels of template pages where they are). --sweep runs
every step of 0.25 mm up to 2 mm in x and in y, both ways, for both kinds of shift, page alone,
and prints one line per shift. With --relative a shift fails only where it loses a field that
the page alone reads right unshifted (what a shift must never cost).

Prints one line per sample with the fields that differ from the truth (truths.json beside this
script), then the share of fields read right. Exit status 1 when any field differs.
"""
import argparse
import io
import json
import os
import re
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))

FIELDS = ["kind", "pages", "code", "number", "date", "machine", "check", "buyer", "buyerTaxId",
          "seller", "sellerTaxId", "amount", "tax", "total", "goods"]


def read_fields(inv):
    buyer = inv.get("Buyer") or {}
    seller = inv.get("Seller") or {}
    return {
        "kind": inv.get("InvoiceMainType"),
        "pages": inv.get("PageRange"),
        "code": inv.get("InvoiceCode"),
        "number": inv.get("InvoiceNo"),
        "date": re.sub(r"\D", "", inv.get("IssueDate") or ""),
        "machine": inv.get("MachineNo"),
        "check": (inv.get("InvoiceCheckCode") or "").replace(" ", ""),
        "buyer": buyer.get("BuyerName"),
        "buyerTaxId": buyer.get("BuyerTaxID"),
        "seller": seller.get("SellerName"),
        "sellerTaxId": seller.get("SellerTaxID"),
        "amount": inv.get("TaxExclusiveTotalAmount"),
        "tax": inv.get("TaxTotalAmount"),
        "total": inv.get("TaxInclusiveTotalAmount"),
        "goods": len(inv.get("GoodsInfos") or []),
    }


def same(field, got, want):
    if isinstance(want, float) or field in ("amount", "tax", "total"):
        try:
            return abs(float(got) - float(want)) < 0.005
        except (TypeError, ValueError):
            return False
    return (got or "") == want


# ---- copies of a package -------------------------------------------------------------------

def _local(tag):
    return r"(?:\w+:)?" + tag


def strip_sources(name, data):
    """The part without what is not the printed page: metadata, attachments, custom tags."""
    if name.lower().endswith("ofd.xml"):
        text = data.decode("utf-8", "replace")
        text = re.sub(r"<(\w+:)?CustomDatas\b.*?</\1CustomDatas>", "", text, flags=re.S)
        text = re.sub(r"<(\w+:)?CustomDatas\s*/>", "", text)
        return text.encode("utf-8")
    if name.lower().endswith("document.xml"):
        text = data.decode("utf-8", "replace")
        for tag in ("Attachments", "CustomTags"):
            text = re.sub(r"<(\w+:)?%s\b[^>]*?/>" % tag, "", text)
            text = re.sub(r"<(\w+:)?%s\b[^>]*>.*?</\1%s>" % (tag, tag), "", text, flags=re.S)
        return text.encode("utf-8")
    return data


def dropped_with_sources(name):
    low = name.lower()
    return "/attachs/" in low or low.endswith("attachments.xml") or "/tags/" in low or "customtag" in low


_BOUNDARY = re.compile(r'(<(\w+:)?(TextObject|PathObject|ImageObject|CompositeObject)\b[^>]*?\bBoundary=")([^"]*)(")')


def shift_part(data, dx, dy, text_only):
    text = data.decode("utf-8", "replace")

    def move(m):
        if text_only and m.group(3) != "TextObject":
            return m.group(0)
        nums = m.group(4).split()
        if len(nums) != 4:
            return m.group(0)
        try:
            x, y = float(nums[0]) + dx, float(nums[1]) + dy
        except ValueError:
            return m.group(0)
        return "%s%s %s %s %s%s" % (m.group(1), _fmt(x), _fmt(y), nums[2], nums[3], m.group(5))

    return _BOUNDARY.sub(move, text).encode("utf-8")


def _fmt(v):
    return ("%.4f" % v).rstrip("0").rstrip(".")


def is_page_content(name):
    return re.search(r"/Pages/[^/]+/Content\.xml$", name, re.I) is not None


def is_template_content(name):
    return re.search(r"/Tpls/[^/]+/Content\.xml$", name, re.I) is not None


def make_copy(src, dst, page_only, shift, shift_what):
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            if info.is_dir():
                continue
            data = zin.read(info)
            name = info.filename
            if page_only:
                if dropped_with_sources(name):
                    continue
                data = strip_sources(name, data)
            if shift:
                dx, dy = shift
                if is_page_content(name):
                    data = shift_part(data, dx, dy, text_only=(shift_what == "values"))
                elif is_template_content(name) and shift_what == "page":
                    data = shift_part(data, dx, dy, text_only=False)
            zout.writestr(name, data)


# ---- reading -------------------------------------------------------------------------------

def extract(billtally, files):
    out = subprocess.run([billtally, "extract", "--format", "json", "-j", "0", "--no-progress", "-q"] + files,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    docs = json.loads(out.stdout.decode("utf-8") or "[]")
    return {os.path.basename(d["file"]): d.get("Invoices", []) for d in docs}


def sample_path(samples, name):
    """OFD samples lie in the samples folder given, PDF samples in the pdf/ folder beside it."""
    if name.endswith(".pdf"):
        return os.path.join(os.path.dirname(os.path.abspath(samples)), "pdf", name)
    return os.path.join(samples, name)


def table(billtally, samples, truths, page_only, shift, shift_what, work, only=None):
    # PDF documents are read as they are: the copies without sources and the shifts are made of
    # OFD packages only.
    names = sorted(n for n in truths if not n.startswith("_") and os.path.exists(sample_path(samples, n))
                   and (not only or n in only) and not (shift and n.endswith(".pdf")))
    files = []
    for n in names:
        src = sample_path(samples, n)
        if (page_only or shift) and n.endswith(".ofd"):
            dst = os.path.join(work, n)
            make_copy(src, dst, page_only, shift, shift_what)
            files.append(dst)
        else:
            files.append(src)
    read = extract(billtally, files)
    rows, right, total = [], 0, 0
    for n in names:
        want = truths[n]
        got = read.get(n, [])
        wrong = []
        if len(got) != len(want):
            wrong.append(("invoices", len(got), len(want)))
        for i, w in enumerate(want):
            g = read_fields(got[i]) if i < len(got) else {}
            for f in FIELDS:
                if f not in w:
                    continue
                total += 1
                if same(f, g.get(f), w[f]):
                    right += 1
                else:
                    wrong.append((f, g.get(f), w[f]))
        if not want:
            total += 1
            right += 0 if got else 1
        rows.append((n, wrong))
    return rows, right, total


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("billtally")
    ap.add_argument("--samples", default=os.path.join(
        os.environ.get("BILLTALLY_SAMPLES", os.path.join(HERE, "..", "..", "..", "shared", "samples")), "ofd"))
    ap.add_argument("--truths", default=os.path.join(HERE, "truths.json"))
    ap.add_argument("--page-only", action="store_true")
    ap.add_argument("--shift", default="")
    ap.add_argument("--shift-what", choices=["page", "values"], default="page")
    ap.add_argument("--sweep", action="store_true")
    ap.add_argument("--sweep-what", choices=["page", "values", "both"], default="both")
    ap.add_argument("--relative", action="store_true")
    ap.add_argument("--max-shift", type=float, default=2.0)
    ap.add_argument("--only", default="")
    ap.add_argument("--json", action="store_true")
    a = ap.parse_args()
    truths = json.load(open(a.truths, encoding="utf-8"))
    only = set(n for n in a.only.split(",") if n) or None

    if a.sweep:
        steps = [s * 0.25 for s in range(-8, 9) if s and abs(s * 0.25) <= a.max_shift]
        worst = 1.0
        failed = False
        report = []
        baseline = set()
        if a.relative:
            with tempfile.TemporaryDirectory() as work:
                rows, _, _ = table(a.billtally, a.samples, truths, True, None, "page", work, only)
            baseline = {(n, w[0]) for n, wrong in rows for w in wrong}
        for what in (("page", "values") if a.sweep_what == "both" else (a.sweep_what,)):
            for axis in ("x", "y"):
                for d in steps:
                    shift = (d, 0.0) if axis == "x" else (0.0, d)
                    with tempfile.TemporaryDirectory() as work:
                        rows, right, total = table(a.billtally, a.samples, truths, True, shift, what, work, only)
                    share = right / total if total else 1.0
                    worst = min(worst, share)
                    rows = [(n, [w for w in wrong if (n, w[0]) not in baseline]) for n, wrong in rows]
                    bad = ["%s:%s" % (n[:-4], ",".join(str(w[0]) for w in wrong)) for n, wrong in rows if wrong]
                    failed = failed or bool(bad)
                    report.append({"what": what, "shift": shift, "right": right, "total": total, "wrong": bad})
                    if not a.json:
                        print("%-6s %s %+5.2f mm  %3d/%3d  %s" % (what, axis, d, right, total, " ".join(bad)))
        if a.json:
            print(json.dumps(report, ensure_ascii=False, indent=1))
        else:
            print("worst share of fields right: %.1f%%%s" % (100 * worst, " (lost by a shift: none)" if not failed else ""))
        return 1 if failed else 0

    shift = tuple(float(v) for v in a.shift.split(",")) if a.shift else None
    with tempfile.TemporaryDirectory() as work:
        rows, right, total = table(a.billtally, a.samples, truths, a.page_only, shift, a.shift_what, work, only)
    if a.json:
        print(json.dumps({"rows": [{"file": n, "wrong": wrong} for n, wrong in rows], "right": right,
                          "total": total}, ensure_ascii=False, indent=1))
    else:
        for n, wrong in rows:
            status = "ok" if not wrong else "; ".join("%s %r (truth %r)" % w for w in wrong)
            print("%-36s %s" % (n, status))
        print("fields right: %d of %d (%.1f%%)" % (right, total, 100.0 * right / total if total else 100.0))
    return 0 if right == total else 1


if __name__ == "__main__":
    sys.exit(main())
