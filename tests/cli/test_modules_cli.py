"""The renderer and the verifier are modules the host library loads only for the commands that
draw or verify: reading documents maps neither (nor what they link), the commands that need one
load it, and an installation without them reads documents as before while those commands fail
with the reason and write nothing."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

BIN = os.environ["BILLTALLY_BIN"]
SAMPLES = os.path.join(os.environ.get("BILLTALLY_SAMPLES") or os.environ["BILLTALLY_SAMPLES_DIR"], "ofd")
MODULES = ("libtqrender.so", "libtqverify.so")
# What the two modules link and the reading code does not.
THEIR_LIBRARIES = ("libtqrender.so", "libtqverify.so", "libcairo", "libfontconfig", "libfreetype", "libZXing",
                   "libjbig2dec", "libpng16", "libjpeg")


def sample(name):
    path = os.path.join(SAMPLES, name)
    if not os.path.exists(path):
        raise AssertionError("real sample missing: " + path)
    return path


def run(binary, *args, env=None):
    return subprocess.run([binary, "--no-progress", *args], capture_output=True, text=True, timeout=300,
                          env=env)


def loaded_files(*args):
    """The shared objects the dynamic linker loaded for one run of the command (LD_DEBUG=files)."""
    env = dict(os.environ, LD_DEBUG="files")
    p = run(BIN, *args, env=env)
    found = re.findall(r"file=(\S+) \[\d+\];\s+(?:needed by|dynamically loaded by)", p.stderr)
    return p, {os.path.basename(f) for f in found}


class ModuleLoadingTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="billtally-modules-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_each_command_loads_only_what_it_needs(self):
        doc = sample("standard-1p.ofd")
        cases = [
            (["extract", doc], ()),
            (["extract", "--format", "ndjson", doc, sample("digital-special-1p.ofd")], ()),
            (["info", doc], ()),
            (["extract", "--verify", doc], ("libtqverify.so",)),
            (["verify", doc], ("libtqverify.so",)),
            (["render", "-o", os.path.join(self.dir, "a.pdf"), doc], ("libtqrender.so",)),
        ]
        for args, wanted in cases:
            with self.subTest(args=args[0:2]):
                p, files = loaded_files(*args)
                self.assertEqual(p.returncode, 0, p.stderr[-2000:])
                self.assertIn("libtqofdapi.so", files)
                for m in MODULES:
                    if m in wanted:
                        self.assertIn(m, files)
                    else:
                        self.assertNotIn(m, files)
                if not wanted:
                    self.assertEqual([f for f in files if f.startswith(THEIR_LIBRARIES)], [])

    def test_without_the_modules_reading_works_and_their_commands_fail_clearly(self):
        # An installation of the command, its host library, PDF module and data folders (the
        # plugin, the Excel templates), without the two.
        src = os.path.dirname(BIN)
        inst = os.path.join(self.dir, "bin")
        os.makedirs(inst)
        for name in os.listdir(src):
            full = os.path.join(src, name)
            if os.path.isdir(full):
                shutil.copytree(full, os.path.join(inst, name), symlinks=True)
            elif name == os.path.basename(BIN) or (name.endswith(".so") and name not in MODULES):
                shutil.copy2(full, inst)
        binary = os.path.join(inst, os.path.basename(BIN))
        doc = sample("standard-1p.ofd")
        full_run, bare_run = run(BIN, "extract", doc), run(binary, "extract", doc)
        self.assertEqual(bare_run.returncode, 0, bare_run.stderr)
        self.assertEqual(json.loads(bare_run.stdout)[0]["Invoices"], json.loads(full_run.stdout)[0]["Invoices"])

        out = os.path.join(self.dir, "out")
        for args, module in [
            (["render", "-o", out + ".pdf", doc], "libtqrender.so"),
            (["render", "--format", "png", "-o", out, doc], "libtqrender.so"),
            (["merge", "--format", "pdf", "-o", out + ".pdf", doc], "libtqrender.so"),
            (["verify", doc], "libtqverify.so"),
            (["extract", "--verify", "-o", out + ".json", doc], "libtqverify.so"),
            (["excel", "--verify", "-o", out + ".xlsx", doc], "libtqverify.so"),
        ]:
            with self.subTest(args=args[0:2]):
                p = run(binary, *args)
                self.assertEqual(p.returncode, 1, (p.stdout, p.stderr))
                self.assertIn("needs the module %s beside the host library, which cannot be loaded" % module,
                              p.stderr)
                self.assertEqual(p.stdout, "")
                self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.startswith("out")), [])


if __name__ == "__main__":
    unittest.main()
