"""The per-document budget seen from the command line: each crafted file (crafted.py) answered by
extract, check, merge and excel with the error naming its bound, quickly and in little memory;
in a batch the other documents' results all there; template pages that each use all the others
read in linear time; merge keeping text whose font is missing.

Environment: BILLTALLY_BIN (the command), BILLTALLY_SAMPLES_DIR (the real samples), and
BILLTALLY_SANITIZED=1 for a sanitizer build, which runs slower and holds shadow memory (the
bounds are widened there, still far below what an unbounded read costs: gigabytes, minutes).
"""

import json
import os
import resource
import subprocess
import tempfile
import time
import unittest
import zipfile

import crafted

BIN = os.environ["BILLTALLY_BIN"]
SAMPLES = os.path.join(os.environ["BILLTALLY_SAMPLES_DIR"], "ofd")
SANITIZED = os.environ.get("BILLTALLY_SANITIZED") == "1"
MAX_SECONDS = 5.0 if SANITIZED else 2.0
MAX_RSS = (512 if SANITIZED else 256) * 1024 * 1024
# Past this a run is a fault whatever the build: killed, not waited for.
KILL_SECONDS = 60


def cap_memory():
    # A read that does grow without bound stops at this address-space cap instead of taking the
    # machine's memory (a sanitizer build reserves terabytes of address space: left uncapped).
    if not SANITIZED:
        resource.setrlimit(resource.RLIMIT_AS, (4 * MAX_RSS, 4 * MAX_RSS))


def run(args):
    """Runs the command; its exit code, output, error text, seconds and peak resident bytes."""
    start = time.monotonic()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen([BIN, "--no-progress", "-j", "2"] + args, stdout=out, stderr=err,
                                preexec_fn=cap_memory)
        deadline = start + KILL_SECONDS
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                proc.kill()
                pid, status, usage = os.wait4(proc.pid, 0)
                break
            time.sleep(0.005)
        seconds = time.monotonic() - start
        out.seek(0)
        err.seek(0)
        return (os.waitstatus_to_exitcode(status), out.read().decode(), err.read().decode(), seconds,
                usage.ru_maxrss * 1024)


def samples():
    return sorted(os.path.join(SAMPLES, f) for f in os.listdir(SAMPLES) if f.endswith(".ofd"))


class Budget(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.files = {k: crafted.write(cls.dir.name, k) for k in crafted.KINDS}

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def out(self, name):
        return os.path.join(self.dir.name, name)

    def test_every_command_names_the_bound_quickly_in_little_memory(self):
        commands = {
            "extract": lambda f: ["extract", f],
            "check": lambda f: ["check", f],
            "merge": lambda f: ["merge", "-o", self.out("merged.ofd"), f],
            "excel": lambda f: ["excel", "-o", self.out("list.xlsx"), f],
        }
        for kind, path in self.files.items():
            message = crafted.KINDS[kind][2]
            for command, args in commands.items():
                with self.subTest(kind=kind, command=command):
                    code, out, err, seconds, rss = run(args(path))
                    self.assertNotEqual(code, 0)
                    self.assertIn(message, out + err)
                    # The file is whole: no advice to check that it is complete.
                    self.assertNotIn("complete OFD file", err)
                    self.assertLess(seconds, MAX_SECONDS)
                    self.assertLess(rss, MAX_RSS)
        # Nothing was written for a merge or a list of refused documents only.
        self.assertFalse(os.path.exists(self.out("merged.ofd")))

    def test_a_batch_keeps_every_other_result(self):
        real = samples()
        code, alone, _, _, _ = run(["extract", "--format", "json"] + real)
        self.assertEqual(code, 0)
        mixed = real[:]
        for i, path in enumerate(self.files.values()):
            mixed.insert((3 * i) % len(mixed), path)
        code, out, err, _, _ = run(["extract", "--format", "json"] + mixed)
        self.assertNotEqual(code, 0)
        by_file = {r["file"]: r for r in json.loads(out)}
        want = {r["file"]: r for r in json.loads(alone)}
        self.assertEqual(set(by_file), set(real) | set(self.files.values()))
        for f in real:
            self.assertEqual(by_file[f], want[f], f)
        for kind, path in self.files.items():
            self.assertEqual(by_file[path]["error"]["message"], crafted.KINDS[kind][2])

        # A merge of real samples with a crafted file among them holds every page of the others.
        def merged_pages(sources, name):
            target = self.out(name)
            code, _, err, _, _ = run(["merge", "-o", target] + sources)
            with zipfile.ZipFile(target) as z:
                return code, err, sorted(z.read(n) for n in z.namelist() if n.endswith("/Content.xml"))

        code, _, plain = merged_pages([real[0], real[1]], "plain.ofd")
        self.assertEqual(code, 0)
        code, err, mixed_pages = merged_pages([real[0], self.files["annotations"], real[1]], "mixed.ofd")
        self.assertNotEqual(code, 0)
        self.assertIn(crafted.KINDS["annotations"][2], err)
        self.assertEqual(mixed_pages, plain)

    def test_templates_using_each_other_read_in_linear_time(self):
        # Below the bound: each template page is drawn once per page, however often it is named.
        path = crafted.write(self.dir.name, "templates", 24)
        code, out, err, seconds, rss = run(["extract", "--format", "json", path])
        self.assertEqual(code, 0, err)
        self.assertNotIn("error", json.loads(out)[0])
        self.assertLess(seconds, MAX_SECONDS)
        target = self.out("templates-merged.ofd")
        code, _, err, seconds, _ = run(["merge", "-o", target, path])
        self.assertEqual(code, 0, err)
        self.assertLess(seconds, MAX_SECONDS)
        with zipfile.ZipFile(target) as z:
            page = z.read("Doc_0/Pages/Page_0/Content.xml").decode()
        # The page's own object and one of each of the 24 templates.
        self.assertEqual(page.count("<ofd:TextObject"), 25)

    def test_merge_keeps_text_whose_font_is_missing(self):
        path = crafted.write(self.dir.name, "missing-font")
        target = self.out("fonts.ofd")
        code, _, err, _, _ = run(["merge", "-o", target, path])
        self.assertEqual(code, 0, err)
        self.assertIn(path + ": page 1: 20 text objects name a font the document does not hold", err)
        with zipfile.ZipFile(target) as z:
            page = z.read("Doc_0/Pages/Page_0/Content.xml").decode()
            res = z.read("Doc_0/PublicRes.xml").decode()
        self.assertEqual(page.count("<ofd:TextObject"), 20)
        for i in range(20):
            self.assertIn(f">第{i}行<", page)
        self.assertIn('FontName="宋体"', res)
        # The merged file reads back with its text.
        code, out, err, _, _ = run(["extract", "--format", "json", target])
        self.assertEqual(code, 0, err)


if __name__ == "__main__":
    unittest.main()
