// Lines: the glyphs inside a rectangle in reading order (TextByRect).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ofd/text.h"
#include "ofd/text_internal.h"
#include "unicode/utf_convert.h"

namespace ofd {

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
  std::sort(stretches.begin(), stretches.end(),
            [](const Stretch& a, const Stretch& b) { return a.key != b.key ? a.key < b.key : a.begin < b.begin; });
  std::vector<std::pair<double, std::uint32_t>> sorted;
  sorted.reserve(keyed.size());
  for (const Stretch& st : stretches) sorted.insert(sorted.end(), keyed.begin() + st.begin, keyed.begin() + st.end);
  keyed.swap(sorted);
}

void OrderLines(const std::vector<Glyph>& glyphs, std::vector<std::pair<double, std::uint32_t>>& keyed,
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

std::string PageText::TextByRect(const Rect& rect, std::string_view lineSeparator) const {
  auto touches = [&](const TextItem& it) {
    return it.glyphCount != 0 &&
           !(it.rect.r < rect.l || it.rect.l > rect.r || it.rect.b < rect.t || it.rect.t > rect.b);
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
  for (const auto& kg : keyed) bytes += unicode::Utf8Length(glyphs[kg.second].ch);
  std::string out(bytes, '\0');
  char* o = out.data();
  std::size_t begin = 0;
  for (std::size_t l = 0; l < lineEnd.size(); ++l) {
    if (l) {
      std::memcpy(o, lineSeparator.data(), lineSeparator.size());
      o += lineSeparator.size();
    }
    for (std::size_t k = begin; k < lineEnd[l]; ++k) o = unicode::EncodeUtf8(glyphs[keyed[k].second].ch, o);
    begin = lineEnd[l];
  }
  return out;
}

}  // namespace ofd
