"""Time and peak memory of reading the constructs a document can repeat by reference, at N = 8,
16, 32, 64 (inside the document budget), one `billtally` process each, best of three runs.

    python3 bench/budget/run.py BUILD_DIR [CORE]

The files are made at run time by tests/budget/crafted.py, scaled so that N = 64 stays inside
the default budget:

  shared-pages   N x 25 pages sharing one content part of 100 text objects    extract
  annotations    N x 10 annotation list entries, each a file of 100 annots    merge
  signatures     N signatures, each with 10 stamps, of the seal of the       merge
                 standard-1p sample (read from the samples at run time)
  templates      N template pages, each using all the others (N^2 references) extract, merge

Prints one Markdown table row per construct and command: seconds and peak resident MiB by N.
"""

import os
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "budget"))
import crafted  # noqa: E402

NS = (8, 16, 32, 64)
CONSTRUCTS = {
    "shared-pages": (lambda n: crafted.shared_pages(25 * n, 100), ("extract",)),
    "annotations": (lambda n: crafted.annotations(10 * n, 100), ("merge",)),
    "signatures": (lambda n: crafted.signatures(n, 10, seal()), ("merge",)),
    "templates": (crafted.templates, ("extract", "merge")),
}


def seal():
    samples = os.environ.get("BILLTALLY_SAMPLES",
                             os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared",
                                          "samples"))
    if os.path.isdir(os.path.join(samples, "ofd")):
        samples = os.path.join(samples, "ofd")
    with zipfile.ZipFile(os.path.join(samples, "standard-1p.ofd")) as z:
        return z.read("Doc_0/Signs/Sign_0/SignedValue.dat")


def measure(binary, core, command, path, out):
    args = [binary, "--no-progress", "-q", "-j", "1", command, path]
    if command == "merge":
        args[-1:] = ["-o", out, path]
    else:
        args[-1:] = ["--format", "json", path]
    best = None
    for _ in range(3):
        r = subprocess.run(["taskset", "-c", str(core), "/usr/bin/time", "-f", "%e %M"] + args,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if r.returncode != 0:
            raise SystemExit(f"{' '.join(args)} failed: {r.stderr.strip()}")
        seconds, kb = r.stderr.strip().splitlines()[-1].split()
        sample = (float(seconds), int(kb) / 1024)
        best = sample if best is None else (min(best[0], sample[0]), min(best[1], sample[1]))
    return best


def main():
    build = sys.argv[1]
    core = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    binary = os.path.join(build, "bin", "billtally")
    print("| construct | command | " + " | ".join(f"N = {n}" for n in NS) + " |")
    print("|---|---|" + "---|" * len(NS))
    with tempfile.TemporaryDirectory() as tmp:
        for name, (make, commands) in CONSTRUCTS.items():
            paths = {}
            for n in NS:
                paths[n] = os.path.join(tmp, f"{name}-{n}.ofd")
                with open(paths[n], "wb") as f:
                    f.write(make(n))
            for command in commands:
                cells = []
                for n in NS:
                    s, mib = measure(binary, core, command, paths[n], os.path.join(tmp, "out.ofd"))
                    cells.append(f"{s:.2f} s, {mib:.0f} MiB")
                print(f"| {name} | {command} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
