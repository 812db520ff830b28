// Search: a text found in the merged text blocks of a page, skipped characters ignored.
#include <algorithm>
#include <span>
#include <string>

#include "ofd/text.h"
#include "ofd/text_internal.h"
#include "unicode/utf_convert.h"

namespace ofd {

std::vector<SearchHit> PageText::Search(std::u32string_view needle, std::u32string_view skip) const {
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
    const BlockList& blocks = BlockSlices(true);
    c.searchText.reserve(blocks.glyphs.size());
    c.searchGlyph.reserve(blocks.glyphs.size());
    c.searchBlockEnd.reserve(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const std::span<const std::uint32_t> g = blocks.Glyphs(i);
      add(g.data(), g.size());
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
  while ((at = std::find(at, lastStart, first)) != lastStart) {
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

std::vector<SearchHit> PageText::Search(std::string_view needleUtf8, std::string_view skipUtf8) const {
  return Search(unicode::Utf8ToUtf32(needleUtf8), unicode::Utf8ToUtf32(skipUtf8));
}

}  // namespace ofd
