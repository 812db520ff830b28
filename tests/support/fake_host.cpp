/*
 * Plays a document host from memory, so that a test scripts the input and reads back the calls it
 * caused. A FakeDocumentManager turns a FakeFile, found by path, into a FakeDocument owned by the
 * context. The document hands out pages, searches and text over FakePageData, whose pieces are
 * split into glyph boxes that the text queries share. Calls are recorded in counters and lists on
 * the document, page data, manager or progress, and live counters rise and fall with the objects,
 * which shows leaks. Counters are held by raw pointer, so their owner must outlive the objects
 * counted.
 */
#include "tests/support/fake_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace fakehost {

namespace {

// Goes through UTF-16 and joins surrogate pairs, so that one element is one code point. The pair
// D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate in last place has no
// partner and is kept as it is.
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

// The inverse of the joining in ToU32: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give
// D83D and whose lower ten bits 0x200 give DE00. One glyph can therefore add two units to the
// text.
void AppendU16(std::u16string& out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(c));
  }
}

// The smallest rectangle covering both, provided that left <= right and top <= bottom. A default
// rectangle must not be passed in as a starting value, as it would pull the result towards itself;
// callers start from their first real box.
CCA_GRect Unite(const CCA_GRect& a, const CCA_GRect& b) {
  return CCA_GRect(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                   std::max(a.bottom, b.bottom));
}

}  // namespace

// A glyph belongs to a rectangle by its centre, so one cut by the edge is either wholly in or
// wholly out. The edges count as inside: a centre exactly on the border shared by two rectangles
// is found in both.
bool CentreInside(const CCA_GRect& rect, const CCA_GRect& box) {
  double cx = (static_cast<double>(box.left) + box.right) / 2;
  double cy = (static_cast<double>(box.top) + box.bottom) / 2;
  return cx >= rect.left && cx <= rect.right && cy >= rect.top && cy <= rect.bottom;
}

// Gives each code point an equal share of the piece's width and the full height. "abcd" from 10 to
// 50 yields boxes 10-20, 20-30, 30-40 and 40-50. Empty text yields no glyphs, and the division by
// n is then never reached.
std::vector<Glyph> SplitGlyphs(const Piece& piece) {
  std::u32string chars = ToU32(piece.text);
  std::vector<Glyph> glyphs;
  const size_t n = chars.size();
  const double l = piece.rect.left, w = static_cast<double>(piece.rect.right) - piece.rect.left;
  for (size_t i = 0; i < n; ++i) {
    Glyph g;
    g.ch = chars[i];
    // The outer edges are copied from the piece rather than computed, so rounding cannot move them
    // and the union of all glyph boxes is exactly the piece's rectangle.
    float left = i == 0 ? piece.rect.left : static_cast<float>(l + w * static_cast<double>(i) / n);
    float right = i + 1 == n ? piece.rect.right : static_cast<float>(l + w * static_cast<double>(i + 1) / n);
    g.box = CCA_GRect(left, piece.rect.top, right, piece.rect.bottom);
    glyphs.push_back(g);
  }
  return glyphs;
}

// ---- TreeNode -----------------------------------------------------------------------------

TreeNode::TreeNode(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}

// The parent owns the child. The returned pointer stays good when more children are added, because
// the nodes are allocated one by one and only their owners move.
TreeNode* TreeNode::Add(std::string name, std::string value) {
  children_.push_back(std::make_unique<TreeNode>(std::move(name), std::move(value)));
  return children_.back().get();
}

G_TreeNode* TreeNode::SubNode(int index) const {
  if (index < 0 || index >= SubNodeCount()) return nullptr;
  return children_[static_cast<size_t>(index)].get();
}

// Builds the object on the first call and keeps it, so value_ is read once and later calls return
// the same object.
TQSharedPtr<TQJson> TreeNode::GetNodeJson() const {
  if (!json_) {
    json_ = TQJson::NewObject();
    json_->SetString("Value", CCA_String(value_));
  }
  return json_;
}

// ---- FakePageData -------------------------------------------------------------------------

FakeTextPage* FakePageData::TextPage() {
  // Made once and kept by the page data, so the counters on the text page add up over repeated
  // requests.
  if (!textPage_) textPage_ = std::make_unique<FakeTextPage>(this);
  return textPage_.get();
}

// Compares the serialised options as exact strings, so key order and spacing in json must match
// what GetTextPage recorded.
int FakePageData::TextPageReadsWith(const std::string& json) const {
  return static_cast<int>(std::count(textPageOptions.begin(), textPageOptions.end(), json));
}

// ---- FakeTextObject -----------------------------------------------------------------------

FakeTextObject::FakeTextObject(CCA_WString text, CCA_GRect box, float size, int* live)
    : text_(std::move(text)), box_(box), size_(size), live_(live) {
  // A null counter is allowed and leaves the object uncounted; the destructor makes the same test
  // so that the two stay balanced.
  if (live_) ++*live_;
}

FakeTextObject::~FakeTextObject() {
  if (live_) --*live_;
}

// ---- FakeTextPage -------------------------------------------------------------------------

bool FakeTextPage::LoadText(const TQTextLoadOption* option) {
  // Loads without an option are counted too but add nothing to loadOptions, so that list can be
  // shorter than loadCalls. lastLoadOption then still holds the value of an earlier load.
  ++loadCalls;
  lastLoadHadOption = option != nullptr;
  if (option) {
    lastLoadOption = *option;
    loadOptions.push_back(*option);
  }
  loaded_ = true;
  return true;
}

// Block lists hold indices into pieces. With none scripted, each piece is its own block: three
// pieces give {0}, {1}, {2}.
std::vector<std::vector<int>> FakeTextPage::Blocks() const {
  if (!data_->blocks.empty()) return data_->blocks;
  std::vector<std::vector<int>> blocks;
  for (size_t i = 0; i < data_->pieces.size(); ++i) blocks.push_back({static_cast<int>(i)});
  return blocks;
}

// Appends one rectangle per block and does not clear rects first. A block without pieces adds
// nothing, so positions in the result can differ from block numbers.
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

// Returns the length in UTF-16 units, without the terminator, so a character above 0xFFFF counts
// as two. The buffer comes from malloc and the caller must release it with free. When no glyph
// lies inside, the result is 0 and the buffer is null.
int FakeTextPage::GetRectText(const CCA_GRect& rect, char16_t** buffer) {
  if (!buffer) return 0;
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

// Works piece by piece and ignores blocks. A piece partly inside gives an object with just that
// part: "abcd" over 0-40 with a region of 0-20 has the centres 5 and 15 inside, hence "ab" with
// box 0-20. The objects are new and the caller must delete them; liveObjects tells how many
// remain.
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

// Looks for the text within single pieces, so a phrase running from one piece into the next is not
// found. Each hit becomes one result with one rectangle, and the results of the previous search
// are dropped.
int FakeSearch::Search(const CCA_WString& text, int fromPage, int toPage, int flags) {
  (void)flags;
  ++document_->searchCalls;
  results_.clear();
  // The skip characters are removed from both the pattern and the page's glyphs, so with a space
  // skipped, "ab" matches "a b".
  std::u32string skip = ToU32(Utf16ToUtf8(option_.skipChars.str()));
  auto skipped = [&](char32_t c) { return skip.find(c) != std::u32string::npos; };
  std::u32string pattern;
  for (char32_t c : ToU32(Utf16ToUtf8(text.str())))
    if (!skipped(c)) pattern.push_back(c);
  // Needed for more than the result: an empty pattern would match everywhere and move start by
  // zero, so the loop below would never end.
  if (pattern.empty()) return 0;
  // The range includes both ends and is cut to the document: -1 to 99 on three pages searches 0 to
  // 2.
  int from = std::max(fromPage, 0), to = std::min(toPage, document_->PageCount() - 1);
  for (int page = from; page <= to; ++page) {
    for (const Piece& p : document_->Page(page).pieces) {
      std::vector<Glyph> glyphs;
      for (const Glyph& g : SplitGlyphs(p))
        if (!skipped(g.ch)) glyphs.push_back(g);
      // The step depends on the outcome: one glyph after a miss, the whole pattern after a hit.
      // Hits thus do not overlap, and "aa" in "aaaa" is found twice, at 0 and 2.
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
        // The union also covers skipped glyphs lying between the matched ones, although they are
        // not in the list.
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

FakePage::FakePage(FakeDocument* document, FakePageData* data, int* live)
    : document_(document), data_(data), live_(live) {
  if (live_) ++*live_;
}

FakePage::~FakePage() {
  if (live_) --*live_;
}

// The flag is kept in the page data, not in this object, so it remains after the page is deleted.
bool FakePage::Parse() {
  ++data_->parseCalls;
  data_->parsed = true;
  return true;
}

// Looked up on each call, so the answer follows the page when InsertPage shifts it.
int FakePage::GetPageIndex() { return document_->IndexOf(data_); }

// Records the request before deciding the answer, so a page without text still shows that it was
// asked. The text page belongs to the page data and must not be deleted by the caller.
IG_TextPage* FakePage::GetTextPage(TQSharedPtr<TQJson> options) {
  ++data_->getTextPageCalls;
  data_->lastTextPageIsMerge = options && options->IsObject() && options->GetBool("IsMerge", false);
  data_->textPageOptions.push_back(TQJsonFactory::BuildJsonString(options).str());
  if (!data_->hasTextPage) return nullptr;
  return data_->TextPage();
}

// ---- FakeDocument -------------------------------------------------------------------------

// The OFD document's custom tag list: the document's customTagNames as they were at Load.
class FakeDocument::Tags : public COFD_Document, public COFD_CustomTags {
 public:
  explicit Tags(const FakeDocument* document) : document_(document) {}
  // One object plays both roles, the document and its tag list, so the list lives as long as the
  // document's Tags.
  COFD_CustomTags* GetCustomTags() override { return this; }
  // Must be called before the tags are read; until then the count is zero. Loading again replaces
  // the elements, so tag pointers obtained earlier must not be kept.
  bool Load() override {
    tags_.clear();
    for (const std::string& name : document_->customTagNames) tags_.emplace_back(name);
    return true;
  }
  int CountCustomTags() const override { return static_cast<int>(tags_.size()); }
  COFD_CustomTag* GetCustomTag(int index) const override {
    if (index < 0 || index >= CountCustomTags()) return nullptr;
    // The interface wants a non-const pointer from a const method, which makes the cast necessary.
    // It points into tags_.
    return const_cast<Tag*>(&tags_[static_cast<size_t>(index)]);
  }

 private:
  class Tag : public COFD_CustomTag {
   public:
    explicit Tag(std::string name) : name_(std::move(name)) {}
    CCA_String GetTagName() const override { return CCA_String(name_); }

   private:
    std::string name_;
  };
  const FakeDocument* document_;
  std::vector<Tag> tags_;
};

FakeAttachment MakeAttachment(const std::string& name, const std::string& data, bool opens) {
  FakeAttachment a;
  a.info.name = CCA_String(name);
  a.info.format = "xml";
  a.data = data;
  a.opens = opens;
  return a;
}

FakeDocument::FakeDocument() = default;

FakeDocument::~FakeDocument() {
  // Only the decrement is done here; whoever sets liveCounter must add one itself, as the manager
  // does.
  if (liveCounter) --*liveCounter;
}

// Links the page to this document but does not place it in pages_; until a caller does, IndexOf
// gives -1 for it.
std::unique_ptr<FakePageData> FakeDocument::NewPage(float width, float height) {
  auto page = std::make_unique<FakePageData>();
  page->width = width;
  page->height = height;
  page->document_ = this;
  return page;
}

// The reference stays valid when further pages are added or inserted, since pages_ holds pointers
// to the pages.
FakePageData& FakeDocument::AddPage(float width, float height) {
  pages_.push_back(NewPage(width, height));
  return *pages_.back();
}

int FakeDocument::IndexOf(const FakePageData* page) const {
  for (size_t i = 0; i < pages_.size(); ++i)
    if (pages_[i].get() == page) return static_cast<int>(i);
  return -1;
}

FakeAttachment& FakeDocument::AddAttachment(const std::string& name, const std::string& data) {
  attachments.push_back(MakeAttachment(name, data));
  return attachments.back();
}

// Makes a new page object on each call, which the caller must delete; livePages counts those still
// open. GetPage differs in that the document keeps the object.
IG_Page* FakeDocument::OpenPage(int index) {
  if (index < 0 || index >= PageCount()) return nullptr;
  return new FakePage(this, pages_[static_cast<size_t>(index)].get(), &livePages);
}

IG_Search* FakeDocument::CreateSearch(const TQSearchOption& option, TQSharedPtr<TQJson> options) {
  ++createSearchCalls;
  lastSearchOption = option;
  lastSearchIsMerge = options && options->IsObject() && options->GetBool("IsMerge", false);
  lastSearchOptions = TQJsonFactory::BuildJsonString(options).str();
  if (!searchAvailable) return nullptr;
  // Counted up here and down in the destructor of FakeSearch, so a refused search leaves the
  // number unchanged.
  ++liveSearches;
  return new FakeSearch(this, option);
}

bool FakeDocument::GetAttachmentInfo(int index, G_AttachmentInfo& info) {
  ++getAttachmentInfoCalls;
  if (index < 0 || index >= CountAttachments()) return false;
  info = attachments[static_cast<size_t>(index)].info;
  return true;
}

// An attachment with opens set to false still has its info and is still counted, but gives no
// stream, which lets a test reach the failure between the two.
ICA_StreamReader* FakeDocument::OpenAttachment(int index) {
  ++openAttachmentCalls[index];
  if (index < 0 || index >= CountAttachments()) return nullptr;
  const FakeAttachment& a = attachments[static_cast<size_t>(index)];
  if (!a.opens) return nullptr;
  return ICA_StreamReader::CreateMemoryStreamReader(a.data.data(), a.data.size(), 1);
}

int FakeDocument::CountCustomTagTrees() {
  ++countCustomTagTreesCalls;
  return static_cast<int>(customTagTrees.size());
}

G_TreeNode* FakeDocument::GetCustomTagTree(int index) {
  ++getCustomTagTreeCalls;
  if (index < 0 || index >= static_cast<int>(customTagTrees.size())) return nullptr;
  return customTagTrees[static_cast<size_t>(index)];
}

// Without tag names there is no OFD document at all. Otherwise one Tags object is made and reused,
// and it is returned without being loaded.
COFD_Document* FakeDocument::GetOfdDocument() {
  if (customTagNames.empty()) return nullptr;
  if (!tags_) tags_ = std::make_unique<Tags>(this);
  return tags_.get();
}

// An absent name and a name with an empty value give the same answer.
CCA_String FakeDocument::GetMetaData(const CCA_String& name) {
  const CCA_String* v = metadata.Lookup(name);
  return v ? *v : CCA_String();
}

// The output is overwritten in either case; false means that it is now empty.
bool FakeDocument::GetMetaDatas(G_MetaDatas& out) {
  out = metadata;
  return metadata.GetCount() > 0;
}

// Joins the runs of the overload below with nothing between them: "ab" above "cd" gives "abcd". A
// bad page index and a rectangle without text both give an empty string.
CCA_String FakeDocument::GetTextByRect(const CCA_GRect& rect, int pageIndex) {
  OFD_OfficalData data;
  if (!GetTextByRect(rect, pageIndex, data)) return CCA_String();
  CCA_String out;
  for (const OFD_TextRun& run : data.runs) out += CCA_StringConverter::unicode_to_utf8(run.text);
  return out;
}

// Appends its runs after those already in out, sorting only the new ones. The result tells whether
// this call found something, not whether out holds runs.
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
  // Tops are compared exactly, so a run at top 10.5 comes after one at 10 even if it stands
  // further left. Runs at the same position keep the order of their pieces, as the sort is stable.
  std::stable_sort(runs.begin(), runs.end(), [](const OFD_TextRun& a, const OFD_TextRun& b) {
    if (a.rect.top != b.rect.top) return a.rect.top < b.rect.top;
    return a.rect.left < b.rect.left;
  });
  out.runs.insert(out.runs.end(), runs.begin(), runs.end());
  return !runs.empty();
}

IG_Page* FakeDocument::GetPage(int index) {
  if (index < 0 || index >= PageCount()) return nullptr;
  FakePageData& data = Page(index);
  // Made once and owned by the page data, so repeated calls return the same object. The null
  // counter keeps it out of livePages, which counts only pages from OpenPage.
  if (!data.held_) data.held_ = std::make_unique<FakePage>(this, &data, nullptr);
  return data.held_.get();
}

IG_Page* FakeDocument::InsertPage(int index, float width, float height) {
  // An index equal to the page count is allowed and appends. Inserting before a page raises its
  // index by one, while pointers to its data stay good.
  if (index < 0 || index > PageCount()) return nullptr;
  pages_.insert(pages_.begin() + index, NewPage(width, height));
  return GetPage(index);
}

// Copies no content: it notes which page went where, and whether both were parsed at that moment,
// so a test can check the order of parsing and importing. A null page or a source that is not a
// FakePage is refused and leaves no record.
bool FakeDocument::ImportPage(IG_Page* sourcePage, IG_Page* targetPage, const CCA_GRect& slot,
                              TQSharedPtr<TQJson> options) {
  auto* source = dynamic_cast<FakePage*>(sourcePage);
  if (!source || !targetPage) return false;
  Import record;
  record.sourceDocument = source->document()->name;
  record.sourcePage = source->GetPageIndex();
  record.targetPage = targetPage->GetPageIndex();
  record.slot = slot;
  record.sourceParsed = source->IsParsed();
  record.targetParsed = targetPage->IsParsed();
  record.hadOptions = static_cast<bool>(options);
  imports.push_back(record);
  return true;
}

bool FakeDocument::UpdatePage(int pageIndex, int flags) {
  updates.emplace_back(pageIndex, flags);
  return true;
}

// metadataWrites keeps repeated writes in order, while metadata holds the value that reads will
// see.
bool FakeDocument::SetMetadata(const CCA_String& key, const CCA_String& value) {
  metadataWrites.emplace_back(key.str(), value.str());
  metadata.Set(key, value);
  return true;
}

// ---- CountingProgress / HostSession -------------------------------------------------------

void CountingProgress::Begin(const char* name, const char* text, int minimum, int maximum) {
  // Null strings are noted as empty, but the base receives the original pointers. events puts the
  // calls of all three kinds in one sequence, which the separate counters cannot show.
  ++begins;
  beginName = name ? name : "";
  beginText = text ? text : "";
  beginMin = minimum;
  beginMax = maximum;
  events.push_back("Begin " + beginName + " " + beginText + " " + std::to_string(minimum) + " " +
                   std::to_string(maximum));
  TQProgress::Begin(name, text, minimum, maximum);
}

void CountingProgress::SetPos(int pos, const char* text, int reservedValue) {
  positions.push_back(pos);
  texts.push_back(text ? text : "");
  reserved.push_back(reservedValue);
  events.push_back("SetPos " + std::to_string(pos) + " " + texts.back());
  TQProgress::SetPos(pos, text, reservedValue);
  // Counts calls, not positions: with a limit of 3 the third SetPos cancels, whatever pos it
  // carries. That step is already recorded by then. A limit of zero or less turns this off.
  if (cancelAtStep_ > 0 && static_cast<int>(positions.size()) >= cancelAtStep_) Cancel();
}

void CountingProgress::End() {
  ++ends;
  events.push_back("End");
  TQProgress::End();
}

bool CountingProgress::IsCanceled() {
  ++polls;
  // Cancels before asking the base, so the poll that reaches the limit can already report it: with
  // a limit of 2 the first poll passes and the second is cancelled.
  if (cancelAtPoll_ > 0 && polls >= cancelAtPoll_) Cancel();
  return TQProgress::IsCanceled();
}

HostSession::HostSession(IG_Document* doc) : context(std::make_unique<TQContext>(&host)) {
  host.Logger().SetKeepLines(true);
  host.Logger().SetLevel(-1);  // keep the lines, print none
  context->AttachDocument(doc);
  context->SetProgress(&progress);
}

// The context was given the addresses of host and progress, so it is destroyed first, while both
// still exist.
HostSession::~HostSession() { context.reset(); }

// Drops the text up to the first ": " before comparing, and returns the lines without it: "Error:
// page 2: bad" is tested and returned as "page 2: bad". A line without that separator is taken
// whole.
std::vector<std::string> HostSession::LinesStartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& line : Lines()) {
    size_t colon = line.find(": ");
    std::string text = colon == std::string::npos ? line : line.substr(colon + 2);
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test.
    if (text.rfind(prefix, 0) == 0) out.push_back(text);
  }
  return out;
}

// ---- FakeDocumentManager ------------------------------------------------------------------

const FakeFile* FakeDocumentManager::Find(const std::string& path) const {
  auto it = files.find(path);
  return it == files.end() ? nullptr : &it->second;
}

IG_Document* FakeDocumentManager::CreateDocument(ITQApiContext* ctx, const char* target, TQSharedPtr<TQJson>) {
  TQContext* context = host_->ContextOf(ctx);
  if (failCreate || !context) return nullptr;
  createdTarget = target ? target : "";
  auto doc = std::make_unique<FakeDocument>();
  doc->name = createdTarget;
  doc->liveCounter = &liveDocuments;
  ++liveDocuments;
  // The context takes ownership just below; this bare pointer remains only so that CloseDocument
  // can recognise the created document.
  created_ = doc.get();
  context->SetOwnedDocument(std::move(doc));
  return context->GetDocument();
}

IG_Document* FakeDocumentManager::Open(ITQApiContext* ctx, const std::string& path) {
  TQContext* context = host_->ContextOf(ctx);
  const FakeFile* file = Find(path);
  if (!context || !file) return nullptr;
  auto doc = std::make_unique<FakeDocument>();
  // The name doubles as the key with which FileOf finds the FakeFile again, so changing it cuts
  // the document off from its scripted answers.
  doc->name = path;
  doc->docType = file->docType;
  for (const PageSize& size : file->pages) doc->AddPage(size.width, size.height);
  // Indices outside the document are passed over instead of failing the open.
  for (int i : file->invalidPages)
    if (i >= 0 && i < doc->PageCount()) doc->Page(i).valid = false;
  doc->liveCounter = &liveDocuments;
  ++liveDocuments;
  context->SetOwnedDocument(std::move(doc));
  return context->GetDocument();
}

IG_Document* FakeDocumentManager::OpenDocument(ITQApiContext* ctx, const CCA_WString& path,
                                               TQSharedPtr<TQJson> options) {
  // The presence of an options object is enough to refuse; its content is not read.
  if (options) return nullptr;
  return Open(ctx, Utf16ToUtf8(path.str()));
}

// The bytes of the stream are taken as the path of a scripted file, not as a document. An empty
// stream skips the read, and a failed read gives null.
IG_Document* FakeDocumentManager::OpenDocumentFromStream(ITQApiContext* ctx, ICA_StreamReader* reader, int,
                                                         TQSharedPtr<TQJson>) {
  if (!reader) return nullptr;
  std::string path(reader->GetSize(), '\0');
  if (!path.empty() && !reader->ReadBlock(path.data(), 0, path.size())) return nullptr;
  return Open(ctx, path);
}

bool FakeDocumentManager::SaveDocument(ITQApiContext*) {
  ++saveCalls;
  return true;
}

bool FakeDocumentManager::CloseDocument(ITQApiContext* ctx) {
  ++closeCalls;
  TQContext* context = host_->ContextOf(ctx);
  if (!context) return false;
  // Ownership moves into this local, so the document is destroyed on return, after the comparison
  // with created_, and liveDocuments drops then.
  std::unique_ptr<IG_Document> doc = context->TakeOwnedDocument();
  if (!doc) return false;
  if (doc.get() == created_) {
    createdClosed = true;
    // Cleared so that a later document allocated at the same address is not mistaken for the
    // created one.
    created_ = nullptr;
  }
  return true;
}

// ---- ScriptedHost -------------------------------------------------------------------------

namespace {

// The FakeFile behind the document of ctx, or null.
const FakeFile* FileOf(const FakeDocumentManager* manager, ITQApiContext* ctx) {
  // A null context, a context without a document and a document of another class all end as null
  // here.
  auto* doc = ctx ? dynamic_cast<FakeDocument*>(ctx->GetDocument()) : nullptr;
  return doc ? manager->Find(doc->name) : nullptr;
}

// Answers from the FakeFile of the context's document; calls with an info object get 0 and
// false.
class FakeSign : public ITQApiSign {
 public:
  explicit FakeSign(FakeDocumentManager* manager) : manager_(manager) {}
  int GetSealCount(ITQApiContext* ctx, TQSharedPtr<TQJson> info) override {
    const FakeFile* file = FileOf(manager_, ctx);
    return file && !info ? file->sealCount : 0;
  }
  bool DecryptSeal(ITQApiContext* ctx, TQSharedPtr<TQJson> info) override {
    // Counted before the outcome is known, so refused attempts are included.
    ++manager_->decryptCalls;
    const FakeFile* file = FileOf(manager_, ctx);
    return file && !info && file->decryptSucceeds;
  }

 private:
  FakeDocumentManager* manager_;
};

TQDocumentServices MakeScriptedServices(TQHost& host) {
  auto manager = std::make_unique<FakeDocumentManager>(&host);
  // Taken before the move: the manager stays at the same address inside services, and makeSign
  // captures this pointer. The function and the signs it makes must therefore not be used after
  // the manager is gone.
  FakeDocumentManager* m = manager.get();
  TQDocumentServices services;
  services.documentManager = std::move(manager);
  services.makeSign = [m](TQContext* ctx) -> std::unique_ptr<ITQApiSign> {
    const FakeFile* file = FileOf(m, ctx);
    // Only a known file can withhold the service. A context without one still gets a FakeSign,
    // which then answers 0 and false.
    if (file && !file->hasSignService) return nullptr;
    return std::make_unique<FakeSign>(m);
  };
  return services;
}

// A context that counts itself while it lives.
class CountedContext : public TQContext {
 public:
  CountedContext(TQHost* host, int* live) : TQContext(host), live_(live) { ++*live_; }
  ~CountedContext() override { --*live_; }

 private:
  int* live_;
};

}  // namespace

ScriptedHost::ScriptedHost() : TQHost(&MakeScriptedServices) {}

TQContext* ScriptedHost::CreateContext(int) { return new CountedContext(this, &liveContexts_); }

ITQApiConverter* ScriptedHost::GetConverter(int fromType, int toType) {
  // Just this one pair of types has a converter, and only while hasConverter is set. It is a
  // member of the host, so the caller must not delete it.
  return hasConverter && fromType == 3 && toType == TQ_DOC_OFD ? &converter_ : nullptr;
}

// The source is found by path among the scripted files; the context must have a document, but that
// document is not read. An empty convertsTo makes the conversion fail, otherwise its bytes are
// written out unchanged.
bool ScriptedHost::Converter::Convert(ITQApiContext* ctx, const CCA_WString& path, ICA_StreamWriter* writer,
                                      TQSharedPtr<TQJson>) {
  const FakeFile* file = host_->manager().Find(Utf16ToUtf8(path.str()));
  if (!ctx || !ctx->GetDocument() || !file || file->convertsTo.empty() || !writer) return false;
  return writer->WriteBlock(file->convertsTo.data(), file->convertsTo.size());
}

}  // namespace fakehost
