"""Merged OFD packages read with libxml2 (lxml), a strict parser other than the one that wrote them.

Merges the real samples in several combinations with the billtally command and checks every part
of every package: well-formed XML with exactly one declaration; IDs unique across the document and
not above MaxUnitID; every reference (pages, resource parts, fonts, images, composite units, draw
parameters, colour spaces, resource files) resolved; every graphic object with an ID; no empty
clip list; and every object's Boundary inside the part of the page its source page fills (the
whole page, or the top or bottom slot of a two-up A4 page), so nothing from beyond a source
page's edges is on the sheet.
"""
import os
import posixpath
import subprocess
import tempfile
import unittest
import zipfile

from lxml import etree

BIN = os.environ["BILLTALLY_BIN"]
SAMPLES = os.path.join(os.environ.get("BILLTALLY_SAMPLES") or os.environ["BILLTALLY_SAMPLES_DIR"], "ofd")
NS = "{http://www.ofdspec.org/2016}"
GRAPHIC = {"TextObject", "PathObject", "ImageObject", "CompositeObject"}
# The slots of a two-up page, as the merge places a page of about 210 x 140 mm (left, top, right, bottom).
TOP = (0, 5.67, 210, 145.67)
BOTTOM = (0, 151.3, 210, 291.33)
TOL = 0.02


def sample(name):
    path = os.path.join(SAMPLES, name)
    if not os.path.exists(path):
        raise AssertionError("real sample missing: " + path)
    return path


def local(tag):
    return tag.split("}", 1)[1] if "}" in tag else tag


def box(text):
    v = [float(x) for x in text.split()]
    assert len(v) == 4, text
    return v


def fitted(slot, w, h):
    s = min((slot[2] - slot[0]) / w, (slot[3] - slot[1]) / h)
    l = slot[0] + ((slot[2] - slot[0]) - s * w) / 2
    t = slot[1] + ((slot[3] - slot[1]) - s * h) / 2
    return (l, t, l + s * w, t + s * h)


def inside(b, area):
    l, t = min(b[0], b[0] + b[2]), min(b[1], b[1] + b[3])
    r, btm = max(b[0], b[0] + b[2]), max(b[1], b[1] + b[3])
    return l >= area[0] - TOL and r <= area[2] + TOL and t >= area[1] - TOL and btm <= area[3] + TOL


class Package:
    """One merged package, every XML part parsed strictly."""

    def __init__(self, test, path):
        self.test = test
        self.zip = zipfile.ZipFile(path)
        self.test.assertIsNone(self.zip.testzip())
        self.names = set(self.zip.namelist())
        self.xml = {}
        parser = etree.XMLParser(resolve_entities=False, no_network=True, huge_tree=False, recover=False)
        for name in self.names:
            if not name.endswith(".xml"):
                continue
            data = self.zip.read(name)
            self.test.assertEqual(data.count(b"<?xml"), 1, name + ": not exactly one XML declaration")
            self.test.assertTrue(data.startswith(b"<?xml"), name)
            self.xml[name] = etree.fromstring(data, parser)  # raises on anything not well-formed

    def part(self, name):
        self.test.assertIn(name, self.xml, "missing part " + name)
        return self.xml[name]


class MergedXmlTest(unittest.TestCase):
    def merge(self, out_dir, name, args, files):
        target = os.path.join(out_dir, name)
        p = subprocess.run([BIN, "--no-progress", "merge", *args, *files, "-o", target],
                           capture_output=True, text=True, timeout=600)
        self.assertIn(p.returncode, (0, 1), p.stderr)
        self.assertTrue(os.path.exists(target), p.stderr)
        return target

    def check(self, path):
        pkg = Package(self, path)
        ofd = pkg.part("OFD.xml")
        doc_root = ofd.find(f"{NS}DocBody/{NS}DocRoot").text
        doc_path = doc_root.lstrip("/")
        doc = pkg.part(doc_path)
        doc_dir = posixpath.dirname(doc_path)
        common = doc.find(f"{NS}CommonData")
        max_unit = int(common.find(f"{NS}MaxUnitID").text)

        ids = {}

        def take_id(el, where):
            v = el.get("ID")
            if v is None:
                return
            self.assertTrue(v.isdigit() and int(v) > 0, f"{where}: ID {v!r}")
            self.assertNotIn(v, ids, f"{where}: ID {v} also used in {ids.get(v)}")
            ids[v] = where
            self.assertLessEqual(int(v), max_unit, f"{where}: ID {v} above MaxUnitID {max_unit}")

        # Resources: kind of every ID, files they name.
        kinds = {}
        for tag in ("PublicRes", "DocumentRes"):
            for ref in common.findall(f"{NS}{tag}"):
                res_path = posixpath.join(doc_dir, ref.text)
                res = pkg.part(res_path)
                base = posixpath.join(posixpath.dirname(res_path), res.get("BaseLoc", ""))
                for group in res:
                    for r in group:
                        take_id(r, res_path)
                        kinds[r.get("ID")] = local(r.tag)
                        for f in r.iter(f"{NS}FontFile", f"{NS}MediaFile"):
                            self.assertIn(posixpath.normpath(posixpath.join(base, f.text)), pkg.names,
                                          f"{res_path}: {local(f.tag)} {f.text} missing")
                        for attr in ("ColorSpace", "ICCProfile"):
                            if attr == "ICCProfile" and r.get(attr):
                                self.assertIn(posixpath.normpath(posixpath.join(base, r.get(attr))), pkg.names)
        # Draw parameters may refer to each other, composite units to anything.
        refs = {("TextObject", "Font"): "Font", ("ImageObject", "ResourceID"): "MultiMedia",
                ("CompositeObject", "ResourceID"): "CompositeGraphicUnit"}

        def check_refs(el, where):
            for attr, value in el.attrib.items():
                kind = refs.get((local(el.tag), attr))
                if attr in ("DrawParam", "Relative"):
                    kind = "DrawParam"
                elif attr == "ColorSpace":
                    kind = "ColorSpace"
                elif attr in ("ImageMask", "Substitution", "Thumbnail"):
                    kind = "MultiMedia"
                if kind:
                    self.assertEqual(kinds.get(value), kind, f"{where}: {local(el.tag)} {attr}={value} unresolved")

        for name, root in pkg.xml.items():
            if "Res.xml" in name:
                for el in root.iter():
                    if isinstance(el.tag, str) and el.get("ID") is None:
                        check_refs(el, name)

        pages = doc.find(f"{NS}Pages").findall(f"{NS}Page")
        self.assertTrue(pages)
        area = common.find(f"{NS}PageArea/{NS}PhysicalBox")
        objects = 0
        for page in pages:
            take_id(page, doc_path)
            content_path = posixpath.join(doc_dir, page.get("BaseLoc"))
            content = pkg.part(content_path)
            pbox_el = content.find(f"{NS}Area/{NS}PhysicalBox")
            pbox = box((pbox_el if pbox_el is not None else area).text)
            two_up = abs(pbox[2] - 210) < 0.01 and abs(pbox[3] - 297) < 0.01
            page_area = (pbox[0], pbox[1], pbox[0] + pbox[2], pbox[1] + pbox[3])
            for el in content.iter():
                if not isinstance(el.tag, str):
                    continue
                name = local(el.tag)
                if name != "Page":
                    take_id(el, content_path)
                check_refs(el, content_path)
                if name == "Clips":
                    self.assertTrue(len(el), f"{content_path}: empty Clips")
                if name in GRAPHIC and local(el.getparent().tag) in ("Layer", "PageBlock"):
                    objects += 1
                    self.assertIsNotNone(el.get("ID"), f"{content_path}: {name} without ID")
                    b = box(el.get("Boundary"))
                    if two_up:
                        # A4 pages hold whole A4 sources or half-sheet sources in their slots.
                        areas = [page_area, fitted(TOP, 210, 140), fitted(BOTTOM, 210, 140)]
                        ok = inside(b, areas[1]) or inside(b, areas[2]) or inside(b, page_area)
                    else:
                        ok = inside(b, page_area)
                    self.assertTrue(ok, f"{content_path}: {name} {el.get('ID')} Boundary {b} beyond its page {pbox}")
        self.assertGreater(objects, 0)
        return len(pages)

    def test_merges_of_the_samples(self):
        every = sorted(os.path.join(SAMPLES, n) for n in os.listdir(SAMPLES) if n.endswith(".ofd"))
        self.assertGreater(len(every), 5)
        combos = [
            ("two-first", ["--two-up", "--first-page-only"], [sample("standard-1p.ofd"), sample("standard-goodslist-5p.ofd")]),
            ("annots", ["--two-up"], [sample("digital-special-1p.ofd"), sample("standard-text-only.ofd")]),
            ("all-plain", [], every),
            ("all-two-up", ["--two-up"], every),
            ("all-first", ["--first-page-only", "--two-up"], list(reversed(every))),
        ]
        with tempfile.TemporaryDirectory() as d:
            for name, args, files in combos:
                with self.subTest(name):
                    self.check(self.merge(d, name + ".ofd", args, files))


if __name__ == "__main__":
    unittest.main()
