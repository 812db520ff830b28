"""End-to-end tests of the billtally command line.

Runs the built command on the real samples (BILLTALLY_SAMPLES_DIR, or BILLTALLY_SAMPLES) and
on broken inputs, and checks what the output means: invoice fields, file order, error objects
and exit statuses.
"""
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile
import xml.etree.ElementTree as ET

BIN = os.environ["BILLTALLY_BIN"]
SAMPLES = os.path.join(os.environ.get("BILLTALLY_SAMPLES") or os.environ["BILLTALLY_SAMPLES_DIR"], "ofd")
SOURCE = os.environ.get("BILLTALLY_SOURCE_DIR", "")


def sample(name):
    path = os.path.join(SAMPLES, name)
    if not os.path.exists(path):
        raise AssertionError("real sample missing: " + path)
    return path


def run(*args, check_rc=None):
    p = subprocess.run([BIN, "--no-progress", *args], capture_output=True, text=True, timeout=300)
    if check_rc is not None and p.returncode != check_rc:
        raise AssertionError("exit %d (wanted %d) for %s\nstdout: %s\nstderr: %s"
                             % (p.returncode, check_rc, args, p.stdout[-3000:], p.stderr[-3000:]))
    return p


def attachment_xml(path):
    with zipfile.ZipFile(path) as z:
        for n in z.namelist():
            if n.endswith("original_invoice.xml"):
                return z.read(n).decode("utf-8")
    raise AssertionError("no attachment in " + path)


class Broken:
    """A folder of broken inputs: empty, truncated, not OFD, unreadable."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="billtally-cli-")
        self.empty = os.path.join(self.dir, "empty.ofd")
        open(self.empty, "wb").close()
        self.truncated = os.path.join(self.dir, "truncated.ofd")
        with open(sample("standard-1p.ofd"), "rb") as f:
            data = f.read()
        with open(self.truncated, "wb") as f:
            f.write(data[: len(data) // 2])
        self.text = os.path.join(self.dir, "notes.ofd")
        with open(self.text, "w") as f:
            f.write("this is not an OFD file\n")
        self.unreadable = os.path.join(self.dir, "locked.ofd")
        if os.geteuid() == 0:
            # Permissions do not stop root: a link to itself cannot be opened by anyone.
            os.symlink(self.unreadable, self.unreadable)
        else:
            shutil.copy(sample("standard-1p.ofd"), self.unreadable)
            os.chmod(self.unreadable, 0)
        self.missing = os.path.join(self.dir, "missing.ofd")

    def close(self):
        if not os.path.islink(self.unreadable):
            os.chmod(self.unreadable, 0o600)
        shutil.rmtree(self.dir)


class ExtractTest(unittest.TestCase):
    def test_standard_samples_match_their_attachment(self):
        for name, code, number, lines in [("standard-1p.ofd", "033002000211", "83089647", 1),
                                          ("standard-goodslist-5p.ofd", "050001700111", None, 100)]:
            out = json.loads(run("extract", sample(name), check_rc=0).stdout)
            self.assertEqual(len(out), 1)
            self.assertEqual(out[0]["file"], sample(name))
            invoices = out[0]["Invoices"]
            self.assertEqual(len(invoices), 1, name)
            inv = invoices[0]
            self.assertEqual(inv["InvoiceMainType"], "Standard")
            self.assertEqual(inv["InvoiceCode"], code)
            self.assertIn("<fp:InvoiceNo>%s</fp:InvoiceNo>" % inv["InvoiceNo"], attachment_xml(sample(name)))
            if number:
                self.assertEqual(inv["InvoiceNo"], number)
            self.assertEqual(len(inv["GoodsInfos"]), lines, name)

    def test_pdf_folder_and_merge_with_ofd(self):
        # A folder walk takes the .pdf files with the .ofd ones; each PDF is read through the
        # interface of document type 3, and merge converts it to OFD.
        pdfs = os.path.join(os.path.dirname(SAMPLES), "pdf")
        out = json.loads(run("extract", pdfs, check_rc=0).stdout)
        by_name = {os.path.basename(r["file"]): r for r in out}
        self.assertIn("standard-1p.pdf", by_name)
        inv = by_name["standard-1p.pdf"]["Invoices"][0]
        self.assertEqual((inv["InvoiceCode"], inv["InvoiceNo"]), ("011002300211", "68831838"))
        self.assertEqual(by_name["not-invoice-trip-list.pdf"]["Invoices"], [])
        with tempfile.TemporaryDirectory() as d:
            merged = os.path.join(d, "m.ofd")
            run("merge", "--two-up", os.path.join(pdfs, "standard-1p-embedded-fonts.pdf"), sample("standard-1p.ofd"),
                "-o", merged, check_rc=0)
            # One A4 page, the PDF's invoice in its top half.
            pages = json.loads(run("check", merged, check_rc=0).stdout)[0]["Pages"]
            self.assertEqual(len(pages), 1)
            out = json.loads(run("extract", merged, check_rc=0).stdout)
            self.assertEqual(out[0]["Invoices"][0]["InvoiceNo"], "33838314")

    def test_digital_invoice(self):
        out = json.loads(run("extract", sample("digital-special-1p.ofd"), check_rc=0).stdout)
        inv = out[0]["Invoices"][0]
        self.assertEqual(inv["InvoiceMainType"], "Conventional")
        self.assertEqual(inv["InvoiceNo"], "24112000000048542163")
        self.assertAlmostEqual(float(inv["TaxInclusiveTotalAmount"]), 4449.00, places=2)
        self.assertAlmostEqual(float(inv["TaxTotalAmount"]), 251.83, places=2)

    def test_non_invoices_give_no_invoice(self):
        out = json.loads(run("extract", sample("not-invoice-bank-receipt.ofd"), sample("not-invoice-attachment.ofd"),
                             check_rc=0).stdout)
        self.assertEqual([o["Invoices"] for o in out], [[], []])

    def test_directory_walk_keeps_input_order_in_parallel(self):
        out = json.loads(run("-j", "4", "extract", SAMPLES, check_rc=0).stdout)
        files = [o["file"] for o in out]
        self.assertEqual(files, sorted(files))
        self.assertEqual(len(files), len([n for n in os.listdir(SAMPLES) if n.endswith(".ofd")]))

    def test_ndjson_and_pretty(self):
        p = run("extract", "--format", "ndjson", sample("standard-1p.ofd"), sample("standard-text-only.ofd"), check_rc=0)
        lines = [json.loads(l) for l in p.stdout.splitlines()]
        self.assertEqual([l["file"] for l in lines], [sample("standard-1p.ofd"), sample("standard-text-only.ofd")])
        pretty = run("extract", "--format", "pretty", sample("standard-1p.ofd"), check_rc=0).stdout
        self.assertIn("033002000211", pretty)
        self.assertIn("[Standard]", pretty)

    def test_page_selection(self):
        out = json.loads(run("extract", "--pages", "0", sample("standard-goodslist-5p.ofd"), check_rc=0).stdout)
        self.assertEqual(out[0]["Invoices"][0]["PageRange"], "0")
        out = json.loads(run("extract", "--page-numbers", "2-5", sample("standard-goodslist-5p.ofd"), check_rc=0).stdout)
        for inv in out[0]["Invoices"]:
            self.assertNotIn("0", inv["PageRange"].split(","))

    def test_progress_bar(self):
        files = [sample("standard-1p.ofd")] * 3
        # Forced on: drawn on standard error and cleared at the end.
        p = subprocess.run([BIN, "--progress", "-j", "1", "extract", "-o", os.devnull, *files],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(p.returncode, 0)
        self.assertIn("3/3 files", p.stderr)
        self.assertTrue(p.stderr.endswith("\033[K"))  # the line is cleared
        # Not a terminal and not forced: no bar.
        p = run("extract", "-o", os.devnull, *files, check_rc=0)
        self.assertNotIn("files", p.stderr)
        # A real terminal (script gives the command one): the bar appears by itself.
        if shutil.which("script"):
            cmd = " ".join([BIN, "-j", "1", "extract", "-o", os.devnull] + files)
            p = subprocess.run(["script", "-qec", cmd, os.devnull], capture_output=True, text=True, timeout=120)
            self.assertEqual(p.returncode, 0, p.stdout)
            self.assertIn("3/3 files", p.stdout)

    def test_output_file(self):
        with tempfile.TemporaryDirectory() as d:
            target = os.path.join(d, "out.json")
            run("extract", "-o", target, sample("standard-1p.ofd"), check_rc=0)
            with open(target) as f:
                self.assertEqual(json.load(f)[0]["Invoices"][0]["InvoiceCode"], "033002000211")
        # Output that cannot be written is a failure, to a named file or to standard output.
        if os.path.exists("/dev/full"):
            for fmt in ["json", "ndjson", "pretty"]:
                p = run("extract", "--format", fmt, "-o", "/dev/full", sample("standard-1p.ofd"))
                self.assertEqual(p.returncode, 1, fmt)
                self.assertIn("/dev/full", p.stderr)
                with open("/dev/full", "w") as full:
                    p = subprocess.run([BIN, "--no-progress", "extract", "--format", fmt, sample("standard-1p.ofd")],
                                       stdout=full, stderr=subprocess.PIPE, text=True, timeout=120)
                self.assertEqual(p.returncode, 1, fmt)
                self.assertIn("standard output", p.stderr)

    def test_large_batch_keeps_order_and_every_result(self):
        # More output than one write block, from many workers: every file once, in input order.
        with tempfile.TemporaryDirectory() as d:
            names = ["standard-1p.ofd", "standard-text-only.ofd", "digital-special-1p.ofd", "not-invoice-bank-receipt.ofd"]
            files = []
            for i in range(120):
                target = os.path.join(d, "%03d-%s" % (i, names[i % len(names)]))
                shutil.copy(sample(names[i % len(names)]), target)
                files.append(target)
            files.insert(60, os.path.join(d, "missing.ofd"))
            single = run("-j", "1", "extract", "--format", "ndjson", *files)
            for jobs in ["3", "8"]:
                p = run("-j", jobs, "extract", "--format", "ndjson", *files)
                self.assertEqual(p.returncode, 1)
                lines = [json.loads(l) for l in p.stdout.splitlines()]
                self.assertEqual([l["file"] for l in lines], files)
                self.assertIn("error", lines[60])
                self.assertEqual(p.stdout, single.stdout, "-j " + jobs)

    def test_broken_inputs_fail_alone(self):
        b = Broken()
        try:
            inputs = [b.missing, sample("standard-1p.ofd"), b.empty, b.truncated, b.text, b.unreadable]
            p = run("extract", *inputs)
            self.assertEqual(p.returncode, 1, p.stderr)
            out = json.loads(p.stdout)
            self.assertEqual([o["file"] for o in out], inputs)
            self.assertEqual(out[1]["Invoices"][0]["InvoiceCode"], "033002000211")
            for o in out[:1] + out[2:]:
                self.assertIn("error", o, o["file"])
                self.assertTrue(o["error"]["message"])
                self.assertIn(os.path.basename(o["file"]), p.stderr)
        finally:
            b.close()


class OtherCommandsTest(unittest.TestCase):
    def test_info_xml_meta(self):
        info = json.loads(run("info", sample("standard-1p.ofd"), check_rc=0).stdout)
        self.assertEqual(info["InvoiceCode"], "033002000211")
        self.assertEqual(info["Buyer"]["BuyerName"], "江苏京利华新材料有限公司")
        xml = run("xml", sample("standard-1p.ofd"), check_rc=0).stdout
        self.assertIn("033002000211", xml)
        self.assertIn("eInvoice", xml)
        meta = json.loads(run("meta", sample("standard-goodslist-5p.ofd"), check_rc=0).stdout)
        self.assertEqual(meta["InvoiceCode"], "050001700111")
        run("meta", sample("standard-text-only.ofd"), check_rc=1)

    def test_check(self):
        out = json.loads(run("check", sample("standard-goodslist-5p.ofd"), sample("not-invoice-bank-receipt.ofd"),
                             check_rc=0).stdout)
        self.assertTrue(out[0]["IsInvoice"])
        self.assertEqual([p["PageClass"] for p in out[0]["Pages"]], [1, 2, 2, 2, 2])
        self.assertFalse(out[1]["IsInvoice"])

    def test_usage_errors(self):
        for args in (["extract"], ["extract", "--format", "yaml", "x.ofd"], ["--bogus"], [],
                     ["merge", "a.ofd"], ["extract", "--pages", "0", "--page-numbers", "1", "x.ofd"]):
            self.assertEqual(run(*args).returncode, 2, args)

    def test_libraries_are_never_taken_from_the_current_folder(self):
        # A folder of invoices may hold anything: files named like the libraries billtally
        # loads must not be loaded from the folder it runs in.
        with tempfile.TemporaryDirectory() as d:
            for lib in ("libtqofdapi.so", "libzip.so.4", "libpugixml.so.1", "libstdc++.so.6",
                        "libc.so.6", "libmimalloc.so.2", "libdeflate.so.0", "libcrypto.so.3"):
                with open(os.path.join(d, lib), "wb") as f:
                    f.write(b"not a library")
            p = subprocess.run([os.path.abspath(BIN), "--no-progress", "check", sample("standard-1p.ofd")],
                               cwd=d, capture_output=True, text=True, timeout=60)
            self.assertEqual(p.returncode, 0, p.stderr[-2000:])

    def test_help_for_every_subcommand(self):
        for sub in ("plugins", "extract", "info", "xml", "meta", "check", "excel", "merge"):
            p = run(sub, "--help", check_rc=0)
            self.assertIn("Usage", p.stdout)

    def test_excel_lists_every_goods_line(self):
        import openpyxl  # Debian's python3-openpyxl: an independent .xlsx reader
        with tempfile.TemporaryDirectory() as d:
            target = os.path.join(d, "list.xlsx")
            run("-q", "excel", sample("standard-goodslist-5p.ofd"), sample("standard-1p.ofd"),
                sample("digital-special-1p.ofd"), "-o", target, check_rc=0)
            wb = openpyxl.load_workbook(target)
            sheets = {ws.title: list(ws.iter_rows(values_only=True)) for ws in wb.worksheets}
            standard = sheets["增值税发票"]
            # One row per goods line; the invoice's own cells are merged over its rows.
            lines = [r for r in standard[2:] if r[5]]
            self.assertEqual(len(lines), 101)  # 100 lines of the goods-list invoice, 1 of the other
            self.assertEqual({r[3] for r in standard[2:] if r[3]}, {"12235358", "83089647"})
            self.assertTrue(str(standard[-1][0]).startswith("=CONCATENATE("))
            digital = [r for r in sheets["通用发票"][2:] if r[1] == "24112000000048542163"]
            self.assertEqual(len(digital), 1)
            self.assertAlmostEqual(digital[0][7], 4197.17, places=2)

    def test_excel_bad_template_writes_nothing(self):
        with tempfile.TemporaryDirectory() as d:
            target = os.path.join(d, "list.xlsx")
            p = run("excel", sample("standard-1p.ofd"), "-o", target, "--template", os.path.join(d, "none.xls"))
            self.assertEqual(p.returncode, 1)
            self.assertIn("none.xls", p.stderr)
            self.assertFalse(os.path.exists(target))

    def test_merge_two_up(self):
        with tempfile.TemporaryDirectory() as d:
            target = os.path.join(d, "merged.ofd")
            run("merge", "--two-up", "--first-page-only", sample("standard-1p.ofd"),
                sample("standard-goodslist-5p.ofd"), "-o", target, check_rc=0)
            with zipfile.ZipFile(target) as z:
                self.assertIsNone(z.testzip())
                docs = [n for n in z.namelist() if n.endswith("Document.xml")]
                self.assertEqual(len(docs), 1)
                self.assertEqual(z.read(docs[0]).decode("utf-8").count("<ofd:Page "), 1)
            check = json.loads(run("check", target, check_rc=0).stdout)
            self.assertEqual(len(check[0]["Pages"]), 1)

    def test_merge_with_broken_inputs(self):
        b = Broken()
        try:
            target = os.path.join(b.dir, "merged.ofd")
            p = run("merge", b.missing, sample("standard-1p.ofd"), b.truncated, "-o", target)
            self.assertEqual(p.returncode, 1)
            self.assertIn("missing.ofd", p.stderr)
            self.assertIn("truncated.ofd", p.stderr)
            self.assertTrue(os.path.exists(target))
            target2 = os.path.join(b.dir, "none.ofd")
            p = run("merge", b.missing, b.text, "-o", target2)
            self.assertEqual(p.returncode, 1)
            self.assertFalse(os.path.exists(target2))
        finally:
            b.close()

    def test_plugins(self):
        out = run("plugins", check_rc=0).stdout.splitlines()
        self.assertEqual([l.split("\t")[2] for l in out], ["doctype=2", "doctype=3"])


def tree_files(d):
    return sorted(os.path.join(r, n) for r, _, names in os.walk(d) for n in names)


def broken_page_copy(src, dst, index=0):
    """A copy of src whose index-th page part (in name order) is no XML."""
    import re
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w") as zout:
        pages = sorted((n for n in zin.namelist() if re.search(r"Pages/Page_\d+/Content.xml$", n)),
                       key=lambda n: int(re.search(r"Page_(\d+)/", n).group(1)))
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == pages[index]:
                data = b"<ofd:Page broken"
            zout.writestr(item, data)


def broken_seal_copy(src, dst):
    """A copy of src whose signed values are garbage."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w") as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename.endswith("SignedValue.dat"):
                data = b"\x30\x82\x05\x00\x30\x82\x04"  # a signed value cut short
            zout.writestr(item, data)


class WritingSafetyTest(unittest.TestCase):
    """Every command that writes: refusals, atomic replacement, folder walks, messages."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="billtally-write-")
        self.a = os.path.join(self.dir, "a.ofd")
        shutil.copy(sample("standard-1p.ofd"), self.a)
        os.chmod(self.a, 0o644)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def assertRefused(self, p, text, rc=2):
        self.assertEqual(p.returncode, rc, p.stderr)
        self.assertIn(text, p.stderr)
        self.assertEqual(len([l for l in p.stderr.splitlines() if l.startswith("billtally:")]), 1, p.stderr)

    def test_output_that_is_an_input_or_the_template_is_refused(self):
        with open(self.a, "rb") as f:
            original = f.read()
        link = os.path.join(self.dir, "link.ofd")
        os.symlink(self.a, link)
        hard = os.path.join(self.dir, "hard.ofd")
        os.link(self.a, hard)
        dotted = os.path.join(self.dir, ".", "sub", "..", "a.ofd")
        os.mkdir(os.path.join(self.dir, "sub"))
        for out in (self.a, link, hard, dotted):
            for cmd in (["merge", self.a, "-o", out], ["excel", self.a, "-o", out], ["extract", self.a, "-o", out]):
                with self.subTest(cmd=cmd[0], out=out):
                    self.assertRefused(run(*cmd), "is the input")
        # extract -o names an invoice that is not among the inputs (a glob, a typo).
        self.assertRefused(run("extract", "-o", self.a, sample("toll-1p.ofd")), "is an invoice document")
        tpl = os.path.join(self.dir, "t.xls")
        shutil.copy(os.path.join(SOURCE, "data", "templates", "standard.xls"), tpl)
        self.assertRefused(run("excel", self.a, "--template", tpl, "-o", tpl), "is the template")
        with open(self.a, "rb") as f:
            self.assertEqual(f.read(), original)

    def test_empty_output_name_is_a_usage_error(self):
        for cmd in (["merge", self.a], ["excel", self.a], ["extract", self.a]):
            p = run(*cmd, "-o", "")
            self.assertEqual(p.returncode, 2, cmd)
            self.assertIn("empty", p.stderr)

    def test_folder_walk_skips_the_commands_own_output(self):
        shutil.copy(sample("toll-1p.ofd"), os.path.join(self.dir, "b.ofd"))
        out = os.path.join(self.dir, "print.ofd")
        for _ in range(2):
            run("merge", self.dir, "-o", out, check_rc=0)
            check = json.loads(run("check", out, check_rc=0).stdout)
            self.assertEqual(len(check[0]["Pages"]), 2)  # a.ofd and b.ofd once each, never print.ofd
        self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".part")], [])

    def test_atomic_replacement_keeps_the_old_file_on_failure(self):
        out = os.path.join(self.dir, "list.xlsx")
        with open(out, "wb") as f:
            f.write(b"old list")
        # A link planted where a temporary name could be is never written through.
        victim = os.path.join(self.dir, "victim")
        with open(victim, "w") as f:
            f.write("keep")
        os.symlink(victim, out + ".part")
        p = run("excel", self.a, "-o", out, "--template", os.path.join(self.dir, "none.xls"))
        self.assertEqual(p.returncode, 1)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"old list")
        run("excel", self.a, "-o", out, check_rc=0)
        with zipfile.ZipFile(out) as z:
            self.assertIsNone(z.testzip())
        with open(victim) as f:
            self.assertEqual(f.read(), "keep")
        json_out = os.path.join(self.dir, "out.json")
        with open(json_out, "w") as f:
            f.write("[]\n")
        # A write that fails leaves the earlier output as it was (here: a full disk for the data).
        if os.path.exists("/dev/full"):
            p = run("extract", self.a, "-o", "/dev/full")
            self.assertEqual(p.returncode, 1)
            self.assertIn("No space left on device", p.stderr)
            self.assertNotIn("check the folder exists", p.stderr)
        self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.startswith(".")), [])

    def test_missing_output_folder_is_found_first(self):
        fifo = os.path.join(self.dir, "pipe.ofd")
        os.mkfifo(fifo)
        for cmd in ("excel", "merge", "extract"):
            p = run(cmd, fifo, self.a, "-o", os.path.join(self.dir, "no", "such", "out.x"))
            self.assertRefused(p, "does not exist", rc=1)

    def test_unreadable_folders_are_reported_and_the_walk_goes_on(self):
        # A folder whose path is longer than the system allows cannot be opened, not even by root.
        top = os.path.join(self.dir, "tree")
        os.mkdir(top)
        shutil.copy(sample("toll-1p.ofd"), os.path.join(top, "b.ofd"))
        fd = os.open(top, os.O_RDONLY)
        try:
            for _ in range(20):
                os.mkdir("d" * 250, dir_fd=fd)
                nfd = os.open("d" * 250, os.O_RDONLY, dir_fd=fd)
                os.close(fd)
                fd = nfd
            with open(os.open("deep.ofd", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f, \
                    open(self.a, "rb") as src:
                f.write(src.read())
            fd2 = os.open(top, os.O_RDONLY)
        finally:
            os.close(fd)
        os.close(fd2)
        shutil.copy(sample("standard-1p.ofd"), os.path.join(top, "z.ofd"))
        p = run("check", top)
        self.assertEqual(p.returncode, 1)
        self.assertRegex(p.stderr, r"billtally: cannot read \S+: File name too long")
        files = [o["file"] for o in json.loads(p.stdout)]
        self.assertEqual([os.path.basename(f) for f in files], ["b.ofd", "z.ofd"])

    def test_non_regular_inputs_and_templates_are_refused(self):
        fifo = os.path.join(self.dir, "pipe.ofd")
        os.mkfifo(fifo)
        for target in ("/dev/zero", fifo):
            p = subprocess.run([BIN, "--no-progress", "extract", target], capture_output=True, text=True, timeout=60)
            self.assertEqual(p.returncode, 1)
            self.assertIn("not a regular file", p.stderr)
        p = run("excel", self.a, "-o", os.path.join(self.dir, "l.xlsx"), "--template", "/dev/zero")
        self.assertRefused(p, "/dev/zero is not a regular file", rc=1)

    def test_unreadable_pdf_gets_the_pdf_reason(self):
        pdf = os.path.join(self.dir, "invoice.pdf")
        with open(pdf, "wb") as f:
            f.write(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n")
        for cmd in (["extract", pdf], ["merge", pdf, self.a, "-o", os.path.join(self.dir, "m.ofd")],
                    ["excel", pdf, "-o", os.path.join(self.dir, "l.xlsx")], ["info", pdf]):
            p = run(*cmd)
            self.assertEqual(p.returncode, 1, cmd)
            self.assertIn("PDF", p.stderr)
            self.assertNotIn("zip", p.stderr)
            self.assertNotIn("complete OFD file", p.stderr)

    def test_nothing_to_do_is_exit_1_for_every_command(self):
        empty = os.path.join(self.dir, "empty")
        os.mkdir(empty)
        with open(os.path.join(empty, "notes.txt"), "w") as f:
            f.write("no invoices here")
        for cmd in (["extract", empty], ["check", empty], ["excel", empty, "-o", os.path.join(self.dir, "l.xlsx")],
                    ["merge", empty, "-o", os.path.join(self.dir, "m.ofd")]):
            self.assertRefused(run(*cmd), "no .ofd or .pdf files found", rc=1)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "l.xlsx")))

    def test_template_errors_name_the_template(self):
        out = os.path.join(self.dir, "l.xlsx")
        p = run("excel", self.a, "-o", out, "--template", self.a)
        self.assertRefused(p, "template " + self.a + " cannot be read: it must be an .xls workbook", rc=1)
        self.assertNotIn("templete", p.stderr)
        self.assertNotIn("cannot create", p.stderr)
        std = os.path.join(SOURCE, "data", "templates", "standard.xls")
        listing = json.dumps({"Templates": [{"FilePath": std, "InvoiceMainType": "Standart"},
                                            {"FilePath": self.a, "InvoiceMainType": "Toll"},
                                            {"FilePath": std, "InvoiceMainType": "Standard"}]})
        p = run("excel", self.a, "-o", out, "--template", listing)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn('entry 1: "Standart" is no invoice kind', p.stderr)
        self.assertIn("entry 2 (Toll): template " + self.a + " cannot be read", p.stderr)
        bad = json.dumps({"Templates": [{"FilePath": std, "InvoiceMainType": "Standart"},
                                        {"FilePath": self.a, "InvoiceMainType": "Toll"}]})
        os.remove(out)
        p = run("excel", self.a, "-o", out, "--template", bad)
        self.assertEqual(p.returncode, 1)
        self.assertIn("none of its entries can be used", p.stderr)
        self.assertFalse(os.path.exists(out))

    def test_invoices_without_template_are_counted_by_kind(self):
        std = os.path.join(SOURCE, "data", "templates", "standard.xls")
        p = run("excel", self.a, sample("digital-special-1p.ofd"), sample("toll-1p.ofd"),
                "-o", os.path.join(self.dir, "l.xlsx"), "--template", std)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertRegex(p.stderr, r"billtally: 2 invoices are left out of the list: no template for their kinds "
                                   r"\(Conventional 1, Toll 1\)")

    def test_excel_totals_read_without_recalculation(self):
        import openpyxl
        out = os.path.join(self.dir, "l.xlsx")
        run("excel", sample("standard-goodslist-5p.ofd"), self.a, "-o", out, check_rc=0)
        ws = openpyxl.load_workbook(out, data_only=True)["增值税发票"]
        rows = list(ws.iter_rows(values_only=True))
        fields = rows[1]
        sums = {}
        for name in ("数量", "金额", "税额", "价税合计"):
            col = fields.index(name)
            sums[name] = sum(r[col] for r in rows[2:-2] if isinstance(r[col], (int, float)))
        self.assertEqual(rows[-1][0], "总计：数量：%.2f    总金额：%.2f    总税额：%.2f    价税合计：%.2f"
                         % (sums["数量"], sums["金额"], sums["税额"], sums["价税合计"]))
        self.assertGreater(sums["价税合计"], 0)
        self.assertEqual(ws.page_setup.orientation, "landscape")
        self.assertEqual(ws.print_title_rows, "$1:$2")

    def test_excel_totals_in_libreoffice_without_recalculation(self):
        # LibreOffice with a fresh (default) profile keeps the stored results of a file that says
        # Excel wrote it: the CSV it converts to shows the totals the list itself stores.
        import csv
        import glob
        soffice = shutil.which("soffice") or "/usr/bin/soffice"
        self.assertTrue(os.path.exists(soffice), "soffice missing: tools/setup.sh installs libreoffice-calc-nogui")
        out = os.path.join(self.dir, "list.xlsx")
        run("excel", sample("standard-goodslist-5p.ofd"), self.a, sample("digital-special-1p.ofd"), "-o", out, check_rc=0)
        profile = os.path.join(self.dir, "profile")
        subprocess.run([soffice, "-env:UserInstallation=file://" + profile, "--headless", "--convert-to",
                        "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
                        "--outdir", self.dir, out], capture_output=True, timeout=180, check=True)
        sheets = {}
        for path in glob.glob(os.path.join(self.dir, "list-*.csv")):
            with open(path, encoding="utf-8") as f:
                rows = [r for r in csv.reader(f)]
            while rows and not any(rows[-1]):
                rows.pop()
            sheets[os.path.basename(path)[5:-4]] = rows
        self.assertIn("增值税发票", sheets)
        checked = 0
        for name, rows in sheets.items():
            fields, data, totals = rows[1], rows[2:-2], rows[-1][0]
            if "价税合计" not in fields:
                continue
            col = fields.index("价税合计")
            total = sum(float(r[col].replace(",", "")) for r in data if r[col].strip())
            if total == 0:
                continue
            self.assertIn("价税合计：%.2f" % total, totals, name)
            checked += 1
        self.assertGreaterEqual(checked, 2, sheets.keys())

    def test_merge_names_what_it_leaves_out_and_the_signatures_it_drops(self):
        badpage = os.path.join(self.dir, "badpage.ofd")
        broken_page_copy(sample("toll-1p.ofd"), badpage)
        badseal = os.path.join(self.dir, "badseal.ofd")
        broken_seal_copy(sample("standard-1p.ofd"), badseal)
        out = os.path.join(self.dir, "m.ofd")
        p = run("merge", self.a, badpage, badseal, sample("standard-text-only.ofd"), "-o", out)
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertIn("badpage.ofd: page 1 cannot be read", p.stderr)
        self.assertIn("badseal.ofd: its seals cannot be decrypted", p.stderr)
        lines = [l for l in p.stderr.splitlines() if "not kept in" in l]
        self.assertEqual(len(lines), 1, p.stderr)  # one per merged document that had signatures
        self.assertIn("a.ofd: 1 signature not kept in " + out, lines[0])
        self.assertTrue(os.path.exists(out))
        self.assertIn("Signatures are not kept", run("merge", "--help", check_rc=0).stdout)
        # A page size the new document cannot hold is named too, not dropped in silence.
        huge = os.path.join(self.dir, "huge.ofd")
        with zipfile.ZipFile(sample("toll-1p.ofd")) as zin, zipfile.ZipFile(huge, "w") as zout:
            for item in zin.infolist():
                data = zin.read(item.filename)
                if item.filename.endswith(".xml"):
                    data = data.replace(b"<ofd:PhysicalBox>0 0 ", b"<ofd:PhysicalBox>0 0 9")
                zout.writestr(item, data)
        p = run("merge", huge, self.a, "-o", out)
        self.assertEqual(p.returncode, 1)
        self.assertRegex(p.stderr, r"huge.ofd: page 1 has no usable size \(9[\d.]+ x [\d.]+ mm\); left out of the merge")
        # A document whose pages cannot be read is an error for that document, with the cause.
        p = run("extract", badpage)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(json.loads(p.stdout)[0]["error"]["message"].split(" (")[0], "page 1 cannot be read")
        # Some pages unreadable, others read: the invoices found are listed, the document named.
        partly = os.path.join(self.dir, "partly.ofd")
        broken_page_copy(sample("standard-goodslist-5p.ofd"), partly, 3)
        p = run("extract", partly)
        self.assertEqual(p.returncode, 1)
        self.assertTrue(json.loads(p.stdout)[0]["Invoices"])
        self.assertIn("partly.ofd: page 4 cannot be read", p.stderr)

    def test_default_stderr_carries_only_the_commands_messages(self):
        p = run("extract", sample("not-invoice-bank-receipt.ofd"), check_rc=0)
        self.assertEqual(p.stderr, "")
        p = run("--log-level", "error", "extract", sample("not-invoice-bank-receipt.ofd"), check_rc=0)
        self.assertIn("OFDInvoice::", p.stderr)
        p = run("-v", "extract", sample("not-invoice-bank-receipt.ofd"), check_rc=0)
        self.assertIn("OFDInvoice::", p.stderr)

    def test_misleading_messages_are_gone(self):
        long_path = os.path.join(self.dir, "x" * 300 + ".ofd")
        p = run("extract", long_path)
        self.assertIn("File name too long", p.stderr)
        self.assertNotIn("no such file", p.stderr)


class KillTest(unittest.TestCase):
    """SIGTERM and SIGKILL at several moments of excel and merge onto an existing good file."""

    def good(self, path, kind):
        with zipfile.ZipFile(path) as z:
            if z.testzip() is not None:
                return False
            if kind == "excel":
                import openpyxl
                openpyxl.load_workbook(path)
            else:
                json.loads(run("check", path, check_rc=0).stdout)
        return True

    def test_interrupted_writes_leave_the_old_file_or_the_new_one(self):
        import signal
        import time
        d = tempfile.mkdtemp(prefix="billtally-kill-")
        try:
            inputs = [SAMPLES] * 12
            for kind in ("excel", "merge"):
                out = os.path.join(d, "out." + ("xlsx" if kind == "excel" else "ofd"))
                args = [BIN, "--no-progress", "-j", "2", kind, *inputs, "-o", out]
                start = time.monotonic()
                subprocess.run(args, capture_output=True, timeout=600, check=True)
                full = time.monotonic() - start
                with open(out, "rb") as f:
                    old = f.read()
                self.assertTrue(self.good(out, kind))
                outcomes = set()
                for sig in (signal.SIGTERM, signal.SIGKILL):
                    for frac in (0.05, 0.3, 0.6, 0.85, 0.95, 0.99):
                        with open(out, "wb") as f:
                            f.write(old)
                        p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                        time.sleep(full * frac)
                        p.send_signal(sig)
                        p.wait(timeout=600)
                        with open(out, "rb") as f:
                            now = f.read()
                        if now == old:
                            outcomes.add("old")
                        else:
                            self.assertTrue(self.good(out, kind), f"{kind} {sig.name} at {frac}: a partial file")
                            outcomes.add("new")
                        temps = [n for n in os.listdir(d) if n.endswith(".part")]
                        if sig == signal.SIGTERM:
                            self.assertEqual(temps, [], f"{kind} SIGTERM at {frac}")
                        for n in temps:
                            os.remove(os.path.join(d, n))
                self.assertIn("old", outcomes, kind)
        finally:
            shutil.rmtree(d)


class InstallTest(unittest.TestCase):
    def test_installed_layout_runs_like_the_build_tree(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run([os.environ["CMAKE_COMMAND"], "--install", os.environ["BILLTALLY_BUILD_DIR"],
                            "--prefix", prefix], check=True, capture_output=True)
            for part in ("bin/billtally", "lib/billtally/libtqofdapi.so", "lib/billtally/plugins/libbilltally.so",
                         "lib/billtally/plugins/invoice/FDEITemplate.ini", "share/billtally/templates/templates.json",
                         "share/billtally/templates/standard.xls"):
                self.assertTrue(os.path.exists(os.path.join(prefix, part)), part)
            installed = os.path.join(prefix, "bin", "billtally")
            p = subprocess.run([installed, "--no-progress", "extract", sample("digital-special-1p.ofd")],
                               capture_output=True, text=True, timeout=120)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(json.loads(p.stdout)[0]["Invoices"][0]["InvoiceMainType"], "Conventional")
            target = os.path.join(prefix, "list.xlsx")
            p = subprocess.run([installed, "-q", "excel", sample("standard-1p.ofd"), "-o", target],
                               capture_output=True, text=True, timeout=120)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertTrue(os.path.exists(target))


if __name__ == "__main__":
    unittest.main()


# ---- The invoice record of every sample against its truth (samples/README.md) ----------------

FIELDS = ("InvoiceCode", "InvoiceNo", "MachineNo", "IssueDate", "TaxExclusiveTotalAmount", "TaxTotalAmount",
          "TaxInclusiveTotalAmount", "BuyerName", "BuyerTaxID", "SellerName", "SellerTaxID")
AMOUNTS = ("TaxExclusiveTotalAmount", "TaxTotalAmount", "TaxInclusiveTotalAmount")


def attachment_truth(name):
    """The identifying fields, totals and parties of a sample's "original_invoice" attachment."""
    root = ET.fromstring(attachment_xml(sample(name)))

    def text(*path):
        node = root
        for step in path:
            node = next((c for c in node if c.tag.split("}")[-1] == step), None)
            if node is None:
                return ""
        return (node.text or "").strip()

    t = {f: text(f) for f in ("InvoiceCode", "InvoiceNo", "MachineNo", "IssueDate")}
    for f in AMOUNTS:
        t[f] = float(text(f))
    for side in ("Buyer", "Seller"):
        for f in ("Name", "TaxID"):
            t[side + f] = text(side, side + f)
    return t


def printed(number, date, amount, tax, total, buyer=None, seller=None, code="", machine=""):
    t = {"InvoiceCode": code, "InvoiceNo": number, "MachineNo": machine, "IssueDate": date,
         "TaxExclusiveTotalAmount": amount, "TaxTotalAmount": tax, "TaxInclusiveTotalAmount": total}
    for side, party in (("Buyer", buyer), ("Seller", seller)):
        if party:
            t[side + "Name"], t[side + "TaxID"] = party
    return t


def truths():
    """Sample -> the fields its truth names. Dates as the invoice prints them."""
    t = {n: attachment_truth(n) for n in ("standard-1p.ofd", "standard-goodslist-5p.ofd",
                                           "standard-1p-address-two-lines.ofd", "standard-1p-discount.ofd")}
    t["standard-text-only.ofd"] = printed("00000000", "2024年11月07日", 11.92, 1.08, 13.00, code="000000000000",
                                          machine="999999999999")
    t["standard-text-only.ofd"].update({"BuyerName": "xxxxxxx有限公司", "SellerName": "武汉地铁集团有限公司"})
    t["toll-1p.ofd"] = printed("40541075", "2024年03月11日", 27.97, 2.52, 30.49,
                               ("广西建工集团第四建筑工程有限责任公司", "91450300198854457U"),
                               ("广西桂鹿高速公路有限公司", "91450000MA5PT09H3P"), "045002100112", "499098007002")
    t["digital-special-1p.ofd"] = printed("24112000000048542163", "2024年05月28日", 4197.17, 251.83, 4449.00)
    t["digital-special-1p.ofd"].update({"BuyerName": "海南麒麟云服科技有限公司", "SellerName": "北京互联三六五科技有限公司"})
    t["digital-special-1p-b.ofd"] = printed("24412000000243455703", "2024年12月31日", 159.29, 20.71, 180.00,
                                            ("珠海仓链医药有限公司", "91440003MAE5YTFA9G"),
                                            ("洛阳市康祥医药有限责任公司", "91410302721856239R"))
    t["digital-ordinary-1p.ofd"] = printed("25422000000003570205", "2025年01月06日", 261.39, 2.61, 264.00,
                                           ("统信软件技术有限公司", "91110302MA01NP925M"),
                                           ("武汉东湖新技术开发区柴房老味餐饮店", "92420100MA4JMP6D4P"))
    t["digital-passenger-2p.ofd"] = printed("23442000000075223501", "2023年05月23日", 47.84, 1.44, 49.28)
    # Read from its XBRL attachment, whose date is written 2022-03-17.
    t["railway-ticket.ofd"] = printed("22119130671000000049", "2022-03-17", 166.05, 14.95, 181.00,
                                      ("铁路客票电子发票测试单位", "91110001110AE35858"))
    return t


# Fields read otherwise than their truth today, outside the record mends: the page reading of
# the toll layout. Each is checked to still differ, so that a fix moves it out.
KNOWN_GAPS = {}
# Samples not read as invoices yet.
NOT_READ = set()
NOT_INVOICES = ("not-invoice-bank-receipt.ofd", "not-invoice-bank-receipt-b.ofd", "not-invoice-certificate.ofd",
                "not-invoice-attachment.ofd")


def flatten(invoice):
    """The FIELDS of an invoice object or record JSON; missing members as ""."""
    out = {}
    for f in FIELDS:
        side = "Buyer" if f.startswith("Buyer") else "Seller" if f.startswith("Seller") else None
        holder = (invoice.get(side) or {}) if side else invoice
        v = holder.get(f, "")
        out[f] = round(float(v or 0), 2) if f in AMOUNTS else ("" if v is None else str(v))
    return out


def xml_fields(text):
    root = ET.fromstring(text.encode("utf-8"))
    local = lambda e: e.tag.split("}")[-1]
    record = {}
    for child in root:
        if local(child) in ("Buyer", "Seller"):
            record[local(child)] = {local(g): (g.text or "") for g in child}
        else:
            record[local(child)] = child.text or ""
    return flatten(record)


def read_three_ways(path):
    """{command: fields or None} through extract (first invoice), info and xml."""
    out = {}
    p = run("extract", "--format", "json", "-q", path)
    invoices = json.loads(p.stdout)[0].get("Invoices") or [] if p.stdout.strip() else []
    out["extract"] = flatten(invoices[0]) if invoices else None
    p = run("info", "-q", path)
    out["info"] = flatten(json.loads(p.stdout)) if p.returncode == 0 and p.stdout.strip() else None
    p = run("xml", "-q", path)
    x = xml_fields(p.stdout) if p.returncode == 0 and p.stdout.strip() else None
    out["xml"] = x if x and any(x.values()) else None
    return out, invoices


class RecordTruthTest(unittest.TestCase):
    """Every OFD sample through extract, info and xml against the truth of samples/README.md."""

    @classmethod
    def setUpClass(cls):
        cls.truth = truths()
        cls.read = {n: read_three_ways(sample(n)) for n in list(cls.truth) + list(NOT_INVOICES)}

    def test_every_sample_and_field_against_its_truth(self):
        self.assertEqual(sorted(self.read), sorted(n for n in os.listdir(SAMPLES) if n.endswith(".ofd")),
                         "a sample has no row in the table")
        for name, want in self.truth.items():
            by_command, _ = self.read[name]
            for command, got in by_command.items():
                with self.subTest(sample=name, command=command):
                    if name in NOT_READ:
                        self.assertIsNone(got, "now read: give it its truth row")
                        continue
                    self.assertIsNotNone(got, "no invoice read")
                    for field, value in want.items():
                        if (name, field) in KNOWN_GAPS:
                            self.assertNotEqual(got[field], value, "%s now right: drop it from KNOWN_GAPS" % field)
                        else:
                            self.assertEqual(got[field], value, field)
        for name in NOT_INVOICES:
            with self.subTest(sample=name):
                by_command, _ = self.read[name]
                self.assertIsNone(by_command["extract"])
                self.assertIsNone(by_command["info"])

    def test_no_field_is_longer_than_its_truth(self):
        # Values appended twice (an incomplete structured source, then the page; two invoices
        # in one record) come back longer than the truth, whatever they hold.
        for name, want in self.truth.items():
            for command, got in self.read[name][0].items():
                if got is None:
                    continue
                for field, value in want.items():
                    if field not in AMOUNTS and (name, field) not in KNOWN_GAPS:
                        with self.subTest(sample=name, command=command, field=field):
                            self.assertLessEqual(len(got[field]), len(value), got[field])

    def test_page_ranges_and_goods_lines(self):
        cases = [("standard-goodslist-5p.ofd", "0,1,2,3,4", 100), ("standard-1p-discount.ofd", "0", 2),
                 ("standard-text-only.ofd", "0", 3), ("toll-1p.ofd", "0", 1), ("digital-special-1p-b.ofd", "0", None)]
        for name, pages, lines in cases:
            with self.subTest(sample=name):
                invoices = self.read[name][1]
                self.assertEqual(len(invoices), 1)
                self.assertEqual(invoices[0]["PageRange"], pages)
                if lines is not None:
                    self.assertEqual(len(invoices[0]["GoodsInfos"]), lines)


def with_attachment_values(src, dst, hide_tags=False, **values):
    """A copy of the package src whose "original_invoice" elements named in values hold the
    given texts instead of their own; with hide_tags, its custom tag tree no longer starts
    with an "eInvoice" node."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if hide_tags and "/Tags/" in item.filename:
                data = data.replace(b"fp:eInvoice", b"fp:eInvoiceCopy")
            if item.filename.endswith("original_invoice.xml"):
                text = data.decode("utf-8")
                for element, value in values.items():
                    start = text.index(":%s>" % element) + len(element) + 2
                    end = text.index("</", start)
                    text = text[:start] + value + text[end:]
                data = text.encode("utf-8")
            zout.writestr(item, data)


class RecordMendsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="billtally-mends-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_attachment_without_machine_number_counts_and_nothing_doubles(self):
        truth = attachment_truth("standard-goodslist-5p.ofd")
        path = os.path.join(self.dir, "no-machine-number.ofd")
        with_attachment_values(sample("standard-goodslist-5p.ofd"), path, MachineNo="")
        self.assertIn("<fp:MachineNo></fp:MachineNo>", attachment_xml(path))
        read, invoices = read_three_ways(path)
        for command, got in read.items():
            with self.subTest(command=command):
                self.assertIsNotNone(got)
                for field, value in truth.items():
                    self.assertEqual(got[field], "" if field == "MachineNo" else value, field)
        info = json.loads(run("info", "-q", path, check_rc=0).stdout)
        self.assertEqual(len(info["GoodsInfos"]), 100)
        self.assertEqual(len(invoices[0]["GoodsInfos"]), 100)

    def test_page_read_after_an_incomplete_attachment_starts_clean(self):
        # Without a date the attachment does not count (and the custom tags are hidden): the
        # page is read into a fresh record, and the attachment fills only what the page does
        # not give.
        truth = attachment_truth("standard-goodslist-5p.ofd")
        path = os.path.join(self.dir, "no-date.ofd")
        with_attachment_values(sample("standard-goodslist-5p.ofd"), path, hide_tags=True, IssueDate="")
        log = run("info", "--log-level", "info", path, check_rc=0).stderr
        self.assertIn("From textpage", log)
        self.assertNotIn("From CustomTag", log)
        read, _ = read_three_ways(path)
        for command in ("info", "xml"):
            with self.subTest(command=command):
                got = read[command]
                for field, value in truth.items():
                    self.assertEqual(got[field], value, field)
        info = json.loads(run("info", "-q", path, check_rc=0).stdout)
        self.assertEqual(len(info["GoodsInfos"]), 100)
        self.assertFalse([g for g in info["GoodsInfos"] if "详见" in g["Item"]])
        self.assertAlmostEqual(sum(g["Amount"] for g in info["GoodsInfos"]), truth["TaxExclusiveTotalAmount"], 2)

    def test_xml_keeps_what_the_attachment_holds(self):
        # Nested extension elements, extra elements of a goods line and an amount with three
        # decimals come back as the issuer wrote them, every element in its place.
        path = os.path.join(self.dir, "extended.ofd")
        with zipfile.ZipFile(sample("standard-1p.ofd")) as zin, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zout:
            for item in zin.infolist():
                data = zin.read(item.filename)
                if item.filename.endswith("original_invoice.xml"):
                    text = data.decode("utf-8")
                    for old, new in [
                            ("<fp:GoodsInfos>", "<fp:SystemInfos><fp:SystemCode>A1</fp:SystemCode><fp:SystemName>开票系统"
                             "</fp:SystemName><fp:SystemType>1</fp:SystemType></fp:SystemInfos><fp:GoodsInfos>"),
                            ("<fp:GoodsInfo><fp:Item>", "<fp:GoodsInfo><fp:LineNo>1</fp:LineNo><fp:Code>3070401000000000000"
                             "</fp:Code><fp:Item>"),
                            ("<fp:TaxAmount>15.32</fp:TaxAmount></fp:GoodsInfo>", "<fp:TaxAmount>15.320</fp:TaxAmount></fp:GoodsInfo>")]:
                        self.assertIn(old, text)
                        text = text.replace(old, new, 1)
                    data = text.encode("utf-8")
                zout.writestr(item, data)

        def tree(e):
            return (e.tag.split("}")[-1], (e.text or "").strip(), [tree(c) for c in e])

        source = tree(ET.fromstring(attachment_xml(path).encode("utf-8")))
        got = tree(ET.fromstring(run("xml", "-q", path, check_rc=0).stdout.encode("utf-8")))
        # The printed title, which the attachment does not hold, is added at the end.
        self.assertEqual(got[2][-1][:2], ("InvoiceTitle", "浙江增值税电子普通发票"))
        self.assertEqual(got[:2] + (got[2][:-1],), source)
        goods = [c for c in got[2] if c[0] == "GoodsInfos"][0][2][0][2]
        self.assertEqual([c[0] for c in goods[:3]], ["LineNo", "Code", "Item"])
        self.assertIn(("TaxAmount", "15.320", []), goods)

    def test_two_invoice_document_gives_the_first_invoice(self):
        merged = os.path.join(self.dir, "two.ofd")
        run("merge", "-q", sample("standard-1p.ofd"), sample("standard-1p-discount.ofd"), "-o", merged, check_rc=0)
        first, second = attachment_truth("standard-1p.ofd"), attachment_truth("standard-1p-discount.ofd")
        read, invoices = read_three_ways(merged)
        self.assertEqual([flatten(i)["InvoiceNo"] for i in invoices], [first["InvoiceNo"], second["InvoiceNo"]])
        for command in ("info", "xml"):
            with self.subTest(command=command):
                for field, value in first.items():
                    if field != "SellerTaxID":
                        self.assertEqual(read[command][field], value, field)
        info = json.loads(run("info", "-q", merged, check_rc=0).stdout)
        self.assertEqual(len(info["GoodsInfos"]), 1)

    def test_first_page_of_the_two_page_passenger_invoice(self):
        out = json.loads(run("extract", "-q", "--format", "json", "--pages", "0",
                             sample("digital-passenger-2p.ofd"), check_rc=0).stdout)
        invoices = out[0]["Invoices"]
        self.assertEqual(len(invoices), 1)
        self.assertEqual(invoices[0]["InvoiceNo"], "23442000000075223501")
        self.assertEqual(invoices[0]["InvoiceMainType"], "Passenger")
        self.assertEqual(invoices[0]["PageRange"], "0")

    def test_railway_ticket_is_its_own_kind_with_the_ticket_fields(self):
        out = json.loads(run("extract", "-q", "--format", "json", sample("railway-ticket.ofd"), check_rc=0).stdout)
        invoices = out[0]["Invoices"]
        self.assertEqual(len(invoices), 1)
        inv = invoices[0]
        self.assertEqual((inv["InvoiceMainType"], inv["PageRange"]), ("Railway", "0"))
        self.assertEqual(inv["InvoiceTitle"], "电子发票（铁路电子客票）")
        ticket = inv["Extention"]
        for key, value in [("Name", "梁某某"), ("IdNumber", "1427241988****1627"), ("TrainNumber", "G7101"),
                           ("DepartureStation", "南京"), ("DestinationStation", "上海虹桥"),
                           ("TravelDate", "2022-03-01"), ("DepartureTime", "06:23"), ("SeatLevel", "软卧"),
                           ("Fare", "181.00"), ("ETicketNumber", "306712A086012090014302022")]:
            self.assertEqual(ticket.get(key), value, key)
        # Facts without a value (xsi:nil) are not listed.
        self.assertNotIn("AmountRefunded", ticket)
        info = json.loads(run("info", "-q", sample("railway-ticket.ofd"), check_rc=0).stdout)
        self.assertEqual(info["Extention"]["TrainNumber"], "G7101")

    def test_railway_ticket_without_its_attachment_is_read_from_the_page(self):
        path = os.path.join(self.dir, "no-attachment.ofd")
        with zipfile.ZipFile(sample("railway-ticket.ofd")) as zin, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zout:
            for item in zin.infolist():
                data = zin.read(item.filename)
                if item.filename.endswith("Attachments.xml"):
                    self.assertIn(b'Name="rai_issuer_', data)
                    data = data.replace(b'Name="rai_issuer_', b'Name="other_')
                zout.writestr(item, data)
        truth = truths()["railway-ticket.ofd"]
        read, invoices = read_three_ways(path)
        for command, got in read.items():
            with self.subTest(command=command):
                self.assertEqual(got, dict(truth, InvoiceCode="", MachineNo="", SellerName="", SellerTaxID=""))
        self.assertEqual(invoices[0]["InvoiceMainType"], "Railway")
        ticket = invoices[0]["RailwayTickets"][0]
        self.assertEqual((ticket["TrainNumber"], ticket["IdNumber"], ticket["ETicketNumber"], ticket["Fare"]),
                         ("G7101", "1427241988****1627", "306712A086012090014302022", "181.00"))

    def test_refund_fee_ticket_takes_its_fee_as_the_total(self):
        # A refund-fee ticket (退票费) of the same issuer: business "退", the fee as its fare.
        path = os.path.join(self.dir, "refund.ofd")
        with zipfile.ZipFile(sample("railway-ticket.ofd")) as zin, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zout:
            for item in zin.infolist():
                data = zin.read(item.filename)
                if "rai_issuer_" in item.filename:
                    text = data.decode("utf-8")
                    for old, new in [(">售<", ">退<"), (">181.00<", ">9.00<"), (">166.05<", ">8.26<"), (">14.95<", ">0.74<")]:
                        self.assertIn(old, text)
                        text = text.replace(old, new)
                    data = text.encode("utf-8")
                zout.writestr(item, data)
        info = json.loads(run("info", "-q", path, check_rc=0).stdout)
        self.assertEqual((info["TaxInclusiveTotalAmount"], info["TaxExclusiveTotalAmount"], info["TaxTotalAmount"]),
                         (9.0, 8.26, 0.74))
        self.assertEqual(info["Extention"]["TypeOfBusiness"], "退")

    def excel_sheets(self, *inputs):
        import openpyxl  # Debian's python3-openpyxl: an independent .xlsx reader
        target = os.path.join(self.dir, "list.xlsx")
        run("-q", "excel", *inputs, "-o", target, check_rc=0)
        wb = openpyxl.load_workbook(target)
        return {ws.title: list(ws.iter_rows(values_only=True)) for ws in wb.worksheets}

    def test_goods_list_amount_counted_once_in_the_excel_list(self):
        demo = os.path.join(SOURCE, "data", "demo", "standard-goodslist-2p.ofd")
        out = json.loads(run("extract", "-q", "--format", "json", demo, check_rc=0).stdout)
        inv = out[0]["Invoices"][0]
        self.assertAlmostEqual(sum(g["Amount"] for g in inv["GoodsInfos"]), inv["TaxExclusiveTotalAmount"], 2)
        self.assertFalse([g for g in inv["GoodsInfos"] if "详见" in g["Item"]])
        rows = [r for r in self.excel_sheets(demo)["增值税发票"][2:] if r[5]]
        self.assertEqual(len(rows), 5)
        self.assertAlmostEqual(sum(r[10] for r in rows), 1325.0, 2)

    def test_railway_ticket_has_its_sheet_in_the_excel_list(self):
        sheet = self.excel_sheets(sample("railway-ticket.ofd"))["铁路电子客票"]
        self.assertEqual(sheet[1][:5], ("开票日期", "发票号码", "乘车人", "有效身份证件号", "车次"))
        row = sheet[2]
        self.assertEqual(row[:11], ("2022-03-17", "22119130671000000049", "梁某某", "1427241988****1627", "G7101",
                                    "南京", "上海虹桥", "2022-03-01", "06:23", "软卧", "306712A086012090014302022"))
        self.assertEqual([round(v, 2) for v in row[11:14]], [181.0, 166.05, 14.95])
        self.assertEqual(row[14:16], ("铁路客票电子发票测试单位", "91110001110AE35858"))
        self.assertTrue(str(sheet[-1][0]).startswith("=CONCATENATE(\"总计：票价"))
