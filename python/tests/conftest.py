import json
import os
import pathlib
import subprocess
import zipfile

import pytest

import billtally

SAMPLES = pathlib.Path(os.environ.get("BILLTALLY_SAMPLES_DIR")
                       or os.environ.get("BILLTALLY_SAMPLES")
                       or pathlib.Path(__file__).parents[3] / "shared" / "samples") / "ofd"
BIN = pathlib.Path(os.environ.get("BILLTALLY_BIN", pathlib.Path(__file__).parents[2] / "build" / "bin"))
SOURCE_DIR = pathlib.Path(os.environ.get("BILLTALLY_SOURCE_DIR", pathlib.Path(__file__).parents[2]))

# The plugin's error lines for pages it does not read stay out of the test output.
billtally.configure(log_level="none")


def sample_files():
    files = sorted(SAMPLES.glob("*.ofd"))
    assert files, "no samples in %s" % SAMPLES
    return files


def pdf_files():
    files = sorted((SAMPLES.parent / "pdf").glob("*.pdf"))
    assert files, "no PDF samples in %s" % SAMPLES.parent
    return files


def without_part(src, part, dst):
    """A copy of the package src without one of its parts."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w") as zout:
        for item in zin.infolist():
            if item.filename != part:
                zout.writestr(item, zin.read(item.filename))
    return dst


def run_command(*args, check=True):
    """Runs the billtally command of this build; its standard output."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)  # the command carries its sanitizer runtime itself
    r = subprocess.run([str(BIN / "billtally"), "-q", "--no-progress", *map(str, args)],
                       capture_output=True, env=env)
    if check:
        assert r.returncode in (0, 1), r.stderr.decode(errors="replace")
    return r


@pytest.fixture(scope="session")
def command_json():
    """The command's extract JSON of every sample (OFD and PDF), by path."""
    out = run_command("extract", "--format", "json", "-j", "4", *sample_files(), *pdf_files()).stdout
    return {d["file"]: d for d in json.loads(out)}


@pytest.fixture
def broken(tmp_path):
    p = tmp_path / "broken.ofd"
    p.write_bytes(b"PK\x03\x04 not really a package")
    return p
