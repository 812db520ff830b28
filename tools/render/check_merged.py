#!/usr/bin/python3
"""Merged prints as an independent OFD reader draws them, slot by slot against their sources.

Merges real samples with the billtally command, draws the merged document and every source with
ofd.js in headless Chromium (render.js), and checks each slot of each merged page: the slot's
picture, scaled to the source page's picture, matches that source page (and is further from the
other slot's source), and everything of the sheet outside the slots is blank, so nothing from
beyond a source page's edges reached the sheet.

    tools/render/check_merged.py BILLTALLY_BINARY SAMPLES_OFD_DIR [WORK_DIR]

Needs chromium, fonts-wqy-microhei, python3-pil and `npm install` in tools/render. Exit 0 when
every check holds, 1 with the failed checks listed.
"""
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops, ImageStat

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH = 900  # px for a page's width
TOP = (0, 5.67, 210, 145.67)
BOTTOM = (0, 151.3, 210, 291.33)
# Mean grey-level difference (0-255) between a slot and its source page that still counts as the
# same picture: drawing the same page at a slightly different scale moves edges by a pixel.
SAME = 8.0
INK = 200  # grey levels below this are ink


def render(ofd, png):
    env = dict(os.environ, RENDER_EACH_PAGE="1")
    p = subprocess.run(["node", os.path.join(HERE, "render.js"), ofd, png, str(WIDTH)],
                       capture_output=True, text=True, timeout=300, env=env)
    if p.returncode != 0:
        raise RuntimeError(f"ofd.js could not draw {ofd}: {p.stdout} {p.stderr}")
    stem = png[:-4]
    pages = []
    while os.path.exists(f"{stem}-{len(pages)}.png"):
        pages.append(Image.open(f"{stem}-{len(pages)}.png").convert("L"))
    return pages


def page_size(ofd, index=0):
    import zipfile
    import re
    with zipfile.ZipFile(ofd) as z:
        names = sorted(n for n in z.namelist() if re.search(r"Pages/Page_\d+/Content.xml$", n))
        names.sort(key=lambda n: int(re.search(r"Page_(\d+)", n).group(1)))
        text = z.read(names[index]).decode("utf-8")
        m = re.search(r"<ofd:PhysicalBox>([^<]+)<", text)
        if not m:
            doc = next(n for n in z.namelist() if n.endswith("Document.xml"))
            m = re.search(r"<ofd:PhysicalBox>([^<]+)<", z.read(doc).decode("utf-8"))
        v = [float(x) for x in m.group(1).split()]
        return v[2], v[3]


def fitted(slot, w, h):
    s = min((slot[2] - slot[0]) / w, (slot[3] - slot[1]) / h)
    l = slot[0] + ((slot[2] - slot[0]) - s * w) / 2
    t = slot[1] + ((slot[3] - slot[1]) - s * h) / 2
    return (l, t, l + s * w, t + s * h)


def diff(a, b):
    return ImageStat.Stat(ImageChops.difference(a, b)).mean[0]


def ink(img, box):
    region = img.crop(box)
    if region.width <= 0 or region.height <= 0:
        return 0.0
    hist = region.histogram()
    return sum(hist[:INK]) / float(region.width * region.height)


def main():
    binary, samples = sys.argv[1], sys.argv[2]
    work = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp(prefix="billtally-render-")
    os.makedirs(work, exist_ok=True)
    s = lambda n: os.path.join(samples, n)
    combos = [
        ("two-first", ["--two-up", "--first-page-only"], [s("standard-1p.ofd"), s("standard-goodslist-5p.ofd")]),
        # digital-special-1p has a text object at y = 285.9 mm of its 140 mm page; standard-text-only
        # a background rectangle 1.8 mm wider than its page.
        ("offpage", ["--two-up"], [s("digital-special-1p.ofd"), s("standard-text-only.ofd")]),
        ("plain", [], [s("digital-special-1p.ofd")]),
    ]
    failures = []
    for name, args, files in combos:
        merged = os.path.join(work, name + ".ofd")
        p = subprocess.run([binary, "--no-progress", "merge", *args, *files, "-o", merged],
                           capture_output=True, text=True, timeout=300)
        if p.returncode not in (0, 1) or not os.path.exists(merged):
            failures.append(f"{name}: merge failed: {p.stderr}")
            continue
        pages = render(merged, os.path.join(work, name + ".png"))
        sources = [render(f, os.path.join(work, f"{name}-src{i}.png"))[0] for i, f in enumerate(files)]
        sizes = [page_size(f) for f in files]
        page = pages[0]
        ppm = page.width / (210.0 if "--two-up" in args else sizes[0][0])
        if "--two-up" in args:
            boxes = [fitted(TOP, *sizes[0]), fitted(BOTTOM, *sizes[1])]
        else:
            boxes = [(0, 0, sizes[0][0], sizes[0][1])]
        slots = []
        for i, b in enumerate(boxes):
            px = tuple(int(round(v * ppm)) for v in b)
            slot = page.crop(px).resize(sources[i].size, Image.BILINEAR)
            slots.append(slot)
            d = diff(slot, sources[i])
            print(f"{name}: slot {i} against its source: mean difference {d:.2f}")
            if d > SAME:
                failures.append(f"{name}: slot {i} differs from its source page (mean {d:.2f} > {SAME})")
        if len(slots) == 2:
            for i in range(2):
                other = sources[1 - i].resize(sources[i].size, Image.BILINEAR)
                d_other = diff(slots[i], other)
                print(f"{name}: slot {i} against the other source: mean difference {d_other:.2f}")
                if d_other <= diff(slots[i], sources[i]) + 1:
                    failures.append(f"{name}: slot {i} is no closer to its own source than to the other")
            # Everything outside the slots: the margins above, between and below them.
            strips = [(0, 0, page.width, int(boxes[0][1] * ppm) - 2),
                      (0, int(boxes[0][3] * ppm) + 2, page.width, int(boxes[1][1] * ppm) - 2),
                      (0, int(boxes[1][3] * ppm) + 2, page.width, page.height)]
            for k, strip in enumerate(strips):
                share = ink(page, strip)
                print(f"{name}: ink outside the slots, strip {k}: {share:.4%}")
                if share > 0.002:
                    failures.append(f"{name}: content outside the slots (strip {k}, {share:.2%} ink)")
    for f in failures:
        print("FAIL " + f)
    print(f"{len(failures)} render checks failed" if failures else "all render checks hold")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
