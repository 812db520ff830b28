// Plane geometry in page millimetres: origin top-left, x to the right, y downwards.
#pragma once

#include <algorithm>
#include <cmath>

namespace ofd {

struct Rect {
  double l = 0, t = 0, r = 0, b = 0;

  double Width() const { return r - l; }
  double Height() const { return b - t; }
  double CenterX() const { return (l + r) / 2; }
  double CenterY() const { return (t + b) / 2; }
  bool Empty() const { return !(r > l) || !(b > t); }
  // Closed on all sides: a point on the edge is inside.
  bool Contains(double x, double y) const { return x >= l && x <= r && y >= t && y <= b; }
  bool ContainsRect(const Rect& o, double tol = 0) const {
    return o.l >= l - tol && o.r <= r + tol && o.t >= t - tol && o.b <= b + tol;
  }
  // Smallest rectangle covering both; an unset rectangle (all zero) does not count.
  // Forced inline: the glyph loops call it once per glyph, and out of line the call costs
  // more than the comparisons.
  [[gnu::always_inline]] Rect United(const Rect& o) const {
    if (IsUnset()) return o;
    if (o.IsUnset()) return *this;
    return {std::min(l, o.l), std::min(t, o.t), std::max(r, o.r), std::max(b, o.b)};
  }
  bool IsUnset() const { return l == 0 && t == 0 && r == 0 && b == 0; }
  // Length of the vertical overlap with another rectangle (0 when they do not overlap).
  double VerticalOverlap(const Rect& o) const { return std::max(0.0, std::min(b, o.b) - std::max(t, o.t)); }
  static Rect FromXYWH(double x, double y, double w, double h) { return {x, y, x + w, y + h}; }
};

// Affine map (a b c d e f): x' = a x + c y + e, y' = b x + d y + f.
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  void Apply(double x, double y, double& ox, double& oy) const {
    ox = a * x + c * y + e;
    oy = b * x + d * y + f;
  }
  double Determinant() const { return a * d - b * c; }
  // Bounding box of the image of an axis-aligned rectangle.
  Rect MapRect(const Rect& r) const {
    if (b == 0 && c == 0) {  // scale and offset only: the common case
      double x0 = a * r.l + e, x1 = a * r.r + e, y0 = d * r.t + f, y1 = d * r.b + f;
      return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
    }
    double xs[4], ys[4];
    Apply(r.l, r.t, xs[0], ys[0]);
    Apply(r.r, r.t, xs[1], ys[1]);
    Apply(r.l, r.b, xs[2], ys[2]);
    Apply(r.r, r.b, xs[3], ys[3]);
    return {*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4), *std::max_element(xs, xs + 4),
            *std::max_element(ys, ys + 4)};
  }
};

}  // namespace ofd
