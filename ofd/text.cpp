#include "ofd/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ofd/numbers.h"
#include "ofd/package.h"
#include "ofd/utf.h"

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

std::uint64_t ParseId(std::string_view v) {
  // Values never hold a NUL: a C string's value ends at its terminator either way. A NUL stops
  // both loops below, so the value ends there.
  std::size_t i = 0;
  auto space = [&](std::size_t k) {
    return v[k] == ' ' || v[k] == '\t' || v[k] == '\r' || v[k] == '\n';
  };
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

namespace {

const char* Attr(pugi::xml_node n, const char* name) {
  pugi::xml_attribute a = n.attribute(name);
  if (!a) a = AttrByLocalName(n, name);
  return a ? a.value() : nullptr;
}

bool NameIs(pugi::xml_node n, const char* local) {
  return std::strcmp(LocalName(n.name()), local) == 0;
}

}  // namespace

void TextCollector::AddContent(pugi::xml_node pageRoot, TextSource source,
                               std::uint64_t templateId) {
  source_ = source;
  templateId_ = templateId;
  pugi::xml_node content = ChildByLocalName(pageRoot, "Content");
  if (content) Walk(content, 0, 0);
}

void TextCollector::Walk(pugi::xml_node container, std::size_t depth, std::uint64_t layerId) {
  if (depth > limits_.maxBlockDepth) {
    out_.truncated = true;
    return;
  }
  for (pugi::xml_node c = container.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const char* name = LocalName(c.name());
    if (std::strcmp(name, "TextObject") == 0) {
      AddTextObject(c, layerId);
    } else if (std::strcmp(name, "Layer") == 0) {
      Walk(c, depth + 1, ParseId(Attr(c, "ID")));
    } else if (std::strcmp(name, "PageBlock") == 0) {
      Walk(c, depth + 1, layerId);
    }
    if (out_.truncated && out_.items.size() >= limits_.maxTextObjectsPerPage) return;
  }
}

void TextCollector::AddTextObject(pugi::xml_node obj, std::uint64_t layerId) {
  if (out_.items.size() >= limits_.maxTextObjectsPerPage) {
    out_.truncated = true;
    return;
  }
  // One pass over the attributes (by local name, whatever the prefix; the last one wins).
  ScannedObject attrs;
  attrs.layerId = layerId;
  for (pugi::xml_attribute a = obj.first_attribute(); a; a = a.next_attribute()) {
    const char* n = LocalName(a.name());
    switch (n[0]) {
      case 'B': if (std::strcmp(n, "Boundary") == 0) attrs.Boundary = a.value(); break;
      case 'C': if (std::strcmp(n, "CTM") == 0) attrs.CTM = a.value(); break;
      case 'S': if (std::strcmp(n, "Size") == 0) attrs.Size = a.value(); break;
      case 'I': if (std::strcmp(n, "ID") == 0) attrs.ID = a.value(); break;
      case 'F': if (std::strcmp(n, "Font") == 0) attrs.Font = a.value(); break;
      default: break;
    }
  }
  codes_.clear();
  for (pugi::xml_node tc = obj.first_child(); tc; tc = tc.next_sibling()) {
    if (tc.type() != pugi::node_element || !NameIs(tc, "TextCode")) continue;
    ScannedTextCode& c = codes_.emplace_back();
    for (pugi::xml_attribute a = tc.first_attribute(); a; a = a.next_attribute()) {
      const char* an = LocalName(a.name());
      if (an[0] == 'X' && an[1] == 0) c.X = a.value();
      else if (an[0] == 'Y' && an[1] == 0) c.Y = a.value();
      else if (std::strcmp(an, "DeltaX") == 0) c.DeltaX = a.value();
      else if (std::strcmp(an, "DeltaY") == 0) c.DeltaY = a.value();
    }
    c.text = tc.child_value();
  }
  AddObject(attrs, codes_.data(), codes_.size(), obj);
}

void TextCollector::AddScanned(const ScannedPage& page, TextSource source,
                               std::uint64_t templateId) {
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
  out_.items.reserve(out_.items.size() + std::min(page.objects.size(), limits_.maxTextObjectsPerPage));
  out_.runs.reserve(out_.runs.size() + std::min(page.codes.size(), maxGlyphs));
  out_.glyphs.reserve(out_.glyphs.size() + maxGlyphs);
  // The objects come in the order the walk of AddContent meets them; a container nested too
  // deep marks the page truncated where the walk would have stopped descending.
  for (const ScannedObject& o : page.objects) {
    if (o.tooDeep) {
      out_.truncated = true;
      continue;
    }
    if (out_.items.size() >= limits_.maxTextObjectsPerPage) {
      out_.truncated = true;
      return;
    }
    AddObject(o, page.codes.data() + o.firstCode, o.codeCount, pugi::xml_node());
  }
}

void TextCollector::AddObject(const ScannedObject& attrs, const ScannedTextCode* codes,
                              std::size_t codeCount, pugi::xml_node node) {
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
  item.Boundary = Rect::FromXYWH(bnd[0], bnd[1], bnd[2], bnd[3]);
  item.CTM = m;
  item.Size = *size;
  item.fontSize = fontSize;
  item.Font = ParseId(attrs.Font);
  item.source = source_;
  item.templateId = templateId_;
  item.layerId = attrs.layerId;
  item.node = node;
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
#if defined(__SSE2__)
  // With SSE2 a glyph's box is two pairs, (l, t) and (r, b), and its pen position one, each
  // computed with the scalar code's operations in the same order (nothing is fused), so the
  // values are the same bit for bit: the x lane with a, c, e and ox, the y lane with b, d, f
  // and oy.
  const __m128d scaleAD = _mm_set_pd(m.d, m.a), offEF = _mm_set_pd(m.f, m.e);
  const __m128d colAB = _mm_set_pd(m.b, m.a), colCD = _mm_set_pd(m.d, m.c);
  const __m128d origin = _mm_set_pd(oy, ox);
  // |px| > maxc or |py| > maxc: the sign bits cleared, then one compare.
  const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m128d maxcPair = _mm_set1_pd(maxc);
#endif

  for (std::size_t ci = 0; ci < codeCount; ++ci) {
    const ScannedTextCode& tc = codes[ci];
    if (textCapacity_ < tc.text.size()) {
      textCapacity_ = std::max(tc.text.size(), 2 * textCapacity_);
      text_.reset(new char32_t[textCapacity_]);
    }
    const char32_t* const text = text_.get();
    std::size_t n = Utf8ToUtf32(tc.text, text_.get());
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
#if defined(__SSE2__)
    __m128d runLo = _mm_setzero_pd(), runHi = _mm_setzero_pd();
#else
    Rect runRect;
#endif
    auto closeRun = [&] {
      TextRun r;
      r.item = itemIndex;
      r.firstGlyph = runFirst;
      r.glyphCount = runCount;
      r.textCode = thisCode;
#if defined(__SSE2__)
      _mm_storeu_pd(&r.rect.l, runLo);
      _mm_storeu_pd(&r.rect.r, runHi);
#else
      r.rect = runRect;
#endif
      r.fontSize = fontSize;
      out_.runs.push_back(r);
    };

    double prevDx = 0, prevDy = 0;
#if defined(__SSE2__)
    // The pen (px, py) as one pair for the loop, written back after it.
    __m128d pen = _mm_set_pd(py, px);
#endif
    for (std::size_t i = 0; i < n; ++i) {
      const char32_t ch = text[i];
      const double est = IsFullWidth(ch) ? fullEm : halfEm;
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
#if defined(__SSE2__)
      // The box's corners in object space: (px, py - 0.9 size) and (px + w, py + 0.1 size);
      // px - 0 is px for every value, signed zero included.
      const __m128d corner0 = _mm_sub_pd(pen, _mm_set_pd(top, 0.0));
      const __m128d corner1 = _mm_add_pd(pen, _mm_set_pd(bottom, w));
      __m128d lo, hi;
      if (axisAligned) {
        const __m128d x0y0 = _mm_add_pd(_mm_mul_pd(scaleAD, corner0), offEF);
        const __m128d x1y1 = _mm_add_pd(_mm_mul_pd(scaleAD, corner1), offEF);
        lo = _mm_min_pd(x1y1, x0y0);  // std::min(x0, x1), std::min(y0, y1)
        hi = _mm_max_pd(x1y1, x0y0);  // std::max(x0, x1), std::max(y0, y1)
      } else {
        Rect corners, mapped;
        _mm_storeu_pd(&corners.l, corner0);
        _mm_storeu_pd(&corners.r, corner1);
        mapped = m.MapRect(corners);
        lo = _mm_loadu_pd(&mapped.l);
        hi = _mm_loadu_pd(&mapped.r);
      }
      lo = _mm_add_pd(lo, origin);
      hi = _mm_add_pd(hi, origin);
      _mm_storeu_pd(&g.box.l, lo);
      _mm_storeu_pd(&g.box.r, hi);
      // Matrix::Apply: a x + c y + e, b x + d y + f; then the origin.
      const __m128d mappedPen = _mm_add_pd(_mm_add_pd(_mm_mul_pd(colAB, _mm_unpacklo_pd(pen, pen)),
                                                       _mm_mul_pd(colCD, _mm_unpackhi_pd(pen, pen))),
                                            offEF);
      _mm_storeu_pd(&g.x, _mm_add_pd(mappedPen, origin));
      // Rect::United of the run's box so far with this one, on the pairs.
      if (runCount++ == 0) {
        runLo = lo;
        runHi = hi;
      } else {
        UniteEdgePairs(runLo, runHi, lo, hi);
      }
      pen = _mm_add_pd(pen, _mm_set_pd(dy, dx));
      prevDx = dx;
      prevDy = dy;
      if (_mm_movemask_pd(_mm_cmpgt_pd(_mm_and_pd(pen, absMask), maxcPair))) {
        // Steps that walk the pen off any page: the rest of the run is not placed.
        out_.truncated = true;
        break;
      }
#else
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
#endif
    }
#if defined(__SSE2__)
    px = _mm_cvtsd_f64(pen);
    py = _mm_cvtsd_f64(_mm_unpackhi_pd(pen, pen));
#endif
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

// ---------------------------------------------------------------------------------------------
// Reads
// ---------------------------------------------------------------------------------------------

namespace {

// UTF-8 of glyphs (their indices from idx(0) to idx(n - 1)), written through a pointer and
// allocated once at its exact length (or not at all when it is short): a short text is encoded
// into a buffer on the stack and copied, a longer one measured first.
template <class Index>
std::string GlyphsUtf8(const std::vector<Glyph>& glyphs, std::size_t n, Index idx) {
  constexpr std::size_t kStackGlyphs = 64;
  if (n <= kStackGlyphs) {
    char buf[4 * kStackGlyphs];
    char* o = buf;
    for (std::size_t k = 0; k < n; ++k) o = EncodeUtf8(glyphs[idx(k)].ch, o);
    return std::string(buf, static_cast<std::size_t>(o - buf));
  }
  std::size_t bytes = 0;
  for (std::size_t k = 0; k < n; ++k) bytes += Utf8Length(glyphs[idx(k)].ch);
  std::string out(bytes, '\0');
  char* o = out.data();
  for (std::size_t k = 0; k < n; ++k) o = EncodeUtf8(glyphs[idx(k)].ch, o);
  return out;
}

std::string GlyphRangeUtf8(const std::vector<Glyph>& glyphs, std::uint32_t first, std::uint32_t n) {
  return GlyphsUtf8(glyphs, n, [&](std::size_t k) { return first + k; });
}

}  // namespace

std::string PageText::ItemText(std::size_t item) const {
  if (item >= items.size()) return std::string();
  return GlyphRangeUtf8(glyphs, items[item].firstGlyph, items[item].glyphCount);
}

std::u16string PageText::ItemText16(std::size_t item) const {
  std::u32string s;
  if (item < items.size()) {
    const TextItem& it = items[item];
    for (std::uint32_t k = 0; k < it.glyphCount; ++k) s.push_back(glyphs[it.firstGlyph + k].ch);
  }
  return Utf32ToUtf16(s);
}

std::string PageText::RunText(std::size_t run) const {
  if (run >= runs.size()) return std::string();
  return GlyphRangeUtf8(glyphs, runs[run].firstGlyph, runs[run].glyphCount);
}

const TextItem* PageText::FindItem(std::uint64_t objectId) const {
  for (const TextItem& it : items)
    if (it.ID == objectId) return &it;
  return nullptr;
}

namespace {

bool CentreInside(const Rect& rect, const Glyph& g) {
  return rect.Contains(g.box.CenterX(), g.box.CenterY());
}

}  // namespace

namespace {

// What the region reads need of every text object, made for an object the first time a read
// reaches it (its box touches the rectangle):
//  - the bounds of its glyph centres, so that a rectangle holding all of them takes the whole
//    object without testing each glyph, and one missing all of them is passed over; an object
//    with a centre that is not a number (never inside anything) is never taken whole;
//  - the union of its glyph boxes in glyph order and the least and greatest left edges, the
//    values a read computes for a piece of every glyph;
//  - its UTF-8, encoded on first use into one buffer of the page and copied from there.
// An object reached by one read only (most of a goods list) is read glyph by glyph: the summary
// is made when a second read reaches it.
struct ItemSummary {
  double cl, ct, cr, cb;  // bounds of the glyph centres that are numbers
  Rect whole;             // union of every glyph box, in glyph order
  double minLeft, maxLeft;
  std::size_t textBegin = 0, textEnd = 0;
  std::uint8_t touches = 0;  // reads that reached the object, counted up to 2
  bool ready = false, allNumbers = true, textReady = false;
};

}  // namespace

// The runs with glyphs in reading order, line after line, each line left to right (see
// OrderRunLines): what both block plans of a page start from.
struct RunLines {
  std::vector<std::uint32_t> runs;
  std::vector<std::uint32_t> lineEnd;  // where each line ends in `runs`
};

// Which runs make each text block, in reading order (see PlanBlocks).
struct BlockPlan {
  struct Step {
    std::uint32_t run;
    bool interleave;  // the run's glyphs are merged into the block's by left edge
  };
  struct Block {
    Rect rect;
    double fontSize;
    std::uint32_t firstStep, endStep, glyphCount;
  };
  std::vector<Step> steps;
  std::vector<Block> blocks;
};

namespace {

void OrderRunLines(const PageText& page, RunLines& out);
void PlanBlocks(const PageText& page, bool merge, const RunLines& lines, BlockPlan& plan);
std::vector<TextBlock> BlockVector(const PageText& page, const BlockPlan& plan);
BlockList BlockSlicesOf(const PageText& page, const BlockPlan& plan);

}  // namespace

// What the reads of a page derive from its arrays, kept so that each is built once:
//  - blocks: TextBlocks(false) and TextBlocks(true). A host text page lists them, and every
//    search runs over the merged ones; building them sorts every run of the page.
//  - search text: the characters of the merged blocks with the skipped characters left out,
//    block after block, with the glyph of each character and where each block ends. It holds
//    one skip set, the one of the last search; hosts search a page many times with the same
//    skip set.
struct PageText::Cache {
  std::unique_ptr<RunLines> runLines;                 // shared by both plans
  std::unique_ptr<BlockPlan> blockPlans[2];           // [merge]
  std::unique_ptr<std::vector<TextBlock>> blocks[2];  // [merge], each made from its plan
  std::unique_ptr<BlockList> blockLists[2];           // [merge], the same blocks sliced

  bool searchReady = false;
  std::u32string searchSkip;
  std::u32string searchText;
  std::vector<std::uint32_t> searchGlyph;     // glyph of each character of searchText
  std::vector<std::size_t> searchBlockEnd;    // end of each block in searchText
  std::u32string searchPattern;               // the needle without skipped characters

  // Working space of the region reads, reused from one call to the next so that a read
  // allocates only what it returns; nothing in it outlives the call that fills it.
  // The pieces of the region read in progress, in painting order: each an item with the
  // glyphs inside, either every glyph of it in glyph order (`whole`) or the slice [begin, end)
  // of pieceGlyphs. pieceGlyphs has room for every glyph of the items twice: the first half
  // holds the slices of cut objects, the second those of pieces joined on a line.
  struct Piece {
    Rect rect;
    std::uint32_t item, begin, end;
    bool whole;
  };
  std::vector<Piece> pieces, joinedPieces;
  std::unique_ptr<std::uint32_t[]> pieceGlyphs;
  std::size_t pieceGlyphsHalf = 0;
  std::vector<Rect> itemBoxes;  // each item's rect, packed for the reject of a region read
  std::vector<std::uint32_t> pieceNext;
  std::vector<double> pieceLefts;  // least and greatest left edges, tops and bottoms
  std::vector<std::uint32_t> pieceOrder, pieceParent, pieceActive, mergeScratch;
  std::vector<std::size_t> pieceSlot;

  std::vector<ItemSummary> itemSummaries;  // one per item once a region read ran
  std::unique_ptr<char[]> itemTexts;       // room for the UTF-8 of every glyph of the page
  std::size_t itemTextsUsed = 0;
};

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

namespace {

// Two boxes share a line band when their vertical overlap is at least half the height of the
// lower one. Glyphs of one printed line with different sizes or baselines (a 4.23 mm tax
// number next to a 3.175 mm label, 0.3 mm lower) overlap by far more than that; glyphs of
// neighbouring lines (5 mm apart at 3 mm size) do not overlap at all.
bool SameBand(const Rect& a, const Rect& b) {
  double h = std::min(a.Height(), b.Height());
  if (!(h > 0)) return std::fabs(a.CenterY() - b.CenterY()) < 1e-9;
  return a.VerticalOverlap(b) >= 0.5 * h;
}

}  // namespace

namespace {

// Lines: glyphs sorted by the centre of their boxes, top to bottom; a glyph joins the current
// line when it shares the band of the line's first glyph (see SameBand), else it starts the next
// line. Inside a line glyphs go left to right by box left edge, painting order breaking ties.
//
// `keyed` holds (vertical centre, glyph) pairs on entry and the glyphs in reading order on
// return (the key is then the left edge); `lineEnd` gets where each line ends in it. The lines
// stay in one array, sorted in place slice by slice, so that grouping a page allocates nothing
// per line. Every key pair is distinct (glyph indices are), so the order is the same whatever
// order the glyphs came in.
//
// The sorts take the page's structure into account without changing their result: the glyphs
// of a run mostly share one vertical centre and come in glyph order, so when the pairs come in
// ascending glyph order (as TextByRect collects them) with finite keys, each stretch of equal
// keys is sorted as one unit, which orders the pairs exactly as sorting them one by one does.
// A line already in order (one object, or objects painted left to right) is not sorted again.
void SortByKeyInGlyphOrder(std::vector<std::pair<double, std::uint32_t>>& keyed) {
  struct Stretch {
    double key;
    std::uint32_t begin, end;
  };
  std::vector<Stretch> stretches;
  bool ascending = true;
  for (std::size_t k = 0; k < keyed.size(); ++k) {
    const double key = keyed[k].first;
    if (!std::isfinite(key) || (k > 0 && keyed[k - 1].second >= keyed[k].second)) {
      ascending = false;
      break;
    }
    if (!stretches.empty() && stretches.back().key == key)
      ++stretches.back().end;
    else
      stretches.push_back({key, static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k + 1)});
  }
  if (!ascending || stretches.size() == keyed.size()) {
    std::sort(keyed.begin(), keyed.end());
    return;
  }
  // Equal keys: the stretch that came first holds the lower glyph indices.
  std::sort(stretches.begin(), stretches.end(), [](const Stretch& a, const Stretch& b) {
    return a.key != b.key ? a.key < b.key : a.begin < b.begin;
  });
  std::vector<std::pair<double, std::uint32_t>> sorted;
  sorted.reserve(keyed.size());
  for (const Stretch& st : stretches)
    sorted.insert(sorted.end(), keyed.begin() + st.begin, keyed.begin() + st.end);
  keyed.swap(sorted);
}

void OrderLines(const std::vector<Glyph>& glyphs,
                std::vector<std::pair<double, std::uint32_t>>& keyed,
                std::vector<std::size_t>& lineEnd) {
  lineEnd.clear();
  SortByKeyInGlyphOrder(keyed);
  Rect seed;
  for (std::size_t k = 0; k < keyed.size(); ++k) {
    const Rect& box = glyphs[keyed[k].second].box;
    if (k == 0 || !SameBand(seed, box)) {
      if (k != 0) lineEnd.push_back(k);
      seed = box;
    }
  }
  if (!keyed.empty()) lineEnd.push_back(keyed.size());
  std::size_t begin = 0;
  for (std::size_t end : lineEnd) {
    bool finite = true;
    for (std::size_t k = begin; k < end; ++k) {
      keyed[k].first = glyphs[keyed[k].second].box.l;
      finite = finite && std::isfinite(keyed[k].first);
    }
    auto first = keyed.begin() + static_cast<std::ptrdiff_t>(begin);
    auto last = keyed.begin() + static_cast<std::ptrdiff_t>(end);
    if (!finite || !std::is_sorted(first, last)) std::sort(first, last);
    begin = end;
  }
}

}  // namespace

std::vector<std::vector<std::uint32_t>> PageText::GroupLines(
    std::vector<std::uint32_t> idx) const {
  std::vector<std::pair<double, std::uint32_t>> keyed;
  keyed.reserve(idx.size());
  for (std::uint32_t gi : idx) keyed.emplace_back(glyphs[gi].box.CenterY(), gi);
  std::vector<std::size_t> lineEnd;
  OrderLines(glyphs, keyed, lineEnd);
  std::vector<std::vector<std::uint32_t>> lines(lineEnd.size());
  std::size_t begin = 0;
  for (std::size_t l = 0; l < lineEnd.size(); ++l) {
    lines[l].reserve(lineEnd[l] - begin);
    for (std::size_t k = begin; k < lineEnd[l]; ++k) lines[l].push_back(keyed[k].second);
    begin = lineEnd[l];
  }
  return lines;
}

namespace {

void Summarize(ItemSummary& s, const TextItem& it, const std::vector<Glyph>& glyphs) {
  const Glyph* const g = glyphs.data() + it.firstGlyph;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double cl = kInf, ct = kInf, cr = -kInf, cb = -kInf;
  bool allNumbers = true;
  Rect whole = g[0].box;
  double minLeft = g[0].box.l, maxLeft = minLeft;
  for (std::uint32_t k = 0; k < it.glyphCount; ++k) {
    const Rect& b = g[k].box;
    if (k) whole = whole.United(b);
    minLeft = std::min(minLeft, b.l);
    maxLeft = std::max(maxLeft, b.l);
    const double x = b.CenterX(), y = b.CenterY();
    if (std::isnan(x) || std::isnan(y)) {  // inside no rectangle
      allNumbers = false;
      continue;
    }
    cl = std::min(cl, x);
    cr = std::max(cr, x);
    ct = std::min(ct, y);
    cb = std::max(cb, y);
  }
  s.cl = cl;
  s.ct = ct;
  s.cr = cr;
  s.cb = cb;
  s.whole = whole;
  s.minLeft = minLeft;
  s.maxLeft = maxLeft;
  s.allNumbers = allNumbers;
  s.ready = true;
}


}  // namespace

void PageText::CollectPieces(const Rect& rect) const {
  Cache& c = cache();
  std::vector<Cache::Piece>& out = c.pieces;
  out.clear();
  if (c.itemSummaries.size() != items.size()) {
    c.itemSummaries.assign(items.size(), {});
    c.pieceGlyphs.reset();
  }
  if (!c.pieceGlyphs) {
    std::size_t total = 0;
    for (const TextItem& it : items) total += it.glyphCount;
    c.pieceGlyphsHalf = total;
    c.pieceGlyphs.reset(new std::uint32_t[2 * total]);
    // A read has at most one piece per item: the rest of the working space is sized for that
    // once, instead of growing read by read.
    const std::size_t n = items.size();
    // The items' boxes packed for the reject below; an item without glyphs gets a box that
    // only an unbounded rectangle does not reject (and the loop passes it over then).
    constexpr double kInf = std::numeric_limits<double>::infinity();
    c.itemBoxes.resize(n);
    for (std::size_t i = 0; i < n; ++i)
      c.itemBoxes[i] = items[i].glyphCount ? items[i].rect : Rect{kInf, kInf, -kInf, -kInf};
    c.pieces.reserve(n);
    c.joinedPieces.reserve(n);
    c.pieceLefts.reserve(4 * n);
    c.pieceOrder.reserve(n);
    c.pieceParent.reserve(n);
    c.pieceActive.reserve(n);
    c.pieceNext.reserve(n);
    c.pieceSlot.reserve(n);
  }
  std::uint32_t* const slices = c.pieceGlyphs.get();
  std::uint32_t used = 0;
  // The glyphs of item i inside the rectangle, tested one by one.
  auto cut = [&](std::uint32_t i, const TextItem& it) {
    const Glyph* const g = glyphs.data() + it.firstGlyph;
    const std::uint32_t first = it.firstGlyph, n = it.glyphCount;
    std::uint32_t k = 0;
    while (k < n && !CentreInside(rect, g[k])) ++k;
    if (k == n) return;
    const std::uint32_t begin = used;
    Rect box = g[k].box;
    slices[used++] = first + k;
    for (++k; k < n; ++k) {
      if (!CentreInside(rect, g[k])) continue;
      slices[used++] = first + k;
      box = box.United(g[k].box);
    }
    out.push_back({box, i, begin, used, false});
  };
  const Rect* const boxes = c.itemBoxes.data();
  const std::uint32_t itemCount = static_cast<std::uint32_t>(items.size());
  for (std::uint32_t i = 0; i < itemCount; ++i) {
    // Cheap reject: no glyph centre can be inside when the item's box misses the rectangle.
    const Rect& box = boxes[i];
    if (box.r < rect.l || box.l > rect.r || box.b < rect.t || box.t > rect.b) continue;
    const TextItem& it = items[i];
    if (it.glyphCount == 0) continue;
    ItemSummary& s = c.itemSummaries[i];
    if (!s.ready) {
      if (s.touches == 0) {
        s.touches = 1;
        cut(i, it);
        continue;
      }
      Summarize(s, it, glyphs);
    }
    if (s.cr < rect.l || s.cl > rect.r || s.cb < rect.t || s.ct > rect.b) continue;
    if (s.allNumbers && rect.l <= s.cl && s.cr <= rect.r && rect.t <= s.ct && s.cb <= rect.b) {
      out.push_back({s.whole, i, 0, 0, true});  // every centre is inside: the whole object
      continue;
    }
    cut(i, it);
  }
}

std::vector<TextPiece> PageText::MakePieces(bool withText, bool withGlyphs) const {
  Cache& c = cache();
  std::vector<TextPiece> out(c.pieces.size());
  for (std::size_t i = 0; i < c.pieces.size(); ++i) {
    const Cache::Piece& pc = c.pieces[i];
    const TextItem& it = items[pc.item];
    TextPiece& piece = out[i];
    piece.item = pc.item;
    piece.objectId = it.ID;
    piece.fontSize = it.fontSize;
    piece.rect = pc.rect;
    if (pc.whole) {
      const std::uint32_t first = it.firstGlyph, n = it.glyphCount;
      if (withGlyphs) {
        piece.glyphs.resize(n);
        std::uint32_t* const g = piece.glyphs.data();
        for (std::uint32_t k = 0; k < n; ++k) g[k] = first + k;
      }
      if (withText) {
        ItemSummary& s = c.itemSummaries[pc.item];
        if (!s.textReady) {
          if (!c.itemTexts) c.itemTexts.reset(new char[4 * glyphs.size()]);
          const Glyph* const g = glyphs.data() + first;
          char* const begin = c.itemTexts.get() + c.itemTextsUsed;
          char* o = begin;
          for (std::uint32_t k = 0; k < n; ++k) o = EncodeUtf8(g[k].ch, o);
          s.textBegin = c.itemTextsUsed;
          s.textEnd = c.itemTextsUsed += static_cast<std::size_t>(o - begin);
          s.textReady = true;
        }
        piece.text.assign(c.itemTexts.get() + s.textBegin, s.textEnd - s.textBegin);
      }
      continue;
    }
    const std::uint32_t* const g = c.pieceGlyphs.get() + pc.begin;
    const std::size_t n = pc.end - pc.begin;
    if (withGlyphs) piece.glyphs.assign(g, g + n);
    if (withText) piece.text = GlyphsUtf8(glyphs, n, [g](std::size_t k) { return g[k]; });
  }
  return out;
}

std::vector<TextPiece> PageText::ObjectsInRect(const Rect& rect, bool withText) const {
  CollectPieces(rect);
  return MakePieces(withText, true);
}

namespace {

// Merges the glyphs add(0) .. add(addCount - 1) into `into` by left edge: each list keeps its
// own order, and on equal edges the glyph of `into` comes first. When every added glyph starts
// at or right of the last one of `into`, this is plain concatenation. `scratch` is working
// space.
template <class Add>
void MergeByLeft(const std::vector<Glyph>& glyphs, const std::uint32_t* have, std::size_t haveCount,
                 std::size_t addCount, Add add, std::uint32_t* o) {
  std::size_t i = 0, k = 0;
  while (i < haveCount && k < addCount) {
    if (glyphs[add(k)].box.l < glyphs[have[i]].box.l)
      *o++ = add(k++);
    else
      *o++ = have[i++];
  }
  while (i < haveCount) *o++ = have[i++];
  while (k < addCount) *o++ = add(k++);
}

template <class Add>
void MergeByLeft(const std::vector<Glyph>& glyphs, std::vector<std::uint32_t>& into,
                 std::size_t addCount, Add add, std::vector<std::uint32_t>& scratch) {
  scratch.assign(into.begin(), into.end());
  into.resize(scratch.size() + addCount);
  MergeByLeft(glyphs, scratch.data(), scratch.size(), addCount, add, into.data());
}

// Sorts first[0 .. n) stably by key, ascending: the order std::stable_sort gives with
// key(a) < key(b). When every key is finite that order is a strict weak one and its stable
// result is unique, so it is found without the buffer std::stable_sort allocates: by insertion
// for short ranges (most lines), else by sorting (key, position) pairs in `scratch`. Any key
// that is not finite leaves it to std::stable_sort.
struct KeyedPosition {
  double key;
  std::uint32_t pos, value;
};

template <class Key>
void StableSortByKey(std::uint32_t* first, std::size_t n, Key key,
                     std::vector<KeyedPosition>& scratch) {
  if (n < 2) return;
  bool finite = true;
  if (n <= 24) {
    for (std::size_t k = 0; k < n && finite; ++k) finite = std::isfinite(key(first[k]));
    if (finite) {
      for (std::size_t k = 1; k < n; ++k) {
        const std::uint32_t v = first[k];
        const double kv = key(v);
        std::size_t j = k;
        for (; j > 0 && kv < key(first[j - 1]); --j) first[j] = first[j - 1];
        first[j] = v;
      }
      return;
    }
  } else {
    scratch.clear();
    for (std::size_t k = 0; k < n; ++k) {
      const double kv = key(first[k]);
      finite = finite && std::isfinite(kv);
      scratch.push_back({kv, static_cast<std::uint32_t>(k), first[k]});
    }
    if (finite) {
      std::sort(scratch.begin(), scratch.end(), [](const KeyedPosition& a, const KeyedPosition& b) {
        return a.key != b.key ? a.key < b.key : a.pos < b.pos;
      });
      for (std::size_t k = 0; k < n; ++k) first[k] = scratch[k].value;
      return;
    }
  }
  std::stable_sort(first, first + n, [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
}

}  // namespace

// Pieces interleave when the ranges of their glyphs' left edges overlap (strictly: pieces that
// only touch, or whose boxes overlap only through the estimated width of a last glyph, do not),
// they share a line band and their font sizes agree within 5 %. A group of such pieces (the
// relation is followed transitively) becomes one piece in the place of its first member in
// painting order, with that member's object, item and font size, the union of the boxes, and
// the glyphs merged by left edge in painting order of the members (see MergeByLeft). Every
// other piece is exactly the piece of ObjectsInRect.
void PageText::JoinLinePieces() const {
  Cache& c = cache();
  std::vector<Cache::Piece>& pieces = c.pieces;
  const std::size_t n = pieces.size();
  if (n < 2) return;
  c.pieceLefts.resize(4 * n);
  double* const minL = c.pieceLefts.data();
  double* const maxL = minL + n;
  // Each piece's top and bottom when its height is a positive number, else -inf and +inf: two
  // such pieces whose spans are apart (one's top below the other's bottom) overlap by nothing
  // and share no band, which the sweep sees before it tests the band itself.
  double* const top = maxL + n;
  double* const bottom = top + n;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::uint32_t* const slices = c.pieceGlyphs.get();
  for (std::size_t i = 0; i < n; ++i) {
    const Cache::Piece& pc = pieces[i];
    const Rect& pr = pc.rect;
    const bool tall = pr.Height() > 0;
    top[i] = tall ? pr.t : -kInf;
    bottom[i] = tall ? pr.b : kInf;
    const ItemSummary& s = c.itemSummaries[pc.item];
    const std::uint32_t count = pc.whole ? items[pc.item].glyphCount : pc.end - pc.begin;
    if (s.ready && count == items[pc.item].glyphCount) {
      minL[i] = s.minLeft;  // the whole object
      maxL[i] = s.maxLeft;
      continue;
    }
    // Not whole, so a slice (a whole piece is only taken from a summary).
    minL[i] = maxL[i] = glyphs[slices[pc.begin]].box.l;
    for (std::uint32_t k = pc.begin; k < pc.end; ++k) {
      minL[i] = std::min(minL[i], glyphs[slices[k]].box.l);
      maxL[i] = std::max(maxL[i], glyphs[slices[k]].box.l);
    }
  }
  // Sweep by the first left edge; `active` holds the pieces whose range may still overlap.
  // Every key of the sweep is finite and the pieces come in index order, so sorting by
  // (first left edge, index) is the stable sort by first left edge.
  std::vector<std::uint32_t>& order = c.pieceOrder;
  order.clear();
  for (std::uint32_t i = 0; i < n; ++i)
    if (std::isfinite(minL[i]) && std::isfinite(maxL[i])) order.push_back(i);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return minL[a] != minL[b] ? minL[a] < minL[b] : a < b;
  });
  std::vector<std::uint32_t>& parent = c.pieceParent;
  parent.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) parent[i] = i;
  auto root = [&](std::uint32_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  auto fontSize = [&](std::uint32_t i) { return items[pieces[i].item].fontSize; };
  bool any = false;
  std::vector<std::uint32_t>& active = c.pieceActive;
  active.clear();
  for (std::uint32_t p : order) {
    std::size_t keep = 0;
    for (std::uint32_t q : active) {
      if (!(maxL[q] > minL[p])) continue;  // ended: no later piece can overlap it either
      active[keep++] = q;
      if (!(minL[q] < maxL[p]) || top[p] > bottom[q] || top[q] > bottom[p]) continue;
      const double fp = fontSize(p), fq = fontSize(q);
      const double fs = std::max(fp, fq);
      if (std::fabs(fp - fq) <= 0.05 * fs && SameBand(pieces[p].rect, pieces[q].rect)) {
        std::uint32_t a = root(p), b = root(q);
        if (a != b) {
          parent[std::max(a, b)] = std::min(a, b);  // the root is the first in painting order
          any = true;
        }
      }
    }
    active.resize(keep);
    if (maxL[p] > minL[p]) active.push_back(p);
  }
  if (!any) return;
  // The members of each group in painting order, chained from its root.
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t>& next = c.pieceNext;
  next.assign(n, kNone);
  std::vector<std::size_t>& tail = c.pieceSlot;
  tail.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t r = parent[i] = root(i);
    tail[i] = i;
    if (r != i) {
      next[tail[r]] = i;
      tail[r] = i;
    }
  }
  // A group is one piece in the place of its root: the root's glyphs with each member's
  // merged in by left edge in turn (see MergeByLeft), the union of their boxes in the same
  // order, written into the second half of pieceGlyphs.
  std::uint32_t* const joined = c.pieceGlyphs.get() + c.pieceGlyphsHalf;
  std::size_t used = 0;
  std::vector<Cache::Piece>& out = c.joinedPieces;
  out.clear();
  std::vector<std::uint32_t>& scratch = c.mergeScratch;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (parent[i] != i) continue;
    if (next[i] == kNone) {
      out.push_back(pieces[i]);
      continue;
    }
    std::uint32_t* const into = joined + used;
    std::size_t len = 0;
    auto glyphsOf = [&](const Cache::Piece& pc, auto&& use) {
      if (pc.whole) {
        const std::uint32_t first = items[pc.item].firstGlyph;
        use(items[pc.item].glyphCount, [first](std::size_t k) { return first + static_cast<std::uint32_t>(k); });
      } else {
        const std::uint32_t* const g = slices + pc.begin;
        use(pc.end - pc.begin, [g](std::size_t k) { return g[k]; });
      }
    };
    glyphsOf(pieces[i], [&](std::size_t count, auto at) {
      for (std::size_t k = 0; k < count; ++k) into[k] = at(k);
      len = count;
    });
    Rect rect = pieces[i].rect;
    for (std::uint32_t m = next[i]; m != kNone; m = next[m]) {
      glyphsOf(pieces[m], [&](std::size_t count, auto at) {
        scratch.assign(into, into + len);
        MergeByLeft(glyphs, scratch.data(), len, count, at, into);
        len += count;
      });
      rect = rect.United(pieces[m].rect);
    }
    out.push_back({rect, pieces[i].item, static_cast<std::uint32_t>(c.pieceGlyphsHalf + used),
                   static_cast<std::uint32_t>(c.pieceGlyphsHalf + used + len), false});
    used += len;
  }
  pieces.swap(out);
}

std::vector<TextPiece> PageText::LinePiecesInRect(const Rect& rect, bool withText) const {
  CollectPieces(rect);
  JoinLinePieces();
  return MakePieces(withText, true);
}

std::vector<TextPiece> PageText::LineTextPiecesInRect(const Rect& rect) const {
  CollectPieces(rect);
  JoinLinePieces();
  return MakePieces(true, false);
}

std::string PageText::TextByRect(const Rect& rect, std::string_view lineSeparator) const {
  auto touches = [&](const TextItem& it) {
    return it.glyphCount != 0 && !(it.rect.r < rect.l || it.rect.l > rect.r ||
                                   it.rect.b < rect.t || it.rect.t > rect.b);
  };
  // Room for every glyph of the objects the rectangle touches, so the pairs are allocated once.
  std::size_t bound = 0;
  for (const TextItem& it : items)
    if (touches(it)) bound += it.glyphCount;
  std::vector<std::pair<double, std::uint32_t>> keyed;
  keyed.reserve(bound);
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    const TextItem& it = items[i];
    if (!touches(it)) continue;
    for (std::uint32_t k = 0; k < it.glyphCount; ++k) {
      const Glyph& g = glyphs[it.firstGlyph + k];
      if (CentreInside(rect, g)) keyed.emplace_back(g.box.CenterY(), it.firstGlyph + k);
    }
  }
  std::vector<std::size_t> lineEnd;
  OrderLines(glyphs, keyed, lineEnd);
  // Measured first, then written through a pointer at its exact length.
  std::size_t bytes = lineEnd.empty() ? 0 : lineSeparator.size() * (lineEnd.size() - 1);
  for (const auto& kg : keyed) bytes += Utf8Length(glyphs[kg.second].ch);
  std::string out(bytes, '\0');
  char* o = out.data();
  std::size_t begin = 0;
  for (std::size_t l = 0; l < lineEnd.size(); ++l) {
    if (l) {
      std::memcpy(o, lineSeparator.data(), lineSeparator.size());
      o += lineSeparator.size();
    }
    for (std::size_t k = begin; k < lineEnd[l]; ++k) o = EncodeUtf8(glyphs[keyed[k].second].ch, o);
    begin = lineEnd[l];
  }
  return out;
}

std::string PageText::AllText(std::string_view lineSeparator) const {
  constexpr double kAll = 1e300;
  return TextByRect(Rect{-kAll, -kAll, kAll, kAll}, lineSeparator);
}

std::vector<RunInRect> PageText::RunsInRect(const Rect& rect) const {
  std::vector<RunInRect> out;
  for (std::uint32_t ri = 0; ri < runs.size(); ++ri) {
    const TextRun& r = runs[ri];
    if (r.rect.r < rect.l || r.rect.l > rect.r || r.rect.b < rect.t || r.rect.t > rect.b) continue;
    std::u32string text;
    RunInRect rr;
    for (std::uint32_t k = 0; k < r.glyphCount; ++k) {
      const Glyph& g = glyphs[r.firstGlyph + k];
      if (!CentreInside(rect, g)) continue;
      rr.rect = text.empty() ? g.box : rr.rect.United(g.box);
      text.push_back(g.ch);
    }
    if (text.empty()) continue;
    rr.run = ri;
    rr.text = Utf32ToUtf16(text);
    rr.fontSize = r.fontSize;
    out.push_back(std::move(rr));
  }
  std::stable_sort(out.begin(), out.end(), [](const RunInRect& a, const RunInRect& b) {
    if (a.rect.t != b.rect.t) return a.rect.t < b.rect.t;
    return a.rect.l < b.rect.l;
  });
  return out;
}

// Blocks start as one per run. With `merge`, runs are put in lines (the band rule of
// GroupLines applied to run boxes) and, left to right, a run joins the block before it when
//  - both have the same font size (within 5 %), and
//  - the horizontal gap between the block's right edge and the run's left edge is at most one
//    font size, and the run does not start more than half a font size left of that edge, or
//    the run's glyphs interleave with the block's (below).
// One font size tolerates the space a generator leaves out between words while keeping apart
// columns, which on the invoices are several sizes apart. This joins the output of generators
// that write one object per glyph into the words and numbers they print.
//
// A run interleaves with the block when the left edge of one of its glyphs lies left of the
// rightmost glyph left edge of the block: the two are painted into each other, like a date
// written as the digits "2024      11     07" with "年" and "月日" as objects of their own in
// the gaps, or a title painted twice 0.2 mm apart to look bold. Such a run's glyphs are merged
// into the block's by left edge, so the date reads "2024      年11     月07日" and the title
// "电电子子发发票票". The merge keeps the order of each side (a run's own glyphs are never
// reordered) and puts the block's glyph first on equal edges (MergeByLeft). Runs that do not
// interleave are joined, or not, and appended exactly as before.
const std::vector<TextBlock>& PageText::Blocks(bool merge) const {
  std::unique_ptr<std::vector<TextBlock>>& slot = cache().blocks[merge ? 1 : 0];
  if (!slot) slot = std::make_unique<std::vector<TextBlock>>(BlockVector(*this, Plan(merge)));
  return *slot;
}

const BlockList& PageText::BlockSlices(bool merge) const {
  std::unique_ptr<BlockList>& slot = cache().blockLists[merge ? 1 : 0];
  if (!slot) slot = std::make_unique<BlockList>(BlockSlicesOf(*this, Plan(merge)));
  return *slot;
}

const BlockPlan& PageText::Plan(bool merge) const {
  std::unique_ptr<BlockPlan>& slot = cache().blockPlans[merge ? 1 : 0];
  if (!slot) {
    Cache& c = cache();
    if (!c.runLines) {
      c.runLines = std::make_unique<RunLines>();
      OrderRunLines(*this, *c.runLines);
    }
    slot = std::make_unique<BlockPlan>();
    PlanBlocks(*this, merge, *c.runLines, *slot);
  }
  return *slot;
}

namespace {

// Built in two passes: the first (PlanBlocks, kept per page, over the page's runs in line order
// from OrderRunLines, which both plans share) decides which runs make each
// block (and whether a run is merged into it by left edge), with each block's rectangle; the
// second writes the blocks out, as TextBlocks (each block's glyphs reserved at their final
// count, its text encoded once) or as a BlockList (the glyphs of all blocks in one array, their
// text in one string).
void OrderRunLines(const PageText& page, RunLines& out) {
  const std::vector<TextRun>& runs = page.runs;
  std::vector<KeyedPosition> sortScratch;
  std::vector<std::uint32_t> order(runs.size());
  for (std::uint32_t i = 0; i < runs.size(); ++i) order[i] = i;
  StableSortByKey(order.data(), order.size(),
                  [&](std::uint32_t ri) { return runs[ri].rect.CenterY(); }, sortScratch);
  // A run taller than one and a half font sizes is a column (vertical labels such as
  // "购买方", written with DeltaY only): it is a block of its own and takes no part in the
  // line bands, which it would otherwise straddle.
  auto isColumn = [&](const TextRun& r) {
    return r.glyphCount > 1 && r.rect.Height() > 1.5 * r.fontSize;
  };
  // Lines as slices of one array of runs; a line's top is the least top of its runs.
  struct Line {
    std::uint32_t begin, end;
    double top;
  };
  std::vector<std::uint32_t> lineRuns;
  lineRuns.reserve(order.size());
  std::vector<Line> lines;
  lines.reserve(order.size());
  auto addToLine = [&](std::uint32_t ri, bool fresh) {
    if (fresh) {
      const auto at = static_cast<std::uint32_t>(lineRuns.size());
      lines.push_back({at, at, runs[ri].rect.t});
    }
    Line& line = lines.back();
    line.top = std::min(line.top, runs[ri].rect.t);
    lineRuns.push_back(ri);
    ++line.end;
  };
  Rect seed;
  bool anyLine = false;
  for (std::uint32_t ri : order) {
    if (runs[ri].glyphCount == 0 || isColumn(runs[ri])) continue;
    const bool fresh = !anyLine || !SameBand(seed, runs[ri].rect);
    if (fresh) seed = runs[ri].rect;
    anyLine = true;
    addToLine(ri, fresh);
  }
  for (std::uint32_t ri : order)
    if (runs[ri].glyphCount != 0 && isColumn(runs[ri])) addToLine(ri, true);
  std::vector<std::uint32_t> lineOrder(lines.size());
  for (std::uint32_t i = 0; i < lines.size(); ++i) lineOrder[i] = i;
  StableSortByKey(lineOrder.data(), lineOrder.size(),
                  [&](std::uint32_t li) { return lines[li].top; }, sortScratch);
  // Lines top to bottom, each left to right.
  out.runs.clear();
  out.runs.reserve(lineRuns.size());
  out.lineEnd.clear();
  out.lineEnd.reserve(lines.size());
  for (std::uint32_t li : lineOrder) {
    const Line& line = lines[li];
    std::uint32_t* const first = lineRuns.data() + line.begin;
    StableSortByKey(first, line.end - line.begin,
                    [&](std::uint32_t ri) { return runs[ri].rect.l; }, sortScratch);
    out.runs.insert(out.runs.end(), first, lineRuns.data() + line.end);
    out.lineEnd.push_back(static_cast<std::uint32_t>(out.runs.size()));
  }
}

void PlanBlocks(const PageText& page, bool merge, const RunLines& lines, BlockPlan& plan) {
  const std::vector<TextRun>& runs = page.runs;
  const std::vector<Glyph>& glyphs = page.glyphs;
  using Step = BlockPlan::Step;
  std::vector<Step>& steps = plan.steps;
  steps.reserve(lines.runs.size());
  std::vector<BlockPlan::Block>& plans = plan.blocks;
  plans.reserve(lines.runs.size());
  std::uint32_t begin = 0;
  for (const std::uint32_t end : lines.lineEnd) {
    bool open = false;
    double blockMaxLeft = 0;  // rightmost glyph left edge of the open block
    for (std::uint32_t at = begin; at != end; ++at) {
      const std::uint32_t ri = lines.runs[at];
      const TextRun& r = runs[ri];
      bool join = false, interleave = false;
      double runMaxLeft = 0;
      if (merge) {
        double runMinLeft = glyphs[r.firstGlyph].box.l;
        runMaxLeft = runMinLeft;
        for (std::uint32_t k = 1; k < r.glyphCount; ++k) {
          runMinLeft = std::min(runMinLeft, glyphs[r.firstGlyph + k].box.l);
          runMaxLeft = std::max(runMaxLeft, glyphs[r.firstGlyph + k].box.l);
        }
        if (open) {
          const BlockPlan::Block& b = plans.back();
          double fs = std::max(b.fontSize, r.fontSize);
          double gap = r.rect.l - b.rect.r;
          interleave = runMinLeft < blockMaxLeft;
          join = std::fabs(b.fontSize - r.fontSize) <= 0.05 * fs &&
                 ((gap <= fs && gap >= -0.5 * fs) || interleave);
        }
      }
      if (!join) {
        const auto at = static_cast<std::uint32_t>(steps.size());
        plans.push_back({Rect{}, r.fontSize, at, at, 0});
        open = true;
        interleave = false;
        blockMaxLeft = runMaxLeft;
      }
      BlockPlan::Block& b = plans.back();
      blockMaxLeft = std::max(blockMaxLeft, runMaxLeft);
      // The block's rectangle grows glyph by glyph (a new block starts from its first glyph's
      // box), in a local: the glyph boxes and the block share a type, so the block in the
      // vector would be stored and loaded again for every glyph.
      const Glyph* const g = glyphs.data() + r.firstGlyph;
      Rect rect = b.rect;
      std::uint32_t k = 0;
      if (!join && r.glyphCount != 0) rect = g[k++].box;
      for (; k < r.glyphCount; ++k) rect = rect.United(g[k].box);
      b.rect = rect;
      steps.push_back({ri, interleave});
      b.endStep = static_cast<std::uint32_t>(steps.size());
      b.glyphCount += r.glyphCount;
    }
    begin = end;
  }
}

std::vector<TextBlock> BlockVector(const PageText& page, const BlockPlan& plan) {
  const std::vector<TextRun>& runs = page.runs;
  const std::vector<Glyph>& glyphs = page.glyphs;
  const std::vector<BlockPlan::Block>& plans = plan.blocks;
  const std::vector<BlockPlan::Step>& steps = plan.steps;
  std::vector<TextBlock> out(plans.size());
  std::vector<std::uint32_t> mergeScratch;
  for (std::size_t bi = 0; bi < plans.size(); ++bi) {
    const BlockPlan::Block& p = plans[bi];
    TextBlock& b = out[bi];
    b.rect = p.rect;
    b.fontSize = p.fontSize;
    b.glyphs.reserve(p.glyphCount);
    for (std::uint32_t si = p.firstStep; si < p.endStep; ++si) {
      const TextRun& r = runs[steps[si].run];
      if (!steps[si].interleave) {
        for (std::uint32_t k = 0; k < r.glyphCount; ++k) b.glyphs.push_back(r.firstGlyph + k);
        continue;
      }
      // The run's glyphs are painted into the block's: merged by left edge (see above).
      MergeByLeft(glyphs, b.glyphs, r.glyphCount,
                  [&](std::size_t k) { return r.firstGlyph + static_cast<std::uint32_t>(k); },
                  mergeScratch);
    }
    const std::uint32_t* const g = b.glyphs.data();
    b.text = GlyphsUtf8(glyphs, b.glyphs.size(), [g](std::size_t k) { return g[k]; });
  }
  return out;
}

BlockList BlockSlicesOf(const PageText& page, const BlockPlan& plan) {
  const std::vector<TextRun>& runs = page.runs;
  const std::vector<Glyph>& glyphs = page.glyphs;
  const std::vector<BlockPlan::Block>& plans = plan.blocks;
  const std::vector<BlockPlan::Step>& steps = plan.steps;
  BlockList out;
  // Each block is written once, appended (a resize would zero them all first).
  out.blocks.reserve(plans.size());
  std::size_t total = 0;
  for (const BlockPlan::Block& p : plans) total += p.glyphCount;
  out.glyphs.resize(total);
  std::uint32_t* const all = out.glyphs.data();
  std::vector<std::uint32_t> mergeScratch;
  std::size_t at = 0;
  for (std::size_t bi = 0; bi < plans.size(); ++bi) {
    const BlockPlan::Block& p = plans[bi];
    BlockSlice& b = out.blocks.emplace_back();
    b.rect = p.rect;
    b.fontSize = p.fontSize;
    std::uint32_t* const into = all + at;
    std::size_t len = 0;
    for (std::uint32_t si = p.firstStep; si < p.endStep; ++si) {
      const TextRun& r = runs[steps[si].run];
      const std::uint32_t first = r.firstGlyph, n = r.glyphCount;
      if (!steps[si].interleave) {
        for (std::uint32_t k = 0; k < n; ++k) into[len + k] = first + k;
        len += n;
        continue;
      }
      // The run's glyphs are painted into the block's: merged by left edge (see above).
      mergeScratch.assign(into, into + len);
      MergeByLeft(glyphs, mergeScratch.data(), len, n,
                  [first](std::size_t k) { return first + static_cast<std::uint32_t>(k); }, into);
      len += n;
    }
    b.glyphBegin = static_cast<std::uint32_t>(at);
    at += len;
    b.glyphEnd = static_cast<std::uint32_t>(at);
  }
  // The text of every block, one after another (at most four bytes a glyph).
  out.text.resize(4 * total);
  char* const text = out.text.data();
  char* o = text;
  for (BlockSlice& b : out.blocks) {
    b.textBegin = static_cast<std::size_t>(o - text);
    for (std::uint32_t k = b.glyphBegin; k < b.glyphEnd; ++k) o = EncodeUtf8(glyphs[all[k]].ch, o);
    b.textEnd = static_cast<std::size_t>(o - text);
  }
  out.text.resize(static_cast<std::size_t>(o - text));
  return out;
}

}  // namespace

namespace {

// The first of [from, to) equal to `c`, or `to`: four code points compared at a time where
// SSE2 is there (the page's search text is scanned once per search for the needle's first
// character).
const char32_t* FindCodePoint(const char32_t* from, const char32_t* to, char32_t c) {
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi32(static_cast<int>(c));
  while (to - from >= 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4));
    const __m128i ea = _mm_cmpeq_epi32(a, want), eb = _mm_cmpeq_epi32(b, want);
    if (_mm_movemask_epi8(_mm_or_si128(ea, eb)) != 0) {
      const int ma = _mm_movemask_epi8(ea);
      if (ma != 0) return from + (__builtin_ctz(static_cast<unsigned>(ma)) >> 2);
      return from + 4 + (__builtin_ctz(static_cast<unsigned>(_mm_movemask_epi8(eb))) >> 2);
    }
    from += 8;
  }
#endif
  for (; from < to; ++from)
    if (*from == c) return from;
  return to;
}

}  // namespace

std::vector<SearchHit> PageText::Search(std::u32string_view needle,
                                        std::u32string_view skip) const {
  std::vector<SearchHit> out;
  auto skipped = [&](char32_t c) { return skip.find(c) != std::u32string_view::npos; };
  Cache& c = cache();
  std::u32string& pat = c.searchPattern;
  pat.clear();
  for (char32_t ch : needle)
    if (!skipped(ch)) pat.push_back(ch);
  if (pat.empty()) return out;
  if (!c.searchReady || c.searchSkip != skip) {
    c.searchSkip.assign(skip);
    c.searchText.clear();
    c.searchGlyph.clear();
    c.searchBlockEnd.clear();
    auto add = [&](const std::uint32_t* g, std::size_t n) {
      for (std::size_t k = 0; k < n; ++k) {
        if (skipped(glyphs[g[k]].ch)) continue;
        c.searchText.push_back(glyphs[g[k]].ch);
        c.searchGlyph.push_back(g[k]);
      }
      c.searchBlockEnd.push_back(c.searchText.size());
    };
    // The merged blocks in whichever form the page has made them already (the same blocks).
    if (const std::vector<TextBlock>* made = c.blocks[1].get()) {
      std::size_t chars = 0;
      for (const TextBlock& b : *made) chars += b.glyphs.size();
      c.searchText.reserve(chars);
      c.searchGlyph.reserve(chars);
      c.searchBlockEnd.reserve(made->size());
      for (const TextBlock& b : *made) add(b.glyphs.data(), b.glyphs.size());
    } else {
      const BlockList& blocks = BlockSlices(true);
      c.searchText.reserve(blocks.glyphs.size());
      c.searchGlyph.reserve(blocks.glyphs.size());
      c.searchBlockEnd.reserve(blocks.size());
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::span<const std::uint32_t> g = blocks.Glyphs(i);
        add(g.data(), g.size());
      }
    }
    c.searchReady = true;
  }
  // A match never runs from one block into the next: the text of every block is searched at
  // once, and a match that would end past the end of the block it starts in is passed over
  // (the next one may start inside it, as it would inside the block alone).
  const char32_t* const text = c.searchText.data();
  const std::size_t size = c.searchText.size(), m = pat.size();
  if (m > size) return out;
  const char32_t* const lastStart = text + (size - m) + 1;
  const std::size_t* blockEnd = c.searchBlockEnd.data();
  const char32_t first = pat[0];
  const char32_t* at = text;
  while ((at = FindCodePoint(at, lastStart, first)) != lastStart) {
    const std::size_t pos = static_cast<std::size_t>(at - text);
    if (std::char_traits<char32_t>::compare(at + 1, pat.data() + 1, m - 1) != 0) {
      ++at;
      continue;
    }
    while (*blockEnd <= pos) ++blockEnd;  // the block holding pos
    if (pos + m > *blockEnd) {
      ++at;
      continue;
    }
    SearchHit hit;
    hit.glyphRects.reserve(m);
    for (std::size_t k = 0; k < m; ++k) {
      const Rect& gr = glyphs[c.searchGlyph[pos + k]].box;
      hit.glyphRects.push_back(gr);
      hit.rect = k == 0 ? gr : hit.rect.United(gr);
    }
    out.push_back(std::move(hit));
    at += m;
  }
  return out;
}

std::vector<SearchHit> PageText::Search(std::string_view needleUtf8,
                                        std::string_view skipUtf8) const {
  return Search(Utf8ToUtf32(needleUtf8), Utf8ToUtf32(skipUtf8));
}

}  // namespace ofd
