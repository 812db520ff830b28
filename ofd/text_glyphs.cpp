// Collection: the text objects of a page's content (ScannedPage) made into glyphs, runs and
// items; and the page's cache of derived data (text_internal.h).
#include <algorithm>
#include <cmath>

#include "ofd/numbers.h"
#include "ofd/text.h"
#include "ofd/text_internal.h"
#include "unicode/utf_convert.h"

namespace ofd {

// ---------------------------------------------------------------------------------------------
// Glyph geometry
//
// Each TextCode is a run of its own. Its glyphs sit at X, Y and the DeltaX / DeltaY steps in
// the object's own space; the CTM maps that space and the Boundary origin then places it on
// the page. The boxes are built from the glyph positions, never from the Boundary: value
// boundaries are often far wider and taller than their text (the invoice code of the 5-page
// goods-list sample has a 40 x 5 mm boundary for a 19 mm number), and pieces of one printed
// line only share a band when their boxes come from baseline and size.
//
//  * Vertical extent: 0.9 of the size above the baseline, 0.1 below. The labels and values of
//    a line in the real invoices have different Y offsets inside boundaries of different
//    heights ("发票代码：" baseline 10.234 mm, its value 10.2875 mm); with this extent both
//    cover about 7.4 - 10.6 mm and read as one band.
//  * Horizontal extent: the glyph's advance, that is the step to the next glyph. The spaced
//    label "校验码：" is written with steps 4.86 4.87 3.175; with advance-wide boxes the centre of
//    "验" lies at 155.9 mm, so a window starting at 156 mm holds "码：" and not "验", which is
//    how the check-code window of the extractors finds the label's tail.
//  * The last glyph of a run has no step after it (an extra trailing DeltaX entry only
//    returns the pen, e.g. "g 11 1.5875 -17.4625"), so its width is half the size for a
//    half-width character and the full size for a CJK / full-width one. The same estimate is
//    used for any glyph whose step is zero or negative (vertical runs written with DeltaY only,
//    overprinted glyphs, pen returns), since a box cannot be narrower than nothing.
//  * A DeltaX / DeltaY list shorter than the text repeats its last value for the glyphs it
//    does not cover. A run without DeltaX and without DeltaY advances by the same width
//    estimate; a run with DeltaY only is vertical and does not move in x.
//  * A run is cut where the pen steps backwards in x while changing line (one TextCode that
//    prints several lines, like the cipher block of the standard invoices): the pieces of
//    such a run are separate runs, so that runs and blocks stay one line high.
//  * Font size is Size times the CTM's scale: the vertical scale |d| for an unrotated CTM,
//    sqrt(|det|) otherwise (the rotated seal glyphs). On standard-text-only, Size 9 with
//    CTM 0.3528 gives 3.175 mm.
// ---------------------------------------------------------------------------------------------

std::size_t NormalizeLayoutWhitespace(char32_t* text, std::size_t n) {
  auto space = [](char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t out = 0;
  for (std::size_t i = 0; i < n;) {
    if (!space(text[i])) {
      text[out++] = text[i++];
      continue;
    }
    std::size_t end = i;
    bool lineBreak = false;
    while (end < n && space(text[end])) {
      lineBreak = lineBreak || text[end] == '\n' || text[end] == '\r';
      ++end;
    }
    if (!lineBreak)
      while (i < end) text[out++] = text[i++];
    else if (i > 0 && end < n)
      text[out++] = ' ';
    i = end;
  }
  return out;
}

std::uint64_t ParseId(std::string_view v) {
  // Values never hold a NUL: a C string's value ends at its terminator either way. A NUL stops
  // both loops below, so the value ends there.
  std::size_t i = 0;
  auto space = [&](std::size_t k) { return v[k] == ' ' || v[k] == '\t' || v[k] == '\r' || v[k] == '\n'; };
  while (i < v.size() && space(i)) ++i;
  std::uint64_t n = 0;
  bool any = false;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    if (n > (UINT64_MAX - 9) / 10) return 0;
    n = n * 10 + static_cast<std::uint64_t>(v[i] - '0');
    any = true;
  }
  while (i < v.size() && space(i)) ++i;
  return any && (i == v.size() || v[i] == '\0') ? n : 0;
}

std::uint64_t ParseId(const char* s) { return s ? ParseId(std::string_view(s)) : 0; }

void TextCollector::Add(const ScannedPage& page, TextSource source, std::uint64_t templateId) {
  source_ = source;
  templateId_ = templateId;
  // Room for what the part can add (a run per TextCode, at most a glyph per text byte and
  // maxGlyphsPerRun per TextCode; cut runs and the page bounds only change how much of it is
  // used), so the arrays are not copied while they grow.
  std::size_t textBytes = 0, longest = 0;
  bool anyDx = false, anyDy = false;
  for (const ScannedTextCode& c : page.codes) {
    textBytes += std::min(c.text.size(), limits_.maxGlyphsPerRun);
    longest = std::max(longest, c.text.size());
    anyDx = anyDx || c.DeltaX.data();
    anyDy = anyDy || c.DeltaY.data();
  }
  // The scratch buffers of AddObject sized once for the longest TextCode of the part (its
  // code points are at most its bytes, its steps at most maxGlyphsPerRun), instead of growing
  // TextCode by TextCode.
  if (textCapacity_ < longest) {
    textCapacity_ = longest;
    text_.reset(new char32_t[textCapacity_]);
  }
  const std::size_t longestRun = std::min(longest, limits_.maxGlyphsPerRun);
  if (anyDx) dxs_.reserve(longestRun);
  if (anyDy) dys_.reserve(longestRun);
  const std::size_t maxGlyphs = std::min(textBytes, limits_.maxGlyphsPerPage);
  // A page built from many parts (its templates) calls this once per part: the room grows at
  // least twofold, so the arrays are copied O(log n) times and not once per part.
  auto grow = [](auto& v, std::size_t more) {
    const std::size_t want = v.size() + more;
    if (want > v.capacity()) v.reserve(std::max(want, 2 * v.capacity()));
  };
  grow(out_.items, std::min(page.objects.size(), limits_.maxTextObjectsPerPage));
  grow(out_.runs, std::min(page.codes.size(), maxGlyphs));
  grow(out_.glyphs, maxGlyphs);
  // The objects come in painting order; a container nested too deep marks the page truncated
  // where the walk stopped descending.
  for (const ScannedObject& o : page.objects) {
    if (o.tooDeep) {
      out_.truncated = true;
      continue;
    }
    if (out_.items.size() >= limits_.maxTextObjectsPerPage) {
      out_.truncated = true;
      return;
    }
    AddObject(o, page.codes.data() + o.firstCode, o.codeCount);
  }
}

void TextCollector::AddObject(const ScannedObject& attrs, const ScannedTextCode* codes, std::size_t codeCount) {
  const double maxc = limits_.maxCoordinate;
  double bnd[4];
  if (!attrs.Boundary.data() || !ParseFixed(attrs.Boundary, bnd, 4, maxc)) return;
  Matrix m;
  if (attrs.CTM.data()) {
    double v[6];
    if (!ParseFixed(attrs.CTM, v, 6, maxc)) return;
    m = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
  }
  std::optional<double> size = ParseNumber(attrs.Size, maxc);
  if (!size || !(*size > 0)) return;
  double det = m.Determinant();
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return;
  double scale = (m.b == 0 && m.c == 0) ? std::fabs(m.d) : std::sqrt(std::fabs(det));
  double fontSize = *size * scale;
  if (!std::isfinite(fontSize) || fontSize <= 0 || fontSize > maxc) return;

  TextItem item;
  item.ID = ParseId(attrs.ID);
  // As declared, with a negative width or height spanning back from its corner; the object's
  // own space still starts at the corner (bnd[0], bnd[1]).
  item.Boundary = Rect::FromXYWH(bnd[2] < 0 ? bnd[0] + bnd[2] : bnd[0], bnd[3] < 0 ? bnd[1] + bnd[3] : bnd[1],
                                 bnd[2] < 0 ? -bnd[2] : bnd[2], bnd[3] < 0 ? -bnd[3] : bnd[3]);
  item.CTM = m;
  item.Size = *size;
  item.fontSize = fontSize;
  item.Font = ParseId(attrs.Font);
  item.source = source_;
  item.templateId = templateId_;
  item.layerId = attrs.layerId;
  const std::uint32_t itemIndex = static_cast<std::uint32_t>(out_.items.size());
  item.firstRun = static_cast<std::uint32_t>(out_.runs.size());
  item.firstGlyph = static_cast<std::uint32_t>(out_.glyphs.size());

  const double s = *size;
  const double ox = bnd[0], oy = bnd[1];
  double px = 0, py = 0;
  std::uint32_t textCodeIndex = 0;

  // The glyph loop keeps the open run's box and glyph count in locals and writes them back
  // when the run ends; a glyph's box is mapped with the CTM's form known outside the loop
  // (most objects have no CTM or a scale-and-offset one). The arithmetic of each value is the
  // same as Matrix::MapRect and Matrix::Apply, term for term.
  const bool axisAligned = m.b == 0 && m.c == 0;
  const double top = 0.9 * s, bottom = 0.1 * s, halfEm = 0.5 * s, fullEm = 1.0 * s;

  for (std::size_t ci = 0; ci < codeCount; ++ci) {
    const ScannedTextCode& tc = codes[ci];
    if (textCapacity_ < tc.text.size()) {
      textCapacity_ = std::max(tc.text.size(), 2 * textCapacity_);
      text_.reset(new char32_t[textCapacity_]);
    }
    const char32_t* const text = text_.get();
    std::size_t n = NormalizeLayoutWhitespace(text_.get(), unicode::Utf8ToUtf32(tc.text, text_.get()));
    if (n > limits_.maxGlyphsPerRun) {
      n = limits_.maxGlyphsPerRun;
      out_.truncated = true;
    }
    if (out_.glyphs.size() + n > limits_.maxGlyphsPerPage) {
      out_.truncated = true;
      break;
    }
    // X or Y missing: continue from where the previous TextCode left the pen.
    if (tc.X.data()) {
      if (std::optional<double> v = ParseNumber(tc.X, maxc)) px = *v;
    }
    if (tc.Y.data()) {
      if (std::optional<double> v = ParseNumber(tc.Y, maxc)) py = *v;
    }
    std::vector<double>& dxs = dxs_;
    std::vector<double>& dys = dys_;
    // Room for a step per glyph up front (the lists never hold more), instead of regrowing.
    if (tc.DeltaX.data() && dxs.capacity() < n) dxs.reserve(n);
    if (tc.DeltaY.data() && dys.capacity() < n) dys.reserve(n);
    // An invalid list counts as absent.
    if (!tc.DeltaX.data() || !ParseDeltasInto(tc.DeltaX, n, maxc, dxs)) dxs.clear();
    if (!tc.DeltaY.data() || !ParseDeltasInto(tc.DeltaY, n, maxc, dys)) dys.clear();
    const bool vertical = dxs.empty() && !dys.empty();
    const std::uint32_t thisCode = textCodeIndex++;
    if (n == 0) continue;

    const double* const dx0 = dxs.data();
    const std::size_t dxn = dxs.size();
    const double* const dy0 = dys.data();
    const std::size_t dyn = dys.size();
    // Steps past the end of a list: its last value, or for the last glyph the width estimate
    // (x) and the vertical advance (y).
    const double dxTail = dxn ? dx0[dxn - 1] : 0, dyTail = dyn ? dy0[dyn - 1] : 0;
    const double dyLast = vertical ? s : 0;

    // The open run: its index, first glyph, glyph count and box so far.
    std::uint32_t runIndex = static_cast<std::uint32_t>(out_.runs.size());
    std::uint32_t runFirst = static_cast<std::uint32_t>(out_.glyphs.size());
    std::uint32_t runCount = 0;
    Rect runRect;
    auto closeRun = [&] {
      TextRun r;
      r.item = itemIndex;
      r.firstGlyph = runFirst;
      r.glyphCount = runCount;
      r.textCode = thisCode;
      r.rect = runRect;
      r.fontSize = fontSize;
      out_.runs.push_back(r);
    };

    double prevDx = 0, prevDy = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char32_t ch = text[i];
      const double est = unicode::IsFullWidth(ch) ? fullEm : halfEm;
      const bool last = i + 1 == n;
      double dx, dy;
      if (dxn) {
        dx = i < dxn ? dx0[i] : (last ? est : dxTail);
      } else {
        dx = vertical ? 0 : est;
      }
      if (dyn) {
        dy = i < dyn ? dy0[i] : (last ? dyLast : dyTail);
      } else {
        dy = 0;
      }
      if (i > 0 && prevDx < 0 && prevDy != 0) {
        // The pen went back to the start of another line: a new run.
        closeRun();
        ++runIndex;
        runFirst = static_cast<std::uint32_t>(out_.glyphs.size());
        runCount = 0;
      }
      const double w = (!last && dx > 0) ? dx : est;
      // Filled where it lies in the vector: a glyph built first and pushed is copied through
      // the stack.
      Glyph& g = out_.glyphs.emplace_back();
      g.ch = ch;
      g.run = runIndex;
      const double bl = px, bt = py - top, br = px + w, bb = py + bottom;
      Rect box;
      if (axisAligned) {
        const double x0 = m.a * bl + m.e, x1 = m.a * br + m.e;
        const double y0 = m.d * bt + m.f, y1 = m.d * bb + m.f;
        box = {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
      } else {
        box = m.MapRect(Rect{bl, bt, br, bb});
      }
      box.l += ox;
      box.r += ox;
      box.t += oy;
      box.b += oy;
      m.Apply(px, py, g.x, g.y);
      g.x += ox;
      g.y += oy;
      g.box = box;
      runRect = runCount++ == 0 ? box : runRect.United(box);
      px += dx;
      py += dy;
      prevDx = dx;
      prevDy = dy;
      if (std::fabs(px) > maxc || std::fabs(py) > maxc) {
        // Steps that walk the pen off any page: the rest of the run is not placed.
        out_.truncated = true;
        break;
      }
    }
    closeRun();
  }
  item.runCount = static_cast<std::uint32_t>(out_.runs.size()) - item.firstRun;
  item.glyphCount = static_cast<std::uint32_t>(out_.glyphs.size()) - item.firstGlyph;
  for (std::uint32_t k = 0; k < item.runCount; ++k) {
    const Rect& rr = out_.runs[item.firstRun + k].rect;
    item.rect = k == 0 ? rr : item.rect.United(rr);
  }
  out_.items.push_back(item);
}

std::string PageText::ItemText(std::size_t item) const {
  if (item >= items.size()) return std::string();
  const std::uint32_t first = items[item].firstGlyph;
  return GlyphsUtf8(glyphs, items[item].glyphCount, [first](std::size_t k) { return first + k; });
}

PageText::CacheSlot::CacheSlot() = default;
PageText::CacheSlot::CacheSlot(const CacheSlot&) {}
PageText::CacheSlot::CacheSlot(CacheSlot&&) noexcept = default;
PageText::CacheSlot& PageText::CacheSlot::operator=(const CacheSlot& other) {
  if (this != &other) p.reset();
  return *this;
}
PageText::CacheSlot& PageText::CacheSlot::operator=(CacheSlot&&) noexcept = default;
PageText::CacheSlot::~CacheSlot() = default;

void PageText::ClearCache() { cache_.p.reset(); }

PageText::Cache& PageText::cache() const {
  if (!cache_.p) cache_.p = std::make_unique<Cache>();
  return *cache_.p;
}

}  // namespace ofd
