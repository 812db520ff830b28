#!/usr/bin/env python3
"""Template kinds without a real sample, read from a real layout relabelled as that kind.

    relabelled_layouts_test.py BILLTALLY SAMPLES_OFD_DIR

The fully digital special invoice `digital-special-1p.ofd` is copied with its goods table
turned into a construction-service table (建筑服务发生地, 建筑项目名称 in place of the goods
columns, their values in place of the quantity and price: with the headers where the index
places them, with each header further left, and with the page moved), and into a real-estate
table (产权证书/不动产权证号 and 面积单位 in place of 规格型号 and 单位). The copies are read with
`billtally extract`; every field must come out right and the kind must be the relabelled one.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import zipfile

FAILURES = []


def check(what, got, want):
    if got != want:
        FAILURES.append("%s: got %r, want %r" % (what, got, want))


def text_object(oid, x, y, w, h, font, size, text, advance):
    """A text object of one line, its glyphs advance apart from its left edge."""
    n = len(text)
    delta = (' DeltaX="g %d %s"' % (n - 1, advance)) if n > 1 else ""
    return ('<ofd:TextObject ID="%s" Boundary="%s %s %s %s" Font="%s" Size="%s"><ofd:TextCode X="0" Y="%s"%s>%s'
            '</ofd:TextCode></ofd:TextObject>' % (oid, x, y, w, h, font, size, round(h * 0.9, 4), delta, text))


def replace_object(xml, old_text, new_object):
    """Replaces the text object whose text is old_text (its ID and font kept) by new_object(id, font, size);
    None removes it."""
    pattern = re.compile(r'<ofd:TextObject ID="(\d+)"[^>]*Font="(\d+)" Size="([\d.]+)">\s*<ofd:TextCode[^>]*>%s'
                         r'</ofd:TextCode>\s*</ofd:TextObject>' % re.escape(old_text))
    m = pattern.search(xml)
    if not m:
        raise SystemExit("relabelling: no text object %r" % old_text)
    new = new_object(m.group(1), m.group(2), m.group(3)) if new_object else ""
    return xml[:m.start()] + new + xml[m.end():]


def move_all(xml, dx, dy):
    def move(m):
        x, y, w, h = m.group(2).split()
        return '%s"%s %s %s %s"' % (m.group(1), round(float(x) + dx, 4), round(float(y) + dy, 4), w, h)
    return re.sub(r'(<ofd:(?:TextObject|PathObject|ImageObject)\b[^>]*?Boundary=)"([^"]+)"', move, xml)


def make_copy(src, dst, headers, values, page_dx, page_dy):
    """headers / values: (old text, new text, x, width, advance) for the template page / the page; a new text
    None removes the old object, an old text None adds the new one."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            if info.is_dir():
                continue
            data = zin.read(info)
            name = info.filename
            # The structured sources are left out: the page is all there is to read.
            if name.lower().endswith("ofd.xml"):
                data = re.sub(rb"<(\w+:)?CustomDatas\b.*?</\1CustomDatas>", b"", data, flags=re.S)
            if "/Tags/" in name or "/Attachs/" in name:
                continue
            if name.endswith("Document.xml"):
                data = re.sub(rb"<(\w+:)?CustomTags\b[^>]*>.*?</\1CustomTags>", b"", data, flags=re.S)
                data = re.sub(rb"<(\w+:)?Attachments\b[^>]*>.*?</\1Attachments>", b"", data, flags=re.S)
            for part, changes, y, h in (("Tpls/Tpl_0/Content.xml", headers, 53, 3.3),
                                        ("Pages/Page_0/Content.xml", values, 56.1059, 4.5)):
                if not name.endswith(part):
                    continue
                xml = data.decode("utf-8")
                for old, text, x, w, advance in changes:
                    if old is None:  # a value of its own, in the font of the page's first value
                        font = re.search(r'Font="(\d+)" Size="3.175"', xml).group(1)
                        at = xml.rindex("</ofd:Layer>")
                        xml = xml[:at] + text_object(str(90000 + len(xml) % 1000), x, y, w, h, font, 3.175, text,
                                                     advance) + xml[at:]
                        continue
                    xml = replace_object(xml, old, None if text is None else (
                        lambda i, f, s, text=text, x=x, w=w, advance=advance:
                        text_object(i, x, y, w, h, f, s, text, advance)))
                data = move_all(xml, page_dx, page_dy).encode("utf-8")
            zout.writestr(name, data)


def architectural(place_left):
    # Headers at the index's place (50 and 96 mm) or further left, where a form might print them
    # right after the item column and the place column.
    place_x, project_x = (42.5, 92.0) if place_left else (50.0, 96.0)
    headers = [("规格型号", "建筑服务发生地", place_x, 24, 3.175), ("单 位", None, 0, 0, 0),
               ("数 量", "建筑项目名称", project_x, 20, 3.175), ("单 价", None, 0, 0, 0)]
    values = [("1", "北京市朝阳区", place_x - 1, 40, 3.175), ("4197.16981132075", "某某大厦项目", project_x - 1, 30, 3.175)]
    want = {"kind": "Architectural", "Specification": "北京市朝阳区", "MeasurementDimension": "某某大厦项目"}
    return headers, values, want


def immovable():
    headers = [("规格型号", "产权证书/不动产权证号", 41.6, 33, 3.175), ("单 位", "面积单位", 77.8, 13, 3.175)]
    values = [(None, "京2024第0001号", 42, 30, 2.4), (None, "平方米", 78.5, 12, 3.175)]
    want = {"kind": "Immovable", "Specification": "京2024第0001号", "MeasurementDimension": "平方米"}
    return headers, values, want


def main():
    billtally, samples = sys.argv[1], sys.argv[2]
    src = os.path.join(samples, "digital-special-1p.ofd")
    cases = [("construction: headers where the index has them", architectural(False), 0.0, 0.0),
             ("construction: headers further left", architectural(True), 0.0, 0.0),
             ("construction: page moved 2 mm left and up", architectural(False), -2.0, -2.0),
             ("construction: page moved 2 mm right and down", architectural(False), 2.0, 2.0),
             ("real estate: headers where the index has them", immovable(), 0.0, 0.0),
             ("real estate: page moved 2 mm right and up", immovable(), 2.0, -2.0)]
    with tempfile.TemporaryDirectory() as work:
        files = []
        for i, (what, (headers, values, _), dx, dy) in enumerate(cases):
            dst = os.path.join(work, "relabelled-%d.ofd" % i)
            make_copy(src, dst, headers, values, dx, dy)
            files.append(dst)
        out = subprocess.run([billtally, "extract", "--format", "json", "-j", "1", "--no-progress", "-q"] + files,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
        docs = {os.path.basename(d["file"]): d.get("Invoices", []) for d in json.loads(out.stdout.decode("utf-8"))}
        for i, (what, (_, _, want), _, _) in enumerate(cases):
            invoices = docs.get("relabelled-%d.ofd" % i, [])
            check(what + ": invoices", len(invoices), 1)
            if len(invoices) != 1:
                continue
            inv = invoices[0]
            check(what + ": kind", inv.get("InvoiceMainType"), want["kind"])
            check(what + ": pages", inv.get("PageRange"), "0")
            check(what + ": number", inv.get("InvoiceNo"), "24112000000048542163")
            check(what + ": date", inv.get("IssueDate"), "2024年05月28日")
            check(what + ": buyer", (inv.get("Buyer") or {}).get("BuyerName"), "海南麒麟云服科技有限公司")
            check(what + ": seller", (inv.get("Seller") or {}).get("SellerName"), "北京互联三六五科技有限公司")
            check(what + ": amount", inv.get("TaxExclusiveTotalAmount"), 4197.17)
            check(what + ": tax", inv.get("TaxTotalAmount"), 251.83)
            check(what + ": total", inv.get("TaxInclusiveTotalAmount"), 4449.0)
            goods = inv.get("GoodsInfos") or []
            check(what + ": goods lines", len(goods), 1)
            if goods:
                g = goods[0]
                check(what + ": item", g.get("Item"), "*信息技术服务*技术服务费")
                check(what + ": column 2", g.get("Specification"), want["Specification"])
                check(what + ": column 3", g.get("MeasurementDimension"), want["MeasurementDimension"])
                check(what + ": line amount", g.get("Amount"), 4197.17)
                check(what + ": rate", g.get("TaxScheme"), "6%")
    for f in FAILURES:
        print(f)
    print("relabelled layouts: %s" % ("every field right" if not FAILURES else "%d wrong" % len(FAILURES)))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
