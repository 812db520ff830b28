"""End-to-end tests of verification on the command line: billtally verify, extract --verify
and the duplicates of a batch, on the real samples and on copies changed at run time."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

BIN = os.environ["BILLTALLY_BIN"]
SAMPLES = os.path.join(os.environ.get("BILLTALLY_SAMPLES") or os.environ["BILLTALLY_SAMPLES_DIR"], "ofd")

SIGNED = {
    "standard-1p.ofd": ("浙江省税务监制章电子证书", "2020-07-23T13:09:07Z"),
    "standard-1p-discount.ofd": ("国家税务总局江苏省税务局", "2023-09-06T01:25:03Z"),
    "standard-1p-address-two-lines.ofd": ("浙江省税务监制章电子证书", "2023-07-18T06:32:20Z"),
    "standard-goodslist-5p.ofd": ("全国统一发票监制章国家税务总局重庆市税务局", "2020-08-17T11:13:29Z"),
    "railway-ticket.ofd": ("电子发票（铁路电子客票）", "2022-03-17T07:20:54Z"),
    "not-invoice-bank-receipt.ofd": ("The Certificate For CCB Bank Receipt", "2026-05-13T15:25:43Z"),
    "not-invoice-bank-receipt-b.ofd": ("CFCA@中国工商银行股份有限公司@N91100000100003962T@10", "2022-06-29T06:06:41Z"),
}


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


def copy_with(src, dst, change):
    """dst: src with change(name, bytes) -> bytes or None (dropped) applied to every entry."""
    with zipfile.ZipFile(src) as z, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as out:
        for info in z.infolist():
            if info.filename.endswith("/"):
                continue
            data = change(info.filename, z.read(info.filename))
            if data is not None:
                out.writestr(info.filename, data)
    return dst


class VerifyCommandTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="billtally-verify-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_every_signed_sample_is_valid_with_signer_and_time(self):
        files = [sample(n) for n in SIGNED]
        p = run("verify", *files, check_rc=0)
        lines = p.stdout.splitlines()
        self.assertEqual(len(lines), len(files))
        for f, line in zip(files, lines):
            signer, time = SIGNED[os.path.basename(f)]
            self.assertEqual(line, "%s: valid; %s %s" % (f, signer, time))

    def test_json_and_exit_status(self):
        files = [sample("standard-1p.ofd"), sample("toll-1p.ofd"), sample("not-invoice-certificate.ofd")]
        p = run("verify", "--format", "json", *files, check_rc=1)
        docs = json.loads(p.stdout)
        self.assertEqual([d["file"] for d in docs], files)
        self.assertEqual([d["Verification"]["Verdict"] for d in docs], ["valid", "unsigned", "changed"])
        sig = docs[0]["Verification"]["Signatures"][0]
        self.assertEqual(sig["Signer"]["Name"], "浙江省税务监制章电子证书")
        self.assertEqual(sig["Seal"]["Name"], "国家税务总局浙江省税务局")
        self.assertEqual(sig["Chain"], "chain not checked")
        self.assertEqual(sig["Format"], "SES v4")
        self.assertTrue(sig["Signer"]["Issuer"] and sig["Signer"]["Serial"])
        changed = {c["Part"]: c["Change"] for c in docs[2]["Verification"]["Signatures"][0]["Changes"]}
        self.assertEqual(changed["Doc_0/Pages/Page_0/Content.xml"], "changed")
        self.assertEqual(changed["Doc_0/Res/Font7.ttf"], "added")

    def test_a_changed_copy_names_the_part_and_fails(self):
        page = "Doc_0/Pages/Page_0/Content.xml"

        def flip(name, data):
            if name == page:
                data = bytearray(data)
                data[100] ^= 0x20
                return bytes(data)
            return data

        bad = copy_with(sample("standard-1p.ofd"), os.path.join(self.dir, "changed.ofd"), flip)
        p = run("verify", bad, check_rc=1)
        self.assertTrue(p.stdout.startswith(bad + ": changed; 浙江省税务监制章电子证书 2020-07-23T13:09:07Z; "), p.stdout)
        self.assertIn(page + " (changed)", p.stdout)
        # A folder is walked: the good and the bad copy, in name order.
        shutil.copy(sample("standard-1p.ofd"), os.path.join(self.dir, "good.ofd"))
        p = run("verify", self.dir, check_rc=1)
        self.assertEqual([l.split(": ")[1].split(";")[0] for l in p.stdout.splitlines()], ["changed", "valid"])

    def test_output_file(self):
        target = os.path.join(self.dir, "verdicts.json")
        p = run("verify", "--format", "json", "-o", target, sample("standard-1p.ofd"), check_rc=0)
        self.assertEqual(p.stdout, "")
        with open(target, encoding="utf-8") as f:
            self.assertEqual(json.load(f)[0]["Verification"]["Verdict"], "valid")
        # Never written over an input.
        copy = os.path.join(self.dir, "copy.ofd")
        shutil.copy(sample("standard-1p.ofd"), copy)
        p = run("verify", "-o", copy, copy, check_rc=2)
        self.assertIn("is the input", p.stderr)

    def test_bad_roots_and_broken_files(self):
        notcert = os.path.join(self.dir, "roots.pem")
        with open(notcert, "w") as f:
            f.write("not a certificate\n")
        p = run("verify", "--ca", notcert, sample("standard-1p.ofd"), check_rc=1)
        self.assertIn("no certificate in the roots file", p.stderr)
        broken = os.path.join(self.dir, "broken.ofd")
        with open(broken, "wb") as f:
            f.write(b"PK\x03\x04 not really")
        p = run("verify", broken, sample("standard-1p.ofd"), check_rc=1)
        lines = p.stdout.splitlines()
        self.assertTrue(lines[0].startswith(broken + ": error: "), lines[0])
        self.assertTrue(lines[1].endswith(": valid; 浙江省税务监制章电子证书 2020-07-23T13:09:07Z"), lines[1])


class ExtractVerifyTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="billtally-verify-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_verification_member_with_signatures_and_qr_code(self):
        # Every sample whose QR code the plugin's fields can be held against (the toll invoice's
        # check code is not read by the plugin; the railway ticket gives no invoice object).
        names = ["standard-1p.ofd", "standard-goodslist-5p.ofd", "standard-1p-discount.ofd",
                 "standard-1p-address-two-lines.ofd", "digital-special-1p.ofd", "digital-special-1p-b.ofd",
                 "digital-ordinary-1p.ofd", "digital-passenger-2p.ofd"]
        docs = json.loads(run("extract", "--verify", *[sample(n) for n in names], check_rc=0).stdout)
        verdicts = [d["Verification"]["Verdict"] for d in docs]
        self.assertEqual(verdicts, ["valid"] * 4 + ["unsigned"] * 4)
        for d in docs:
            qr = d["Verification"]["QrCode"]
            self.assertTrue(qr["Found"], d["file"])
            self.assertTrue(qr["Agrees"], (d["file"], qr))
            self.assertTrue(qr["Payload"].startswith("01,"))
        self.assertEqual(docs[0]["Verification"]["QrCode"]["Payload"],
                         "01,10,033002000211,83089647,510.68,20200723,16197833567414507415,0941,")
        # Without --verify the member is not there.
        plain = json.loads(run("extract", sample("standard-1p.ofd"), check_rc=0).stdout)
        self.assertNotIn("Verification", plain[0])

    def test_a_changed_printed_total_is_a_qr_mismatch(self):
        changed = copy_with(sample("digital-special-1p.ofd"), os.path.join(self.dir, "total.ofd"),
                            lambda n, d: d.replace(b"4449.00", b"5449.00") if n.endswith(".xml") else d)
        docs = json.loads(run("extract", "--verify", changed, check_rc=0).stdout)
        self.assertEqual(docs[0]["Invoices"][0]["TaxInclusiveTotalAmount"], 5449.0)
        qr = docs[0]["Verification"]["QrCode"]
        self.assertFalse(qr["Agrees"])
        self.assertEqual(qr["Mismatches"], [{"Field": "amount", "QrCode": "4449.00", "Read": "5449.00"}])

    def test_duplicates_in_one_batch(self):
        a = sample("standard-1p.ofd")
        copy = os.path.join(self.dir, "again.ofd")
        shutil.copy(a, copy)
        other = sample("digital-special-1p.ofd")
        # Each document is one record, in input order, whatever the format and the jobs; a
        # duplicate's record is the one that carries "Duplicates".
        for jobs, fmt in (("3", "json"), ("1", "json"), ("3", "ndjson"), ("1", "ndjson")):
            with self.subTest(jobs=jobs, format=fmt):
                p = run("-j", jobs, "extract", "--format", fmt, a, other, copy, a, check_rc=0)
                docs = json.loads(p.stdout) if fmt == "json" else [json.loads(l) for l in p.stdout.splitlines()]
                self.assertEqual([d["file"] for d in docs], [a, other, copy, a])
                self.assertNotIn("Duplicates", docs[0])
                self.assertNotIn("Duplicates", docs[1])
                for d in (docs[2], docs[3]):
                    self.assertEqual(d["Duplicates"], [{"InvoiceCode": "033002000211", "InvoiceNo": "83089647",
                                                        "Invoice": 0, "SameAs": {"file": a, "Invoice": 0}}])
                    self.assertEqual(d["Invoices"], docs[0]["Invoices"])
                self.assertIn("%s: invoice 0 (code 033002000211, no. 83089647) was already met in %s, invoice 0"
                              % (copy, a), p.stderr)
                self.assertEqual(p.stderr.count("was already met"), 2)
        # A fully digital invoice by its 20-digit number; the Excel run reports the same.
        out = os.path.join(self.dir, "list.xlsx")
        p = run("excel", "-o", out, other, other, check_rc=0)
        self.assertIn("no. 24112000000048542163) was already met in %s, invoice 0" % other, p.stderr)


TEMPLATE_PL = r"""
use strict; use warnings; use utf8; use Spreadsheet::WriteExcel;
my $wb = Spreadsheet::WriteExcel->new($ARGV[0]) or die "cannot write $ARGV[0]";
my $ws = $wb->add_worksheet('list');
my @cols = (['发票基本信息', '发票号码'], ['商品信息', '价税合计'], ['其他信息', '验证结果']);
my $c = 0;
for my $g (@cols) {
  $ws->write_string(0, $c, $g->[0]); $ws->write_string(1, $c, $g->[1]);
  $ws->write_blank(2, $c); $ws->write_blank(4, $c); $c++;
}
$wb->close() or die;
"""


class ExcelVerifyTest(unittest.TestCase):
    def test_the_verification_column(self):
        import openpyxl  # Debian's python3-openpyxl: an independent .xlsx reader
        with tempfile.TemporaryDirectory() as d:
            template = os.path.join(d, "t.xls")
            subprocess.run(["perl", "-e", TEMPLATE_PL, template], check=True)
            page = "Doc_0/Pages/Page_0/Content.xml"

            def flip(name, data):
                if name != page:
                    return data
                data = bytearray(data)
                data[100] ^= 0x20
                return bytes(data)

            changed = copy_with(sample("standard-1p-discount.ofd"), os.path.join(d, "changed.ofd"), flip)
            target = os.path.join(d, "list.xlsx")
            run("excel", "--verify", "--template", template, "-o", target, sample("standard-1p.ofd"), changed,
                check_rc=0)
            rows = list(openpyxl.load_workbook(target).worksheets[0].iter_rows(values_only=True))
            self.assertEqual(rows[1], ("发票号码", "价税合计", "验证结果"))
            self.assertEqual(rows[2], ("83089647", 526,
                                       "valid (浙江省税务监制章电子证书, 2020-07-23T13:09:07Z); QR code agrees"))
            self.assertEqual(rows[3][0], "24890815")
            self.assertTrue(rows[3][2].startswith("changed (国家税务总局江苏省税务局, 2023-09-06T01:25:03Z: "
                                                  "the document was changed after signing: " + page), rows[3][2])
            # Without --verify the column stays empty.
            run("excel", "--template", template, "-o", target, sample("standard-1p.ofd"), check_rc=0)
            rows = list(openpyxl.load_workbook(target).worksheets[0].iter_rows(values_only=True))
            self.assertEqual(rows[2][:2], ("83089647", 526))
            self.assertIn(rows[2][2], (None, ""))


class PdfVerifyTest(unittest.TestCase):
    """PDF signatures on the command line: the signed samples, and copies with a signed byte
    changed and with an update appended."""

    PDFS = os.path.join(os.path.dirname(SAMPLES), "pdf")

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="billtally-verify-pdf-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def pdf(self, name):
        path = os.path.join(self.PDFS, name)
        if not os.path.exists(path):
            raise AssertionError("real sample missing: " + path)
        return path

    def test_signed_pdfs_verify_and_changed_copies_fail(self):
        original = self.pdf("standard-1p.pdf")
        p = run("verify", original, check_rc=0)
        self.assertEqual(p.stdout, "%s: valid; 北京京东世纪信息技术有限公司 2023-02-28T11:16:22Z\n" % original)
        data = open(original, "rb").read()
        flipped = os.path.join(self.dir, "flipped.pdf")
        with open(flipped, "wb") as f:
            f.write(data[:1000] + bytes([data[1000] ^ 1]) + data[1001:])
        appended = os.path.join(self.dir, "appended.pdf")
        with open(appended, "wb") as f:
            f.write(data + b"\n1 0 obj\n<</Type/Catalog>>\nendobj\n%%EOF\n")
        p = run("verify", "--format", "json", original, flipped, appended, self.pdf("digital-ordinary-1p.pdf"),
                check_rc=1)
        docs = json.loads(p.stdout)
        self.assertEqual([d["Verification"]["Verdict"] for d in docs], ["valid", "changed", "changed", "unsigned"])
        sig = docs[0]["Verification"]["Signatures"][0]
        self.assertEqual(sig["Format"], "adbe.pkcs7.detached")
        self.assertEqual(sig["Chain"], "chain not checked")
        self.assertEqual(docs[1]["Verification"]["Signatures"][0]["Changes"],
                         [{"Part": "bytes 0-32947, bytes 39093-41426", "Change": "changed"}])
        self.assertEqual(docs[2]["Verification"]["Signatures"][0]["Changes"],
                         [{"Part": "bytes 41426-%d appended after signing" % os.path.getsize(appended), "Change": "added"}])

    # The QR payloads of the samples README (up to the checksum that follows); the reprinted
    # invoice's by its code and number.
    QR = {
        "standard-1p.pdf": "01,10,011002300211,68831838,207.97,20230228,59087835910439855111",
        "standard-goodslist-2p.pdf": "01,10,051002200211,45396125,472.49,20230404,85657359542658081818",
        "standard-1p-resaved.pdf": "01,10,044031800111,41057150,256.31,20180903,62156292123512234082",
        "standard-1p-embedded-fonts.pdf": "01,10,052001900211,33838314,1233.96,20220218,85664897010029308315",
        "standard-1p-labels-without-unicode.pdf": "01,10,051002100211,04868863,506,20220825,16038825060515428820",
        "standard-1p-reprinted.pdf": ("051002000711", "21895665"),
        "digital-special-1p.pdf": "01,31,,24112000000019562163,585.00,20240407",
        "digital-ordinary-1p.pdf": "01,32,,26427000000144470353,267.19,20260108",
        "digital-ordinary-1p-tall-page.pdf": "01,32,,25317000002856389003,17.14,20251108",
    }

    def changed_total(self):
        """standard-1p.pdf with its printed total without tax 207.97 made 307.97 (the content
        streams inflated by mutool, the digits changed in place so that the offsets hold)."""
        plain = os.path.join(self.dir, "plain.pdf")
        subprocess.run(["mutool", "clean", "-d", self.pdf("standard-1p.pdf"), plain], check=True,
                       capture_output=True)
        with open(plain, "rb") as f:
            data = f.read()
        self.assertEqual(data.count(b"207.97)Tj"), 1)
        changed = os.path.join(self.dir, "total.pdf")
        with open(changed, "wb") as f:
            f.write(data.replace(b"207.97)Tj", b"307.97)Tj"))
        return changed

    def test_qr_code_of_every_pdf_invoice_agrees_with_its_fields(self):
        names = list(self.QR)
        docs = json.loads(run("extract", "--verify", *[self.pdf(n) for n in names], check_rc=0).stdout)
        self.assertEqual([d["file"] for d in docs], [self.pdf(n) for n in names])
        for name, d in zip(names, docs):
            with self.subTest(name):
                qr = d["Verification"]["QrCode"]
                self.assertTrue(qr["Found"], qr)
                self.assertEqual(qr["Page"], 0)
                self.assertTrue(qr["Agrees"], qr)
                self.assertEqual(qr["Mismatches"], [])
                truth = self.QR[name]
                if isinstance(truth, tuple):
                    self.assertEqual(tuple(qr["Payload"].split(",")[2:4]), truth)
                else:
                    self.assertTrue(qr["Payload"].startswith(truth + ","), qr["Payload"])

    def test_a_url_is_not_an_invoice_payload_and_a_changed_total_is_a_mismatch(self):
        regional = self.pdf("standard-1p-regional-layout.pdf")
        changed = self.changed_total()
        docs = json.loads(run("extract", "--verify", regional, changed, check_rc=0).stdout)
        qr = docs[0]["Verification"]["QrCode"]
        self.assertTrue(qr["Found"])
        self.assertTrue(qr["Payload"].startswith("https://"), qr["Payload"])
        self.assertIn("bill_num=02730522", qr["Payload"])
        self.assertFalse(qr["Agrees"])
        self.assertEqual(qr["Mismatches"], [])
        self.assertEqual(docs[1]["Invoices"][0]["TaxExclusiveTotalAmount"], 307.97)
        qr = docs[1]["Verification"]["QrCode"]
        self.assertFalse(qr["Agrees"])
        self.assertEqual(qr["Mismatches"], [{"Field": "amount", "QrCode": "207.97", "Read": "307.97"}])

    def test_the_excel_verification_column_of_pdfs(self):
        import openpyxl
        template = os.path.join(self.dir, "t.xls")
        subprocess.run(["perl", "-e", TEMPLATE_PL, template], check=True)
        target = os.path.join(self.dir, "list.xlsx")
        run("excel", "--verify", "--template", template, "-o", target, self.pdf("standard-1p.pdf"),
            self.pdf("standard-1p-regional-layout.pdf"), self.changed_total(), check_rc=0)
        rows = [r for r in openpyxl.load_workbook(target).worksheets[0].iter_rows(values_only=True)
                if r[0] in ("68831838", "02730522")]
        self.assertEqual(len(rows), 3, rows)
        self.assertEqual(rows[0], ("68831838", 235,
                                   "valid (北京京东世纪信息技术有限公司, 2023-02-28T11:16:22Z); QR code agrees"))
        self.assertEqual(rows[1][0], "02730522")
        self.assertTrue(rows[1][2].endswith("; QR code: not an invoice payload"), rows[1][2])
        self.assertEqual(rows[2][0], "68831838")
        self.assertTrue(rows[2][2].endswith("; QR code: amount 207.97, read 307.97"), rows[2][2])

    def test_extract_verify_on_a_pdf(self):
        p = run("extract", "--verify", self.pdf("standard-1p-labels-without-unicode.pdf"), check_rc=0)
        doc = json.loads(p.stdout)
        doc = doc[0] if isinstance(doc, list) else doc
        v = doc["Verification"]
        self.assertEqual(v["Verdict"], "valid")
        self.assertEqual(v["Signatures"][0]["Format"], "GM.sm2seal (SES v4)")
        self.assertEqual(v["Signatures"][0]["SigningTime"], "2022-10-09T03:35:49Z")


if __name__ == "__main__":
    unittest.main()
