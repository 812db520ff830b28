#!/usr/bin/python3
"""SSIM of page pictures on the grey image: ssim.py A.png B.png [...pairs] or --table DIR_A DIR_B.

SSIM as Wang et al. define it, over 7 x 7 uniform windows (the default of scikit-image's
structural_similarity), on 8-bit grey (ITU-R 601 luma), C1 = (0.01 * 255)^2, C2 = (0.03 * 255)^2.
Pictures of slightly different sizes (a pixel of rounding) are compared over their common
top-left area. With --table, every PNG of DIR_A is paired with the PNG of the same name in
DIR_B and a Markdown table is printed, with the mean of the page, the lowest 64 x 64 tile, and
the mean over 64 x 64 tiles each compared at its best shift of up to one pixel (see aligned).
"""
import os
import sys

import numpy as np
from PIL import Image


def grey(path):
    return np.asarray(Image.open(path).convert("RGB").convert("L"), dtype=np.float64)


def box(a, w):
    """Mean over every w x w window (valid positions only), by summed-area table."""
    s = np.pad(a, ((1, 0), (1, 0))).cumsum(0).cumsum(1)
    return (s[w:, w:] - s[:-w, w:] - s[w:, :-w] + s[:-w, :-w]) / (w * w)


def ssim_map(x, y, w=7):
    h, wd = min(x.shape[0], y.shape[0]), min(x.shape[1], y.shape[1])
    x, y = x[:h, :wd], y[:h, :wd]
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    mx, my = box(x, w), box(y, w)
    n = w * w
    cov = n / (n - 1)  # sample covariance, as scikit-image
    vx = (box(x * x, w) - mx * mx) * cov
    vy = (box(y * y, w) - my * my) * cov
    vxy = (box(x * y, w) - mx * my) * cov
    return ((2 * mx * my + c1) * (2 * vxy + c2)) / ((mx * mx + my * my + c1) * (vx + vy + c2))


def aligned(x, y, t=64, r=1):
    """Mean over t x t tiles of each tile's best SSIM with the other picture moved by up to r
    pixels: readers that put each object on whole pixels (a browser lays out every object of a
    page at a pixel of its own) then count as the same drawing."""
    h, wd = min(x.shape[0], y.shape[0]) - 2 * r, min(x.shape[1], y.shape[1]) - 2 * r
    scores = []
    for i in range(r, h - t + 1, t):
        for j in range(r, wd - t + 1, t):
            a = x[i:i + t, j:j + t]
            best = max(ssim_map(a, y[i + dy:i + dy + t, j + dx:j + dx + t]).mean()
                       for dy in range(-r, r + 1) for dx in range(-r, r + 1))
            scores.append(best)
    return float(np.mean(scores))


def score(a, b):
    m = ssim_map(grey(a), grey(b))
    t = 64
    tiles = [m[i:i + t, j:j + t].mean() for i in range(0, m.shape[0] - t + 1, t) for j in range(0, m.shape[1] - t + 1, t)]
    return float(m.mean()), float(min(tiles)) if tiles else float(m.mean())


def main(argv):
    if len(argv) == 3 and argv[0] == "--table":
        da, db = argv[1], argv[2]
        print("| page | SSIM | lowest 64 px tile | SSIM, tiles aligned to 1 px |")
        print("|---|---:|---:|---:|")
        low = 1.0
        for name in sorted(os.listdir(da)):
            if not name.endswith(".png"):
                continue
            pb = os.path.join(db, name)
            if not os.path.exists(pb):
                print(f"| {name[:-4]} | no picture from the other reader | |")
                continue
            s, tile = score(os.path.join(da, name), pb)
            al = aligned(grey(os.path.join(da, name)), grey(pb))
            low = min(low, s)
            print(f"| {name[:-4]} | {s:.4f} | {tile:.3f} | {al:.4f} |")
        print(f"\nlowest page: {low:.4f}")
        return 0
    if len(argv) < 2 or len(argv) % 2:
        print(__doc__, file=sys.stderr)
        return 2
    for i in range(0, len(argv), 2):
        s, tile = score(argv[i], argv[i + 1])
        print(f"{argv[i]} {argv[i + 1]} {s:.4f} {tile:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
