#!/usr/bin/python3
"""make_seeds.py SAMPLES_OFD_DIR OUT_DIR: seeds for render_fuzz, <selector byte><bytes>.

The selector is mode + 3 * sample, in the order of fuzz/pipeline/package_parts.h's samples:
mode 0 page 0's Content.xml, 1 the first template page, 2 the whole package.
"""
import os
import re
import sys
import zipfile

SAMPLES = ["standard-1p.ofd", "standard-goodslist-5p.ofd", "digital-special-1p.ofd"]


def main(src, out):
    os.makedirs(out, exist_ok=True)
    for i, name in enumerate(SAMPLES):
        path = os.path.join(src, name)
        z = zipfile.ZipFile(path)
        names = z.namelist()
        page = next(n for n in names if re.search(r"Pages/Page_0/Content\.xml$", n))
        tpls = [n for n in names if "Tpls/" in n and n.endswith(".xml")]
        with open(os.path.join(out, f"{i}-page"), "wb") as f:
            f.write(bytes([3 * i]) + z.read(page))
        if tpls:
            with open(os.path.join(out, f"{i}-template"), "wb") as f:
                f.write(bytes([1 + 3 * i]) + z.read(tpls[0]))
        with open(os.path.join(out, f"{i}-package"), "wb") as f:
            f.write(bytes([2 + 3 * i]) + open(path, "rb").read())


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
