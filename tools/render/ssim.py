#!/usr/bin/python3
"""SSIM of page pictures on the grey image: ssim.py A.png B.png [...pairs] or --table DIR_A DIR_B.

SSIM as Wang et al. define it, over 7 x 7 uniform windows (the default of scikit-image's
structural_similarity), on 8-bit grey (ITU-R 601 luma), C1 = (0.01 * 255)^2, C2 = (0.03 * 255)^2.
Pictures of slightly different sizes (a pixel of rounding) are compared over their common
top-left area. With --table, every PNG of DIR_A is paired with the PNG of the same name in
DIR_B and a Markdown table is printed, with the mean of the page and the lowest 64 x 64 tile.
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


def score(a, b):
    m = ssim_map(grey(a), grey(b))
    t = 64
    tiles = [m[i:i + t, j:j + t].mean() for i in range(0, m.shape[0] - t + 1, t) for j in range(0, m.shape[1] - t + 1, t)]
    return float(m.mean()), float(min(tiles)) if tiles else float(m.mean())


def main(argv):
    if len(argv) == 3 and argv[0] == "--table":
        da, db = argv[1], argv[2]
        print("| page | SSIM | lowest 64 px tile |")
        print("|---|---:|---:|")
        low = 1.0
        for name in sorted(os.listdir(da)):
            if not name.endswith(".png"):
                continue
            pb = os.path.join(db, name)
            if not os.path.exists(pb):
                print(f"| {name[:-4]} | no picture from the other reader | |")
                continue
            s, tile = score(os.path.join(da, name), pb)
            low = min(low, s)
            print(f"| {name[:-4]} | {s:.4f} | {tile:.3f} |")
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
