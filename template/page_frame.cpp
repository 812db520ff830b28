#include "template/page_frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "textpage/amount.h"
#include "textpage/ideographs.h"

namespace {

bool IsEmptyRect(const CCA_GRect& r) { return !(r.right > r.left) || !(r.bottom > r.top); }

bool Overlaps(const CCA_GRect& a, const CCA_GRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

CCA_GRect Moved(const CCA_GRect& r, float dx, float dy) {
  if (IsEmptyRect(r)) return r;
  return CCA_GRect(r.left + dx, r.top + dy, r.right + dx, r.bottom + dy);
}

// Code points of UTF-8 text.
size_t CodePoints(const char* s, size_t bytes) {
  size_t n = 0;
  for (size_t i = 0; i < bytes; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++n;
  return n;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }
bool EndsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

const char* const kSpaces[] = {" ", "\t", "\r", "\n", "\xE3\x80\x80" /* U+3000 */};
const char* const kColons[] = {":", "\xEF\xBC\x9A" /* ： */};

// Drops white space and colons from both ends.
std::string TrimValue(std::string s) {
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    for (const char* cut : kSpaces) {
      while (StartsWith(s, cut)) s.erase(0, std::strlen(cut)), changed = true;
      while (EndsWith(s, cut)) s.erase(s.size() - std::strlen(cut)), changed = true;
    }
    for (const char* cut : kColons) {
      while (StartsWith(s, cut)) s.erase(0, std::strlen(cut)), changed = true;
      while (EndsWith(s, cut)) s.erase(s.size() - std::strlen(cut)), changed = true;
    }
  }
  return s;
}

bool IsIdentifierKey(const CCA_String& key) {
  return key == "InvoiceNo" || key == "InvoiceCode" || key.Find("TaxID") >= 0;
}

// Values whose reading keeps only what such a value can be made of (a number, an identifier,
// a date): whatever else a wider window catches is dropped.
bool Cleaned(const TemplateItem* item) {
  return item->valueType == 2 || IsIdentifierKey(item->keyName) || item->keyName == "IssueDate";
}

}  // namespace

CCA_String NormalisedLabel(const CCA_String& text) {
  const std::string& s = text.str();
  std::string out;
  out.reserve(s.size() + 8);
  // Bytes between the ones dropped or replaced are copied a stretch at a time.
  size_t kept = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const char* wide;
    size_t skip = 1;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
      wide = "";
    else if (c == '\xE3' && s.compare(i, 3, "\xE3\x80\x80") == 0)  // U+3000, the ideographic space
      wide = "", skip = 3;
    else if (c == ':')
      wide = "\xEF\xBC\x9A";
    else if (c == '(')
      wide = "\xEF\xBC\x88";
    else if (c == ')')
      wide = "\xEF\xBC\x89";
    else
      continue;
    out.append(s, kept, i - kept);
    out += wide;
    i += skip - 1;
    kept = i + 1;
  }
  out.append(s, kept, std::string::npos);
  while (EndsWith(out, "\xEF\xBC\x9A")) out.erase(out.size() - 3);
  billtally::UnifyIdeographs(out);
  return CCA_String(std::move(out));
}

bool IsTableColumn(const TemplateItem& item) {
  const std::string& key = item.keyName.str();
  return key.rfind("GoodsInfo/", 0) == 0 || key.rfind("FreightService/", 0) == 0 ||
         key.rfind("PassengerTransportation/", 0) == 0;
}

PageFrame::Shift PageFrame::Of(const TemplateItem* item) const {
  for (const Shift& s : shifts)
    if (s.item == item) return s;
  return Shift{item, 0, 0, false};
}

CCA_GRect PageFrame::Label(const TemplateItem* item) const {
  Shift s = Of(item);
  return Moved(item->labelRect, s.dx, s.dy);
}

CCA_GRect PageFrame::Value(const TemplateItem* item) const {
  Shift s = Of(item);
  return Moved(item->valueRect, s.dx, s.dy);
}

CCA_GRect PageFrame::Column(const TemplateItem* item) const {
  Shift s = Of(item);
  return Moved(item->valueRect, s.found ? s.ownDx : s.dx, s.dy);
}

PageRuns ReadPageRuns(int pageIndex, const TQApiCtxConditionGetData& getData) {
  PageRuns page;
  OFD_OfficalData all;
  getData.GetTextByRect(CCA_GRect(-1e5f, -1e5f, 1e5f, 1e5f), pageIndex, all);
  page.runs.reserve(all.runs.size());
  for (const OFD_TextRun& run : all.runs) {
    std::string text = NormalisedLabel(CCA_StringConverter::unicode_to_utf8(run.text)).str();
    if (!text.empty()) page.runs.push_back(PageRuns::Run{std::move(text), run.rect});
  }
  return page;
}

PageFrame FramePage(const InvoiceTemplate& invoiceTemplate, int pageIndex, const TQApiCtxConditionGetData& getData,
                    const char* ignoredLabel) {
  return FramePage(invoiceTemplate, ReadPageRuns(pageIndex, getData), ignoredLabel);
}

PageFrame FramePage(const InvoiceTemplate& invoiceTemplate, const PageRuns& page, const char* ignoredLabel) {
  PageFrame frame;
  const int count = invoiceTemplate.items.GetSize();
  for (const TemplateItem* item : invoiceTemplate.items) frame.items.push_back(item);
  struct Found {
    bool found = false;
    float dx = 0, dy = 0;
  };
  std::vector<Found> own(static_cast<size_t>(count));
  // Each label text is looked for once: items that share a label (the totals read from one
  // line) share its displacement.
  std::vector<std::pair<std::string, Found>> looked;
  for (int i = 0; i < count; ++i) {
    const TemplateItem* item = invoiceTemplate.items[i];
    if (IsEmptyRect(item->labelRect) || (ignoredLabel && item->name == ignoredLabel)) continue;
    const std::string label = NormalisedLabel(item->name).str();
    if (label.empty()) continue;
    const CCA_GRect& l = item->labelRect;
    bool seen = false;
    for (const auto& [text, result] : looked)
      if (text == label && result.found) {
        // The same text at the same place: the same label.
        seen = true;
        own[static_cast<size_t>(i)] = result;
      }
    if (seen) continue;

    // The label's place is where its first character lies: somewhere from 8 mm left of its box
    // to 8 mm right of it, and from 8 mm above to 50 mm below.
    // A table's column header is looked for along its whole header row.
    const float searchX = IsTableColumn(*item) ? kColumnSearchX : kLabelSearchX;
    const CCA_GRect window(l.left - searchX, l.top - kLabelSearchUp, l.right + searchX, l.bottom + kLabelSearchDown);
    Found best;
    float bestDistance = std::numeric_limits<float>::max();
    for (const PageRuns::Run& run : page.runs) {
      if (run.rect.top < window.top || run.rect.top > window.bottom || run.rect.right < window.left ||
          run.rect.left > window.right)
        continue;
      const std::string& text = run.text;
      const size_t at = text.find(label);
      if (at == std::string::npos) continue;
      // Where the label starts inside the run, in proportion to the characters before it.
      const size_t before = CodePoints(text.data(), at), all = CodePoints(text.data(), text.size());
      const float left = run.rect.left + (run.rect.right - run.rect.left) * (all ? float(before) / float(all) : 0.0f);
      if (left < window.left || left > window.right) continue;
      const float dx = left - l.left, dy = run.rect.top - l.top;
      const float distance = dx * dx + dy * dy;
      if (distance < bestDistance) {
        bestDistance = distance;
        best = Found{true, std::fabs(dx) < kFrameDeadBand ? 0.0f : dx, std::fabs(dy) < kFrameDeadBand ? 0.0f : dy};
      }
    }
    looked.emplace_back(label, best);
    own[static_cast<size_t>(i)] = best;
  }

  // Across the page, labels stand where their layout centres them in their columns, and
  // layouts differ there (a passenger invoice centres its table headers elsewhere than a goods
  // invoice): one label's x says little. The page's x displacement is the median of all
  // labels found, which is the shift of the whole page when the page moved, and 0 when only
  // some labels stand elsewhere.
  std::vector<float> dxs;
  for (const Found& f : own)
    if (f.found) dxs.push_back(f.dx);
  float pageDx = 0;
  if (!dxs.empty()) {
    std::sort(dxs.begin(), dxs.end());
    pageDx = dxs.size() % 2 ? dxs[dxs.size() / 2] : (dxs[dxs.size() / 2 - 1] + dxs[dxs.size() / 2]) / 2;
  }
  // Vertically, the parts of a page move on their own (a taller page moves everything below
  // the goods table down): an item moves with its own label, and an item whose label is not
  // printed as the template names it ("购买方名称" is printed as "名称" in the buyer's block)
  // with the nearest label found above or below it.
  auto rowOf = [](const TemplateItem* item) {
    return IsEmptyRect(item->labelRect) ? item->valueRect.top : item->labelRect.top;
  };
  frame.shifts.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const TemplateItem* item = invoiceTemplate.items[i];
    PageFrame::Shift shift{item, pageDx, 0, false};
    if (own[static_cast<size_t>(i)].found) {
      shift.dy = own[static_cast<size_t>(i)].dy;
      shift.found = true;
      shift.ownDx = own[static_cast<size_t>(i)].dx;
    } else {
      float nearest = std::numeric_limits<float>::max();
      for (int j = 0; j < count; ++j) {
        if (!own[static_cast<size_t>(j)].found) continue;
        const float d = std::fabs(rowOf(invoiceTemplate.items[j]) - rowOf(item));
        if (d < nearest) {
          nearest = d;
          shift.dy = own[static_cast<size_t>(j)].dy;
        }
      }
    }
    frame.shifts.push_back(shift);
  }
  return frame;
}

CCA_GRect ValueWindow(const PageFrame& frame, const TemplateItem* item) {
  const CCA_GRect v = frame.Value(item);
  if (IsEmptyRect(v)) return v;
  const float mx = Cleaned(item) ? kValueMarginWide : kValueMargin;
  CCA_GRect g(v.left - mx, v.top - kValueMargin, v.right + mx, v.bottom + kValueMargin);
  // Sideways a value does not reach into its own label: past the label's end it keeps the
  // narrow margin at most.
  const CCA_GRect label = frame.Label(item);
  if (!IsEmptyRect(label) && label.left < v.left && label.top < v.bottom && v.top < label.bottom)
    g.left = std::fmax(g.left, std::fmin(label.right + kNeighbourGap, v.left - kValueMargin));
  for (size_t j = 0; j < frame.items.size(); ++j) {
    const TemplateItem* other = frame.items[j];
    if (other == item) continue;
    // The shifts are in the items' order; Of() looks an item up for a frame built otherwise.
    const PageFrame::Shift s =
        j < frame.shifts.size() && frame.shifts[j].item == other ? frame.shifts[j] : frame.Of(other);
    for (const CCA_GRect& box : {Moved(other->labelRect, s.dx, s.dy), Moved(other->valueRect, s.dx, s.dy)}) {
      if (IsEmptyRect(box) || Overlaps(box, v) || !Overlaps(box, g)) continue;
      // A box in the value's own row (their heights overlap) bounds it on that side; a box of
      // another row bounds it above or below.
      const float overlap = std::fmin(box.bottom, v.bottom) - std::fmax(box.top, v.top);
      const bool sameRow = overlap > 0.5f * std::fmin(box.bottom - box.top, v.bottom - v.top);
      if (sameRow) {
        if (box.left + box.right < v.left + v.right)
          g.left = std::fmax(g.left, std::fmin(box.right + kNeighbourGap, v.left));
        else
          g.right = std::fmin(g.right, std::fmax(box.left - kNeighbourGap, v.right));
      } else {
        if (box.top + box.bottom < v.top + v.bottom)
          g.top = std::fmax(g.top, std::fmin(box.bottom + kNeighbourGap, v.top));
        else
          g.bottom = std::fmin(g.bottom, std::fmax(box.top - kNeighbourGap, v.bottom));
      }
    }
  }
  return g;
}

// The longest run of letters and digits among the lines of text the window holds: a value
// made of those alone (an invoice number, a tax ID) is one token, and whatever else the window
// catches (a label's colon, a stamp's digit on another line) stands apart from it.
std::string LongestToken(const OFD_OfficalData& runs) {
  struct Line {
    float top, bottom;
    struct Part {
      float left, right;
      std::string text;
    };
    std::vector<Part> parts;
  };
  std::vector<Line> lines;
  for (const OFD_TextRun& run : runs.runs) {
    const float mid = (run.rect.top + run.rect.bottom) / 2;
    Line* line = nullptr;
    for (Line& l : lines)
      if (mid >= l.top && mid <= l.bottom) line = &l;
    if (!line) {
      lines.push_back(Line{run.rect.top, run.rect.bottom, {}});
      line = &lines.back();
    }
    line->parts.push_back({run.rect.left, run.rect.right, CCA_StringConverter::unicode_to_utf8(run.text).str()});
  }
  std::string best;
  for (Line& l : lines) {
    std::stable_sort(l.parts.begin(), l.parts.end(), [](const auto& a, const auto& b) { return a.left < b.left; });
    std::string token;
    auto close = [&] {
      if (token.size() > best.size()) best = token;
      token.clear();
    };
    // Pieces of one value abut (generators that write a text object per glyph); a gap wider
    // than a glyph parts two texts.
    float end = -1e9f;
    for (const auto& part : l.parts) {
      if (part.left - end > (l.bottom - l.top)) close();
      end = part.right;
      for (char c : part.text) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
          token += c;
        else
          close();
      }
    }
    close();
  }
  return best;
}

CCA_String ReadField(const PageFrame& frame, const TemplateItem* item, int pageIndex,
                     const TQApiCtxConditionGetData& getData) {
  const CCA_GRect w = ValueWindow(frame, item);
  if (IsIdentifierKey(item->keyName)) {
    OFD_OfficalData runs;
    getData.GetTextByRect(w, pageIndex, runs);
    return CCA_String(LongestToken(runs));
  }
  std::string text = TrimValue(getData.GetTextByRect(w, pageIndex).str());
  billtally::UnifyIdeographs(text);
  if (item->keyName.Find("Name") >= 0) {
    // No name holds a colon: one here is its label's, caught where a name printed closer to
    // the label than the template says runs into it.
    for (const char* colon : kColons)
      for (size_t at; (at = text.find(colon)) != std::string::npos;) text.erase(at, std::strlen(colon));
  }
  if (item->keyName == "TaxInclusiveTotalAmountInChinese") {
    // An amount in words is written with its own characters only; a margin that reaches the
    // mark printed before it (ⓧ) or a space does not make them part of it.
    static const char* const kWordChars[] = {"零", "壹", "贰", "叁", "肆", "伍", "陆", "柒", "捌", "玖", "拾",
                                             "佰", "仟", "万", "亿", "圆", "元", "角", "分", "整", "正", "负"};
    std::string kept;
    for (size_t i = 0; i < text.size();) {
      bool taken = false;
      for (const char* w : kWordChars)
        if (text.compare(i, std::strlen(w), w) == 0) {
          kept += w;
          i += std::strlen(w);
          taken = true;
          break;
        }
      if (!taken) ++i;
    }
    text = kept;
  }
  if (item->keyName == "IssueDate") {
    size_t digit = text.find_first_of("0123456789");
    text = digit == std::string::npos ? std::string() : text.substr(digit);
  }
  return CCA_String(text);
}
