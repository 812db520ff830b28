"""billtally render and merge --format pdf on the real samples, read back by poppler."""
import os
import shutil
import subprocess
import tempfile
import unittest
import zlib
import struct

BIN = os.environ.get("BILLTALLY_BIN", "billtally")
SAMPLES = os.environ.get("BILLTALLY_SAMPLES") or os.environ.get("BILLTALLY_SAMPLES_DIR", "")
if os.path.isdir(os.path.join(SAMPLES, "ofd")):
    SAMPLES = os.path.join(SAMPLES, "ofd")


def sample(name):
    return os.path.join(SAMPLES, name)


def run(*args, env=None):
    return subprocess.run([BIN, *args], capture_output=True, text=True, timeout=300, env=env)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class RenderCommand(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="render_cli_")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def out(self, name):
        return os.path.join(self.dir, name)

    def test_pdf_text_in_reading_order_and_fonts_embedded(self):
        r = run("render", sample("standard-1p.ofd"), "-o", self.out("a.pdf"))
        self.assertEqual(r.returncode, 0, r.stderr)
        text = subprocess.run(["pdftotext", "-layout", self.out("a.pdf"), "-"], capture_output=True, text=True).stdout
        fields = ["浙江增值税电子普通发票", "发票代码：033002000211", "发票号码：83089647", "开票日期：2020年07月23日",
                  "江苏京利华新材料有限公司", "91320115MA202UKD7X", "伍佰贰拾陆圆整", "¥526.00", "兰溪市悦济舫餐厅"]
        positions = [text.find(f) for f in fields]
        self.assertTrue(all(p >= 0 for p in positions), list(zip(fields, positions)))
        self.assertEqual(positions, sorted(positions), "fields out of reading order")
        # The seal's ring lettering is a picture, not page text.
        self.assertNotIn("全国统一发票监制章", text.replace(" ", "").replace("\n", ""))
        fonts = subprocess.run(["pdffonts", self.out("a.pdf")], capture_output=True, text=True).stdout.splitlines()[2:]
        self.assertTrue(fonts)
        for line in fonts:
            cols = line.split()
            self.assertEqual(cols[-5:-2], ["yes", "yes", "yes"], line)  # emb sub uni
            self.assertRegex(cols[0], r"^[A-Z]{6}\+")
        info = subprocess.run(["pdfinfo", self.out("a.pdf")], capture_output=True, text=True).stdout
        self.assertRegex(info, r"Title:\s+standard-1p")
        self.assertIn("83089647", info)  # the invoice number in the keywords
        self.assertRegex(info, r"Page size:\s+595.2\d* x 396.85 pts")

    def test_png_pages_and_resolution(self):
        # --pages takes page indexes and --page-numbers page numbers, as extract; the files are
        # named by page number either way.
        for option, pages in (("--pages", "0,3-4"), ("--page-numbers", "1,4-5")):
            folder = self.out("pages" + option)
            r = run("render", sample("standard-goodslist-5p.ofd"), "--format", "png", "--dpi", "100", option, pages,
                    "-o", folder)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(sorted(os.listdir(folder)),
                             ["standard-goodslist-5p-1.png", "standard-goodslist-5p-4.png",
                              "standard-goodslist-5p-5.png"])
            self.assertEqual(png_size(os.path.join(folder, "standard-goodslist-5p-1.png")), (827, 552))  # 210 x 140 mm
            self.assertEqual(png_size(os.path.join(folder, "standard-goodslist-5p-4.png")), (827, 1170))  # A4
        r = run("render", sample("standard-1p.ofd"), "--format", "png", "-o", self.out("one.png"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(png_size(self.out("one.png")), (1654, 1103))  # default 200 dpi

    def test_folder_of_documents_with_a_bad_one(self):
        src = self.out("in")
        os.mkdir(src)
        for name in ["standard-1p.ofd", "toll-1p.ofd"]:
            shutil.copy(sample(name), src)
        with open(os.path.join(src, "broken.ofd"), "wb") as f:
            f.write(open(sample("standard-1p.ofd"), "rb").read()[:3000])
        r = run("render", src, "-o", self.out("pdfs"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("broken.ofd", r.stderr)
        self.assertEqual(sorted(os.listdir(self.out("pdfs"))), ["standard-1p.pdf", "toll-1p.pdf"])
        for name in os.listdir(self.out("pdfs")):
            check = subprocess.run(["pdfinfo", os.path.join(self.out("pdfs"), name)], capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stderr)

    def test_bad_page_list_writes_nothing_and_leaves_the_old_file(self):
        target = self.out("keep.pdf")
        with open(target, "wb") as f:
            f.write(b"old")
        cases = [
            ("--pages", "1", "the document has 1 page (indexes 0-0), not page index 1"),
            ("--pages", "0,2-1", 'page list "2-1" is not a page index or range such as 0,2-4'),
            ("--pages", "x", 'page list "x" is not a page index'),
            ("--page-numbers", "0", "the document has 1 page, not page 0"),
            ("--page-numbers", "7", "the document has 1 page, not page 7"),
            ("--page-numbers", "1,", 'page list "" is not a page number or range such as 1,3-5'),
        ]
        for option, pages, message in cases:
            r = run("render", sample("standard-1p.ofd"), option, pages, "-o", target)
            self.assertEqual(r.returncode, 1, pages)
            self.assertIn(message, r.stderr)
        r = run("render", sample("standard-1p.ofd"), "--pages", "0", "--page-numbers", "1", "-o", target)
        self.assertEqual(r.returncode, 2, r.stderr)  # one or the other
        self.assertEqual(open(target, "rb").read(), b"old")
        self.assertEqual(os.listdir(self.dir), ["keep.pdf"])  # no temporary file left

    def test_kept_font_matches_give_the_same_picture(self):
        # The first run matches the installed fonts through fontconfig and keeps the matches;
        # the second draws from the kept ones; a damaged file is ignored and written anew.
        env = dict(os.environ, XDG_CACHE_HOME=self.out("cache"))
        kept = self.out("cache/billtally/font-matches")
        pictures = []
        for step in ("first", "kept", "damaged"):
            if step == "damaged":
                with open(kept, "w") as f:
                    f.write("billtally font matches 1\nmatch\tNoto Serif CJK SC|AR PL UMing CN\t0\t/nonexistent.ttf\n")
            target = self.out(step + ".png")
            r = run("render", sample("standard-1p.ofd"), "--format", "png", "--dpi", "100", "-o", target, env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertNotIn("warning", r.stderr)
            with open(target, "rb") as f:
                pictures.append(f.read())
            with open(kept) as f:
                text = f.read()
            self.assertTrue(text.startswith("billtally font matches 1\nenv\t"), text[:200])
            self.assertRegex(text, r"\nmatch\tNoto Serif CJK SC\|AR PL UMing CN\t\d+\t/\S+\.tt[cf]\n")
            self.assertNotIn("/nonexistent.ttf", text)
        self.assertEqual(pictures[0], pictures[1])
        self.assertEqual(pictures[0], pictures[2])

    def test_merge_as_pdf_two_up(self):
        r = run("merge", "--two-up", "--format", "pdf", sample("standard-1p.ofd"), sample("toll-1p.ofd"),
                "-o", self.out("m.pdf"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.listdir(self.dir), ["m.pdf"])  # the intermediate OFD is gone
        info = subprocess.run(["pdfinfo", self.out("m.pdf")], capture_output=True, text=True).stdout
        self.assertRegex(info, r"Pages:\s+1\b")
        self.assertRegex(info, r"Page size:\s+595.2\d* x 841.89 pts \(A4\)")
        text = subprocess.run(["pdftotext", "-layout", self.out("m.pdf"), "-"], capture_output=True, text=True).stdout
        self.assertIn("83089647", text)
        self.assertIn("40541075", text)
        self.assertLess(text.find("83089647"), text.find("40541075"))  # top half first


if __name__ == "__main__":
    unittest.main()
