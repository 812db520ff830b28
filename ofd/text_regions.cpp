// Region reads: the text objects cut down to a rectangle (CollectPieces), pieces of one line
// joined (JoinLinePieces), and the runs in a rectangle.
#include <algorithm>
#include <cmath>
#include <limits>

#include "ofd/text.h"
#include "ofd/text_internal.h"
#include "unicode/utf_convert.h"

namespace ofd {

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
          for (std::uint32_t k = 0; k < n; ++k) o = unicode::EncodeUtf8(g[k].ch, o);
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

// Pieces interleave when the ranges of their glyphs' left edges overlap (strictly: pieces that
// only touch, or whose boxes overlap only through the estimated width of a last glyph, do not),
// they share a line band and their font sizes agree within 5 %. A group of such pieces (the
// relation is followed transitively) becomes one piece in the place of its first member in
// painting order, with that member's object, item and font size, the union of the boxes, and
// the glyphs merged by left edge in painting order of the members (see MergeByLeft). Every
// other piece is exactly the piece of CollectPieces.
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
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return minL[a] != minL[b] ? minL[a] < minL[b] : a < b; });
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
    rr.text = unicode::Utf32ToUtf16(text);
    rr.fontSize = r.fontSize;
    out.push_back(std::move(rr));
  }
  std::stable_sort(out.begin(), out.end(), [](const RunInRect& a, const RunInRect& b) {
    if (a.rect.t != b.rect.t) return a.rect.t < b.rect.t;
    return a.rect.l < b.rect.l;
  });
  return out;
}

}  // namespace ofd
