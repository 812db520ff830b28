// Pieces of page text: reading them from the host, normalising, ordering, joining them into
// lines, finding labels and the values printed beside them, searching inside a region, and
// the progress step shared by the extractors.
#include <algorithm>
#include <cmath>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "invoice/ofd_invoice.h"
#include "plugin/plugin_log.h"
#include "textpage/ideographs.h"
#include "textpage/page_memo.h"
#include "textpage/wide_page.h"

namespace {

// True when the keys of the items are numbers (no NaN) in non-decreasing order. A stable sort
// by such keys leaves the list as it is, so it need not run: pieces of a column or a line
// usually come in that order already.
template <typename Key>
bool InOrder(const TextItemList& items, Key key) {
  float previous = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const float k = key(items[i]);
    if (k != k || (i > 0 && k < previous)) return false;
    previous = k;
  }
  return true;
}

void SortByLeft(TextItemList& items) {
  if (InOrder(items, [](const TextRectItem& item) { return item.rect.left; })) return;
  std::stable_sort(items.begin(), items.end(),
                   [](const TextRectItem& a, const TextRectItem& b) { return a.rect.left < b.rect.left; });
}

void SortByTop(TextItemList& items) {
  if (InOrder(items, [](const TextRectItem& item) { return item.rect.top; })) return;
  std::stable_sort(items.begin(), items.end(),
                   [](const TextRectItem& a, const TextRectItem& b) { return a.rect.top < b.rect.top; });
}

// Pieces that touch a label's band can come from two printed lines: the label's own value, and
// the value of the line above or below printed close to it (values sit a little off their
// labels on real files). When they do, the line whose middle lies in the label's band is the
// value (or, when none does, the line nearest it); two lines that both lie in the band (a
// value printed small on two lines) stay. The first `keep` pieces (the label's own tail) stay.
void KeepLabelLines(TextItemList& pieces, size_t keep, const CCA_GRect& label) {
  if (pieces.size() <= keep + 1) return;
  auto middle = [](const TextRectItem& p) { return (p.rect.top + p.rect.bottom) / 2; };
  auto distance = [&](float y) { return y < label.top ? label.top - y : y > label.bottom ? y - label.bottom : 0.0f; };
  // Lines: pieces whose middles are within half the smaller height of each other.
  std::vector<int> line(pieces.size(), -1);
  std::vector<float> lineMiddle;
  for (size_t i = keep; i < pieces.size(); ++i) {
    const float m = middle(pieces[i]);
    const float h = pieces[i].rect.bottom - pieces[i].rect.top;
    for (size_t l = 0; l < lineMiddle.size() && line[i] < 0; ++l)
      if (std::fabs(lineMiddle[l] - m) <= h / 2) line[i] = static_cast<int>(l);
    if (line[i] < 0) {
      line[i] = static_cast<int>(lineMiddle.size());
      lineMiddle.push_back(m);
    }
  }
  if (lineMiddle.size() < 2) return;
  std::vector<bool> kept(lineMiddle.size(), false);
  bool anyInBand = false;
  for (size_t l = 0; l < lineMiddle.size(); ++l)
    if (distance(lineMiddle[l]) == 0) kept[l] = anyInBand = true;
  if (!anyInBand) {
    size_t nearest = 0;
    for (size_t l = 1; l < lineMiddle.size(); ++l)
      if (distance(lineMiddle[l]) < distance(lineMiddle[nearest])) nearest = l;
    kept[nearest] = true;
  }
  size_t out = keep;
  for (size_t i = keep; i < pieces.size(); ++i) {
    if (!kept[static_cast<size_t>(line[i])]) continue;
    if (out != i) pieces[out] = std::move(pieces[i]);
    ++out;
  }
  pieces.resize(out);
}

// Drops the pieces that normalisation left without text.
void DropEmpty(TextItemList& items, size_t from) {
  items.erase(std::remove_if(items.begin() + static_cast<std::ptrdiff_t>(from), items.end(),
                             [](const TextRectItem& i) { return i.text.IsEmpty(); }),
              items.end());
}

// Drops white space (spaces, and the tabs and line breaks that reformatted files carry inside
// their texts) and then no-break spaces (U+00A0), and writes ':', '(' and ')' in their
// full-width forms, in one pass. The result is that of removing all white space, then every
// "\xC2\xA0" of what is left (left to right), then replacing the three characters; a text
// without any of them is left untouched.
void NormalizeText(std::string& text) {
  // One test per byte (find_first_of with a set looks each byte up in the set).
  static constexpr auto kChanged = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\r', ':', '(', ')', '\xC2'}) t[c] = true;
    return t;
  }();
  if (std::none_of(text.begin(), text.end(), [](char c) { return kChanged[static_cast<unsigned char>(c)]; })) return;
  std::string out;
  out.reserve(text.size() + 8);
  bool heldLead = false;  // a 0xC2 byte kept back: with a following 0xA0 it is a no-break space
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (heldLead) {
      heldLead = false;
      if (c == '\xA0') continue;
      out += '\xC2';
    }
    switch (c) {
      case '\xC2':
        heldLead = true;
        break;  // decided by the next byte that is not white space
      case ':':
        out += "\xEF\xBC\x9A";
        break;  // U+FF1A
      case '(':
        out += "\xEF\xBC\x88";
        break;  // U+FF08
      case ')':
        out += "\xEF\xBC\x89";
        break;  // U+FF09
      default:
        out += c;
        break;
    }
  }
  if (heldLead) out += '\xC2';
  text.swap(out);
}

// A piece shares the band [top, bottom] when its top or its bottom lies strictly inside it.
bool InBand(const CCA_GRect& item, float top, float bottom) {
  return (item.top > top && bottom > item.top) || (item.bottom > top && bottom > item.bottom);
}

}  // namespace

void OFDInvoice::GetPageTextItems(IG_TextPage* textPage, TextItemList& items) {
  if (!textPage) return;
  size_t first = items.size();
  textPage->GetTextBlocks(items);
  NormalizeTextItems(items);
  DropEmpty(items, first);
}

void OFDInvoice::GetRectTextItems(IG_TextPage* textPage, CCA_GRect region, TextItemList& items) {
  if (!textPage) return;
  size_t first = items.size();
  textPage->GetTextPiecesInRect(region, items);
  NormalizeTextItems(items);
  DropEmpty(items, first);
}

void OFDInvoice::GetColumnTextItems(IG_TextPage* textPage, const CCA_GRect& column, TextItemList& cells) {
  if (!textPage) return;
  TextItemList pieces;
  textPage->GetTextPiecesInRect(column, pieces);
  // Degenerate glyph boxes carry no cell; a cell keeps no font size.
  pieces.erase(std::remove_if(pieces.begin(), pieces.end(),
                              [](const TextRectItem& p) {
                                const CCA_GRect& rect = p.rect;
                                return !(std::abs(rect.bottom - rect.top) > 0.08f) ||
                                       !(std::abs(rect.right - rect.left) > 0.08f);
                              }),
               pieces.end());
  for (TextRectItem& piece : pieces) piece.size = 0.0f;
  NormalizeTextItems(pieces);
  DropEmpty(pieces, 0);
  if (pieces.empty()) return;
  SortByTop(pieces);
  // One cell per row: a piece below the current cell starts the next row; a piece of the
  // same row lying wholly right of the current cell replaces it; anything else is dropped.
  // The current cell is pointed to by its index; a piece is moved out once it is a cell.
  // A piece that starts in the column and runs on past its right edge (a tax rate "13.00%"
  // printed from 1 mm inside the amount column) belongs to the next column: the column holds
  // only its first glyphs, and they must not replace the cell read before them on its row.
  TextItemList wide;
  bool wideRead = false;
  auto RunsPastColumn = [&](const TextRectItem& piece) {
    if (!wideRead) {
      textPage->GetTextPiecesInRect(CCA_GRect(column.left, column.top, column.right + 30, column.bottom), wide);
      wideRead = true;
    }
    for (const TextRectItem& w : wide)
      if (std::fabs(w.rect.left - piece.rect.left) < 0.01f && std::fabs(w.rect.top - piece.rect.top) < 0.01f &&
          w.rect.right > column.right + 0.01f)
        return true;
    return false;
  };
  // A yen sign printed as a piece of its own ("￥" then "27.97", touching or not) is the start
  // of the cell that follows it on its row.
  auto loneYen = [](const CCA_String& text) { return text == "\xEF\xBF\xA5" || text == "\xC2\xA5"; };
  size_t current = 0;
  for (size_t i = 1; i < pieces.size(); ++i) {
    const CCA_GRect& cell = pieces[current].rect;
    const CCA_GRect& item = pieces[i].rect;
    if (cell.bottom <= item.top) {
      cells.push_back(std::move(pieces[current]));
      current = i;
    } else if (loneYen(pieces[current].text) && cell.left <= item.left) {
      pieces[i].text = pieces[current].text + pieces[i].text;
      pieces[i].rect = CCA_GRect(cell.left, std::min(cell.top, item.top), std::max(cell.right, item.right),
                                 std::max(cell.bottom, item.bottom));
      current = i;
    } else if (cell.right < item.left && !RunsPastColumn(pieces[i])) {
      current = i;
    }
  }
  cells.push_back(std::move(pieces[current]));
}

void OFDInvoice::NormalizeTextItems(TextItemList& items) {
  for (TextRectItem& item : items) {
    NormalizeText(item.text.str());
    billtally::UnifyIdeographs(item.text.str());
  }
}

void OFDInvoice::MergeTextRectValue(TextItemList& items, CCA_String& value) {
  billtally::LogLine(ITQLogger::kDebug, "OFDInvoice::MergeTextRectValue begin value:%s.", value.c_str());
  SortByTop(items);
  // The pieces of the open line, pointed to in items. Sorting the pointers by the same key
  // gives the order a stable sort of copies of the pieces would (the same comparisons).
  std::vector<const TextRectItem*> line;
  line.reserve(items.size());
  float bandTop = 0, bandBottom = 0;
  auto closeLine = [&](bool last) {
    // A line already in left order (no NaN edge, non-decreasing) is what the sort would leave.
    bool ordered = true;
    for (size_t i = 0; i < line.size() && ordered; ++i) {
      const float left = line[i]->rect.left;
      ordered = left == left && (i == 0 || line[i - 1]->rect.left <= left);
    }
    if (!ordered)
      std::stable_sort(line.begin(), line.end(),
                       [](const TextRectItem* a, const TextRectItem* b) { return a->rect.left < b->rect.left; });
    for (const TextRectItem* item : line) {
      value += item->text;
      if (last) billtally::LogLine(ITQLogger::kDebug, "OFDInvoice::MergeTextRectValue for value:%s.", value.c_str());
    }
    line.clear();
  };
  for (const TextRectItem& item : items) {
    if (line.empty()) {
      bandTop = item.rect.top;
      bandBottom = item.rect.bottom;
      line.push_back(&item);
      continue;
    }
    if (InBand(item.rect, bandTop, bandBottom)) {
      bandBottom = std::max(bandBottom, item.rect.bottom);
      bandTop = std::min(bandTop, item.rect.top);
      line.push_back(&item);
    } else {
      closeLine(false);
      bandTop = item.rect.top;
      bandBottom = item.rect.bottom;
      line.push_back(&item);
    }
  }
  if (!line.empty()) closeLine(true);
  billtally::LogLine(ITQLogger::kDebug, "OFDInvoice::MergeTextRectValue end value:%s.", value.c_str());
}

int OFDInvoice::FindTextItemRect(const TextItemList& items, const CCA_String& text, CCA_GRect& found) {
  int result = -1;
  for (const TextRectItem& item : items) {
    if (item.text.Find(text) == -1) continue;
    found = item.rect;
    result = item.text.GetLength() / 2;
    if (result == 0) result = 1;
  }
  return result;
}

void OFDInvoice::GetInvoiceStickyValue(const TextItemList& items, const CCA_String& key, CCA_String& value,
                                       float xLimit) {
  BT_LOG_DEBUG("OFDInvoice::GetInvoiceStickyValue begin key:%s,value:%s.", key.c_str(), value.c_str());
  size_t k = items.size();
  int at = -1;
  for (size_t i = 0; i < items.size(); ++i) {
    at = items[i].text.Find(key);
    if (at != -1) {
      k = i;
      break;
    }
  }
  // A label printed in pieces, its colon an object of its own ("发票代码" then "："): the
  // piece that ends with the label's words and the colon piece beside it are the label.
  size_t colon = items.size();
  TextRectItem joined;
  static const CCA_String kColon("\xEF\xBC\x9A");
  size_t words = items.size();
  if (k == items.size() && key.GetLength() > kColon.GetLength() &&
      key.Mid(key.GetLength() - kColon.GetLength()) == kColon &&
      billtally::FindSplitLabel(items, key.Mid(0, key.GetLength() - kColon.GetLength()), 12.0f, words, colon)) {
    const CCA_GRect& w = items[words].rect;
    const CCA_GRect& c = items[colon].rect;
    joined = items[words];
    joined.text = items[words].text + items[colon].text;
    joined.rect = CCA_GRect(w.left, std::min(w.top, c.top), c.right, std::max(w.bottom, c.bottom));
    at = joined.text.Find(key);
    k = words;
  }
  // A label printed a character or two per object ("收", "款", "人", "："): its pieces are the
  // label, one rectangle over them all.
  std::vector<size_t> labelPieces;
  if (k == items.size() && billtally::FindLabelPieces(items, key, 1.5f, labelPieces)) {
    joined = items[labelPieces.front()];
    joined.text = key;
    for (size_t i : labelPieces) {
      const CCA_GRect& r = items[i].rect;
      joined.rect = CCA_GRect(std::min(joined.rect.left, r.left), std::min(joined.rect.top, r.top),
                              std::max(joined.rect.right, r.right), std::max(joined.rect.bottom, r.bottom));
    }
    at = 0;
    k = labelPieces.front();
  }
  if (k < items.size()) {
    const TextRectItem& label = colon < items.size() || !labelPieces.empty() ? joined : items[k];
    const CCA_GRect& K = label.rect;
    TextItemList candidates;
    CCA_String tail = label.text.Mid(at + key.GetLength());
    if (!tail.IsEmpty()) candidates.push_back(TextRectItem{tail, K, label.size});
    const double eps = 0.001;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i == k || i == colon) continue;
      if (std::find(labelPieces.begin(), labelPieces.end(), i) != labelPieces.end()) continue;
      const CCA_GRect& r = items[i].rect;
      // Right of both the label and the value column: another column's text.
      if (r.left > K.right && r.left > xLimit) continue;
      // Ending before the label's start (plus a margin): text of the column to the left.
      if (!(K.left + 4.0 <= r.right)) continue;
      float dTopTop = r.top - K.top;
      float dTopBottom = r.top - K.bottom;
      float dBottomTop = r.bottom - K.top;
      float dBottomBottom = r.bottom - K.bottom;
      bool sameLine = (dTopTop > eps && dTopBottom < eps) || (dBottomTop > eps && dBottomBottom < eps) ||
                      (dTopTop < eps && dBottomBottom > eps);
      if (sameLine) candidates.push_back(items[i]);
    }
    KeepLabelLines(candidates, tail.IsEmpty() ? 0 : 1, K);
    MergeTextRectValue(candidates, value);
  }
  BT_LOG_DEBUG("OFDInvoice::GetInvoiceStickyValue end key:%s,value:%s.", key.c_str(), value.c_str());
}

void OFDInvoice::MergeSameFontText(TextItemList& items, const CCA_String& keyword, CCA_String& out) {
  float maxSize = 0;
  bool any = false;
  for (const TextRectItem& item : items) {
    if (item.text.Find(keyword) == -1) continue;
    if (!any || item.size > maxSize) maxSize = item.size;
    any = true;
  }
  if (!any || maxSize < 0.1f) return;
  SortByLeft(items);
  // Pieces in a font much smaller than the largest keyword piece (size 0: unknown) are not
  // part of the title.
  auto skipped = [&](const TextRectItem& item) { return !(item.size > 0) || maxSize / item.size > 1.3f; };
  const TextRectItem* reference = nullptr;
  for (const TextRectItem& item : items) {
    if (skipped(item)) continue;
    if (!reference) {
      reference = &item;
      out += item.text;
      continue;
    }
    const CCA_GRect& ref = reference->rect;
    if (InBand(item.rect, ref.top, ref.bottom) && ref.left > item.rect.left)
      out = item.text + out;
    else
      out += item.text;
  }
}

int OFDInvoice::SearchInvoiceStrGRect(InvoicePageContext& context, const CCA_String& text, CCA_GRect& found,
                                      const CCA_GRect& region) {
  if (!context.search) {
    BT_LOG_ERROR("OFDInvoice::SearchInvoiceStrGRect get search error linenum.%d", 1316);
    return -1;
  }
  context.search->SearchUtf8(text.c_str(), text.GetLength(), context.pageIndex, context.pageIndex, 0);
  // The search gives page coordinates; a page read at the form's width compares them there.
  const float scale = billtally::ViewScale(context.textPage);
  for (const G_SearchResult& result : context.search->GetResults()) {
    for (CCA_GRect hit : result.rects) {
      hit.left *= scale;
      hit.right *= scale;
      if (region.RectInRect(hit)) {
        found = hit;
        return 1;
      }
    }
  }
  return -1;
}

int OFDInvoice::TextFromFirstDigit(const char* text, CCA_String& out) {
  if (!text || !*text) return -1;
  for (const char* p = text; *p; ++p) {
    if (*p >= '0' && *p <= '9') {
      out = CCA_String(p);
      return 0;
    }
  }
  return -1;
}

int OFDInvoice::TextAfterLastBytePair(const char* text, CCA_String& out, char a, char b) {
  if (!text || !*text) return -1;
  int last = static_cast<int>(std::char_traits<char>::length(text)) - 1;
  for (int i = last - 1; i >= 1; --i) {
    if (text[i] == b && text[i - 1] == a) {
      out = CCA_String(text + i + 1);
      return 0;
    }
  }
  return -1;
}

bool OFDInvoice::StepInvoiceProgress(InvoicePageContext& context) {
  context.progressPos = std::min(context.progressPos + 1, context.progressMax - 1);
  if (!context.progress) return false;
  context.progress->SetPos(context.progressPos, context.progressText.c_str(), -1);
  return context.progress->IsCanceled();
}

namespace billtally {

bool FindSplitLabel(const TextItemList& items, const CCA_String& words, float maxGap, size_t& wordsAt,
                    size_t& colonAt) {
  static const CCA_String kColon("\xEF\xBC\x9A");
  for (size_t i = 0; i < items.size(); ++i) {
    const CCA_String& t = items[i].text;
    if (t.GetLength() < words.GetLength() || t.Mid(t.GetLength() - words.GetLength()) != words) continue;
    const CCA_GRect& w = items[i].rect;
    for (size_t j = 0; j < items.size(); ++j) {
      const CCA_GRect& c = items[j].rect;
      const bool sameLine = c.top < w.bottom && w.top < c.bottom;
      if (j == i || !sameLine || c.left < w.right - 0.5f || c.left > w.right + maxGap) continue;
      if (items[j].text.Find(kColon) != 0) continue;
      bool between = false;
      for (size_t m = 0; m < items.size() && !between; ++m) {
        const CCA_GRect& o = items[m].rect;
        between = m != i && m != j && o.top < w.bottom && w.top < o.bottom && o.left >= w.right - 0.01f &&
                  o.right <= c.left + 0.01f;
      }
      if (between) continue;
      wordsAt = i;
      colonAt = j;
      return true;
    }
  }
  return false;
}

bool FindLabelPieces(const TextItemList& items, const CCA_String& label, float maxGap, std::vector<size_t>& pieces) {
  const std::string& wanted = label.str();
  auto sameLine = [](const CCA_GRect& a, const CCA_GRect& b) { return a.top < b.bottom && b.top < a.bottom; };
  for (size_t first = 0; first < items.size(); ++first) {
    const std::string& t = items[first].text.str();
    if (t.empty() || t.size() >= wanted.size() || wanted.compare(0, t.size(), t) != 0) continue;
    pieces.assign(1, first);
    size_t matched = t.size();
    while (matched < wanted.size()) {
      // The nearest piece right of the last one on its line must hold what follows.
      const CCA_GRect& last = items[pieces.back()].rect;
      size_t next = items.size();
      for (size_t i = 0; i < items.size(); ++i) {
        const CCA_GRect& r = items[i].rect;
        if (i == pieces.back() || !sameLine(r, last) || r.left < last.right - 0.5f || r.left > last.right + maxGap)
          continue;
        if (next == items.size() || r.left < items[next].rect.left) next = i;
      }
      if (next == items.size()) break;
      const std::string& n = items[next].text.str();
      if (n.empty() || wanted.compare(matched, n.size(), n) != 0) break;
      pieces.push_back(next);
      matched += n.size();
    }
    if (matched == wanted.size()) return true;
  }
  pieces.clear();
  return false;
}

}  // namespace billtally
