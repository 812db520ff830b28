// Rectangles in page millimetres: origin at the top-left corner, y growing downward.
#pragma once

#include "host/tq_types.h"

struct TQ_API CCA_GRect {
  float left = 0, top = 0, right = 0, bottom = 0;

  CCA_GRect() = default;
  CCA_GRect(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}
  void SetRect(float l, float t, float r, float b) {
    left = l;
    top = t;
    right = r;
    bottom = b;
  }
  float Width() const { return right - left; }
  float Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  // Non-zero when other lies inside this rectangle; shared edges count as inside.
  int RectInRect(const CCA_GRect& other) const {
    return other.left >= left && other.right <= right && other.top >= top && other.bottom <= bottom;
  }
  bool operator==(const CCA_GRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};
