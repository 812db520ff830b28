#include "tests/support/fake_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace fakehost {

namespace {

std::u32string ToU32(const std::string& utf8) {
  std::u16string u16 = Utf8ToUtf16(utf8);
  std::u32string out;
  for (size_t i = 0; i < u16.size(); ++i) {
    char32_t c = u16[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < u16.size()) {
      char32_t lo = u16[i + 1];
      c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

void AppendU16(std::u16string& out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(c));
  }
}

CCA_GRect Unite(const CCA_GRect& a, const CCA_GRect& b) {
  return CCA_GRect(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                   std::max(a.bottom, b.bottom));
}

}  // namespace

bool CentreInside(const CCA_GRect& rect, const CCA_GRect& box) {
  double cx = (static_cast<double>(box.left) + box.right) / 2;
  double cy = (static_cast<double>(box.top) + box.bottom) / 2;
  return cx >= rect.left && cx <= rect.right && cy >= rect.top && cy <= rect.bottom;
}

std::vector<Glyph> SplitGlyphs(const Piece& piece) {
  std::u32string chars = ToU32(piece.text);
  std::vector<Glyph> glyphs;
  const size_t n = chars.size();
  const double l = piece.rect.left, w = static_cast<double>(piece.rect.right) - piece.rect.left;
  for (size_t i = 0; i < n; ++i) {
    Glyph g;
    g.ch = chars[i];
    float left = i == 0 ? piece.rect.left : static_cast<float>(l + w * static_cast<double>(i) / n);
    float right = i + 1 == n ? piece.rect.right : static_cast<float>(l + w * static_cast<double>(i + 1) / n);
    g.box = CCA_GRect(left, piece.rect.top, right, piece.rect.bottom);
    glyphs.push_back(g);
  }
  return glyphs;
}

// ---- FakePageData -------------------------------------------------------------------------

FakeTextPage* FakePageData::TextPage() {
  if (!textPage_) textPage_ = std::make_unique<FakeTextPage>(this);
  return textPage_.get();
}

// ---- FakeTextObject -----------------------------------------------------------------------

FakeTextObject::FakeTextObject(CCA_WString text, CCA_GRect box, float size, int* live)
    : text_(std::move(text)), box_(box), size_(size), live_(live) {
  if (live_) ++*live_;
}

FakeTextObject::~FakeTextObject() {
  if (live_) --*live_;
}

// ---- FakeTextPage -------------------------------------------------------------------------

bool FakeTextPage::LoadText(const TQTextLoadOption* option) {
  ++loadCalls;
  lastLoadHadOption = option != nullptr;
  if (option) lastLoadOption = *option;
  loaded_ = true;
  return true;
}

std::vector<std::vector<int>> FakeTextPage::Blocks() const {
  if (!data_->blocks.empty()) return data_->blocks;
  std::vector<std::vector<int>> blocks;
  for (size_t i = 0; i < data_->pieces.size(); ++i) blocks.push_back({static_cast<int>(i)});
  return blocks;
}

void FakeTextPage::GetTextRects(std::vector<CCA_GRect>& rects) {
  for (const auto& block : Blocks()) {
    bool first = true;
    CCA_GRect r;
    for (int i : block) {
      const CCA_GRect& pr = data_->pieces[static_cast<size_t>(i)].rect;
      r = first ? pr : Unite(r, pr);
      first = false;
    }
    if (!first) rects.push_back(r);
  }
}

int FakeTextPage::GetRectText(const CCA_GRect& rect, char16_t** buffer) {
  *buffer = nullptr;
  // The glyphs of the pieces inside rect, block by block in block order.
  std::u16string text;
  bool any = false;
  for (const auto& block : Blocks()) {
    for (int i : block) {
      const Piece& p = data_->pieces[static_cast<size_t>(i)];
      for (const Glyph& g : SplitGlyphs(p)) {
        if (!CentreInside(rect, g.box)) continue;
        AppendU16(text, g.ch);
        any = true;
      }
    }
  }
  if (!any) return 0;
  auto* out = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
  std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
  out[text.size()] = 0;
  *buffer = out;
  return static_cast<int>(text.size());
}

void FakeTextPage::GetTextObjectsInRect(const CCA_GRect& region, std::vector<IG_TextObject*>& objects) {
  ++regionReads;
  for (const Piece& p : data_->pieces) {
    std::u16string text;
    CCA_GRect box;
    bool any = false;
    for (const Glyph& g : SplitGlyphs(p)) {
      if (!CentreInside(region, g.box)) continue;
      AppendU16(text, g.ch);
      box = any ? Unite(box, g.box) : g.box;
      any = true;
    }
    if (any) objects.push_back(new FakeTextObject(CCA_WString(text), box, p.fontSize, &liveObjects));
  }
}

// ---- FakeSearch ---------------------------------------------------------------------------

FakeSearch::~FakeSearch() { --document_->liveSearches; }

int FakeSearch::Search(const CCA_WString& text, int fromPage, int toPage, int flags) {
  (void)flags;
  ++document_->searchCalls;
  results_.clear();
  std::u32string skip = ToU32(Utf16ToUtf8(option_.skipChars.str()));
  auto skipped = [&](char32_t c) { return skip.find(c) != std::u32string::npos; };
  std::u32string pattern;
  for (char32_t c : ToU32(Utf16ToUtf8(text.str())))
    if (!skipped(c)) pattern.push_back(c);
  if (pattern.empty()) return 0;
  int from = std::max(fromPage, 0), to = std::min(toPage, document_->PageCount() - 1);
  for (int page = from; page <= to; ++page) {
    for (const Piece& p : document_->Page(page).pieces) {
      std::vector<Glyph> glyphs;
      for (const Glyph& g : SplitGlyphs(p))
        if (!skipped(g.ch)) glyphs.push_back(g);
      for (size_t start = 0; start + pattern.size() <= glyphs.size();) {
        bool match = true;
        for (size_t k = 0; k < pattern.size() && match; ++k) match = glyphs[start + k].ch == pattern[k];
        if (!match) {
          ++start;
          continue;
        }
        G_SearchResult result;
        result.pageIndex = page;
        CCA_GRect box = glyphs[start].box;
        for (size_t k = 1; k < pattern.size(); ++k) box = Unite(box, glyphs[start + k].box);
        result.rects.push_back(box);
        results_.push_back(result);
        start += pattern.size();
      }
    }
  }
  return static_cast<int>(results_.size());
}

// ---- FakePage -----------------------------------------------------------------------------

FakePage::FakePage(FakeDocument* document, FakePageData* data, int index)
    : document_(document), data_(data), index_(index) {
  ++document_->livePages;
}

FakePage::~FakePage() { --document_->livePages; }

bool FakePage::Parse() {
  ++data_->parseCalls;
  data_->parsed = true;
  return true;
}

IG_TextPage* FakePage::GetTextPage(TQSharedPtr<TQJson> options) {
  ++data_->getTextPageCalls;
  data_->lastTextPageIsMerge = options && options->IsObject() && options->GetBool("IsMerge", false);
  if (!data_->hasTextPage) return nullptr;
  return data_->TextPage();
}

// ---- FakeDocument -------------------------------------------------------------------------

FakeDocument::FakeDocument() = default;
FakeDocument::~FakeDocument() = default;

FakePageData& FakeDocument::AddPage(float width, float height) {
  pages_.push_back(std::make_unique<FakePageData>());
  FakePageData& page = *pages_.back();
  page.width = width;
  page.height = height;
  page.document_ = this;
  return page;
}

IG_Page* FakeDocument::OpenPage(int index) {
  if (index < 0 || index >= PageCount()) return nullptr;
  return new FakePage(this, pages_[static_cast<size_t>(index)].get(), index);
}

IG_Search* FakeDocument::CreateSearch(const TQSearchOption& option, TQSharedPtr<TQJson> options) {
  ++createSearchCalls;
  lastSearchOption = option;
  lastSearchIsMerge = options && options->IsObject() && options->GetBool("IsMerge", false);
  if (!searchAvailable) return nullptr;
  ++liveSearches;
  return new FakeSearch(this, option);
}

bool FakeDocument::GetAttachmentInfo(int index, G_AttachmentInfo& info) {
  if (index < 0 || index >= CountAttachments()) return false;
  info = attachments[static_cast<size_t>(index)].info;
  return true;
}

ICA_StreamReader* FakeDocument::OpenAttachment(int index) {
  if (index < 0 || index >= CountAttachments()) return nullptr;
  const std::string& data = attachments[static_cast<size_t>(index)].data;
  return ICA_StreamReader::CreateMemoryStreamReader(data.data(), data.size(), 1);
}

G_TreeNode* FakeDocument::GetCustomTagTree(int index) {
  if (index < 0 || index >= CountCustomTagTrees()) return nullptr;
  return customTagTrees[static_cast<size_t>(index)];
}

CCA_String FakeDocument::GetMetaData(const CCA_String& name) {
  const CCA_String* v = metadata.Lookup(name);
  return v ? *v : CCA_String();
}

bool FakeDocument::GetMetaDatas(G_MetaDatas& out) {
  out = metadata;
  return metadata.GetCount() > 0;
}

CCA_String FakeDocument::GetTextByRect(const CCA_GRect& rect, int pageIndex) {
  OFD_OfficalData data;
  if (!GetTextByRect(rect, pageIndex, data)) return CCA_String();
  CCA_String out;
  for (const OFD_TextRun& run : data.runs) out += CCA_StringConverter::unicode_to_utf8(run.text);
  return out;
}

bool FakeDocument::GetTextByRect(const CCA_GRect& rect, int pageIndex, OFD_OfficalData& out) {
  if (pageIndex < 0 || pageIndex >= PageCount()) return false;
  // Runs are the parts of the pieces inside rect, top to bottom, then left to right.
  std::vector<OFD_TextRun> runs;
  for (const Piece& p : Page(pageIndex).pieces) {
    OFD_TextRun run;
    bool any = false;
    for (const Glyph& g : SplitGlyphs(p)) {
      if (!CentreInside(rect, g.box)) continue;
      AppendU16(run.text.str(), g.ch);
      run.rect = any ? Unite(run.rect, g.box) : g.box;
      any = true;
    }
    if (any) runs.push_back(run);
  }
  std::stable_sort(runs.begin(), runs.end(), [](const OFD_TextRun& a, const OFD_TextRun& b) {
    if (a.rect.top != b.rect.top) return a.rect.top < b.rect.top;
    return a.rect.left < b.rect.left;
  });
  out.runs.insert(out.runs.end(), runs.begin(), runs.end());
  return !runs.empty();
}

// ---- CountingProgress / HostSession -------------------------------------------------------

void CountingProgress::Begin(const char* name, const char* text, int minimum, int maximum) {
  ++begins;
  beginName = name ? name : "";
  beginText = text ? text : "";
  beginMin = minimum;
  beginMax = maximum;
  TQProgress::Begin(name, text, minimum, maximum);
}

void CountingProgress::SetPos(int pos, const char* text, int reserved) {
  positions.push_back(pos);
  texts.push_back(text ? text : "");
  TQProgress::SetPos(pos, text, reserved);
  if (cancelAt_ > 0 && static_cast<int>(positions.size()) >= cancelAt_) Cancel();
}

void CountingProgress::End() {
  ++ends;
  TQProgress::End();
}

HostSession::HostSession(IG_Document* doc) : context(std::make_unique<TQContext>(&host)) {
  host.Logger().SetKeepLines(true);
  host.Logger().SetLevel(-1);  // keep the lines, print none
  context->AttachDocument(doc);
  context->SetProgress(&progress);
}

HostSession::~HostSession() { context.reset(); }

std::vector<std::string> HostSession::LinesStartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& line : Lines()) {
    size_t colon = line.find(": ");
    std::string text = colon == std::string::npos ? line : line.substr(colon + 2);
    if (text.rfind(prefix, 0) == 0) out.push_back(text);
  }
  return out;
}

}  // namespace fakehost
