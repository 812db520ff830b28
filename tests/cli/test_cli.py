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


# Fields read otherwise than their truth today, outside the record mends: the template reading
# of the fully digital layouts. Each is checked to still differ, so that a fix moves it out.
KNOWN_GAPS = {
    ("digital-ordinary-1p.ofd", "SellerName"): "the value box of the older layout starts right of the first character",
    ("digital-ordinary-1p.ofd", "TaxExclusiveTotalAmount"): "read as 261 (the decimals lie outside the value box)",
    ("digital-passenger-2p.ofd", "TaxExclusiveTotalAmount"): "the totals row lies lower than the template's",
    ("digital-passenger-2p.ofd", "TaxTotalAmount"): "the totals row lies lower than the template's",
    ("digital-passenger-2p.ofd", "TaxInclusiveTotalAmount"): "the grand total is on page 2",
}
for field in FIELDS:
    if field != "TaxInclusiveTotalAmount":
        KNOWN_GAPS[("toll-1p.ofd", field)] = "the toll page's labels and colons are separate pieces of text"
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
                    if field not in AMOUNTS:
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
