#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "runtime/ofd_adapter.h"
#include "unicode/utf_convert.h"

namespace ofdhost {

namespace {

std::u16string ToU16(const std::string& utf8) { return Utf8ToUtf16(utf8); }

// The text of some glyphs of a page, encoded straight from the code points (the same text as
// decoding their UTF-8, without making it first).
std::u16string GlyphText16(const ofd::PageText& page, std::span<const std::uint32_t> glyphs) {
  std::u16string out;
  out.reserve(glyphs.size());
  for (std::uint32_t gi : glyphs) unicode::AppendUtf16(out, page.glyphs[gi].ch);
  return out;
}

// ---- Text objects and text pages ----------------------------------------------------------

class OfdTextObject : public IG_TextObject {
 public:
  OfdTextObject(std::u16string text, const ofd::Rect& rect, double size)
      : text_(std::move(text)), rect_(ToGRect(rect)), size_(static_cast<float>(size)) {}
  CCA_WString GetText() const override { return CCA_WString(text_); }
  CCA_GRect GetBoundary() const override { return rect_; }
  float GetFontSize() const override { return size_; }

 private:
  std::u16string text_;
  CCA_GRect rect_;
  float size_;
};

class OfdTextPage : public IG_TextPage {
 public:
  OfdTextPage(TextDocument* doc, int index, bool merge) : doc_(doc), index_(index), merge_(merge) {}

  bool LoadText(const TQTextLoadOption*) override {
    text_ = doc_->Text(index_);
    if (!text_) return false;
    // The page keeps its blocks (see ofd::PageText): every text page of it shares them. They
    // are read in the engine's one-piece form (the same blocks, no allocation per block).
    const ofd::BlockList* blocks = &text_->BlockSlices(merge_);
    // Hosts load a text page again before each use: the blocks and their look-up table are
    // the page's own.
    if (loaded_ && blocks == blocks_) return true;
    blocks_ = blocks;
    firstSameRect_ = &doc_->FirstSameRect(index_, merge_);
    loaded_ = true;
    return true;
  }
  void SetTextMode(int mode) override { mode_ = mode; }
  bool IsTextLoaded() const override { return loaded_; }

  void GetTextRects(std::vector<CCA_GRect>& rects) override {
    if (!loaded_ && !LoadText(nullptr)) return;
    for (const ofd::BlockSlice& b : blocks_->blocks) rects.push_back(ToGRect(b.rect));
  }

  int GetRectText(const CCA_GRect& rect, char16_t** buffer) override {
    if (!buffer) return 0;
    *buffer = nullptr;
    if (!loaded_ && !LoadText(nullptr)) return 0;
    std::u16string text;
    // A rectangle from GetTextRects names its block (the first block with that rectangle); any
    // other rectangle reads the glyphs inside it. Callers walk the rectangles of GetTextRects
    // in order, so the look-up starts at the block after the one found last and wraps around.
    const std::vector<ofd::BlockSlice>& blocks = blocks_->blocks;
    std::size_t found = blocks.size();
    for (std::size_t n = 0, i = nextBlock_; n < blocks.size(); ++n, i = i + 1 == blocks.size() ? 0 : i + 1)
      if (ToGRect(blocks[i].rect) == rect) {
        found = i;
        break;
      }
    if (found != blocks.size()) {
      found = (*firstSameRect_)[found];
      text = GlyphText16(*text_, blocks_->Glyphs(found));
      nextBlock_ = found + 1 == blocks.size() ? 0 : found + 1;
    } else {
      text = ToU16(text_->TextByRect(ToRect(rect)));
    }
    if (text.empty()) return 0;
    auto* out = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
    if (!out) return 0;
    std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
    out[text.size()] = 0;
    *buffer = out;
    return static_cast<int>(text.size());
  }

  void GetTextObjectsInRect(const CCA_GRect& region, std::vector<IG_TextObject*>& objects) override {
    if (!loaded_ && !LoadText(nullptr)) return;
    // Objects painted into each other on one line (a date's digits with the 年 and 月日 objects
    // in their gaps, a title painted twice for bold) are one text object, read left to right.
    for (const ofd::TextPiece& p : text_->LinePiecesInRect(ToRect(region), false))
      objects.push_back(new OfdTextObject(GlyphText16(*text_, p.glyphs), p.rect, p.fontSize));
  }

  // The pieces of GetTextObjectsInRect with the engine's UTF-8 of their glyphs (the text of
  // their UTF-16), taken over without a copy. The engine leaves out their glyph lists.
  void GetTextPiecesInRect(const CCA_GRect& region, std::vector<G_TextPiece>& pieces) override {
    if (!loaded_ && !LoadText(nullptr)) return;
    std::vector<ofd::TextPiece> found = text_->LineTextPiecesInRect(ToRect(region));
    pieces.reserve(pieces.size() + found.size());
    for (ofd::TextPiece& p : found) {
      if (p.text.empty()) continue;
      pieces.push_back(G_TextPiece{CCA_String(std::move(p.text)), ToGRect(p.rect), static_cast<float>(p.fontSize)});
    }
  }

  // What GetRectText gives for each block's rectangle: the text of the first block with that
  // rectangle (the block's UTF-8 is the UTF-8 of its glyphs), or for a rectangle no block
  // equals (a NaN edge) the glyphs inside it.
  void GetTextBlocks(std::vector<G_TextPiece>& out) override {
    if (!loaded_ && !LoadText(nullptr)) return;
    const std::vector<ofd::BlockSlice>& blocks = blocks_->blocks;
    out.reserve(out.size() + blocks.size());
    // A zero-terminated buffer ends at the first zero character; the blocks' texts are looked
    // at for one only when their UTF-8 (one string for all of them) holds any.
    const bool zeros = blocks_->text.find('\0') != std::string::npos;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const CCA_GRect rect = ToGRect(blocks[i].rect);
      std::string_view text;
      std::string read;
      if (rect == rect) {
        text = blocks_->Text((*firstSameRect_)[i]);
        if (zeros) text = text.substr(0, text.find('\0'));
      } else {
        read = Utf16ToUtf8(ToU16(text_->TextByRect(ToRect(rect))));
        text = read;
        text = text.substr(0, text.find('\0'));
      }
      if (!text.empty()) out.push_back(G_TextPiece{CCA_String(text), rect, 0.0f});
    }
  }

 private:
  TextDocument* doc_;
  int index_;
  bool merge_;
  int mode_ = 0;
  bool loaded_ = false;
  const ofd::PageText* text_ = nullptr;
  const ofd::BlockList* blocks_ = nullptr;
  std::size_t nextBlock_ = 0;  // where GetRectText starts looking for a block's rectangle
  const std::vector<std::size_t>* firstSameRect_ = nullptr;
};

// ---- Attachments ---------------------------------------------------------------------------

// A reader over the bytes of an attachment, which it owns (they are read out of the package
// for it alone).
class BytesReader : public ICA_StreamReader {
 public:
  explicit BytesReader(std::string bytes) : bytes_(std::move(bytes)) {}
  size_t GetSize() override { return bytes_.size(); }
  bool ReadBlock(void* buffer, size_t offset, size_t size) override {
    if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
    if (size) std::memcpy(buffer, bytes_.data() + offset, size);
    return true;
  }
  const uint8_t* GetData() override { return reinterpret_cast<const uint8_t*>(bytes_.data()); }

 private:
  std::string bytes_;
};

// ---- Search --------------------------------------------------------------------------------

class OfdSearch : public IG_Search {
 public:
  // The characters to skip are decoded once: every search of this object uses them. (Their
  // UTF-16 is read as the UTF-8 it converts to would be: a lone surrogate is U+FFFD.)
  OfdSearch(TextDocument* doc, const std::u16string& skip)
      : doc_(doc), skip_(unicode::Utf8ToUtf32(Utf16ToUtf8(skip))) {}
  int Search(const CCA_WString& text, int fromPage, int toPage, int) override {
    results_.clear();
    if (text.IsEmpty()) return 0;
    return Run(unicode::Utf8ToUtf32(Utf16ToUtf8(text.str())), fromPage, toPage);
  }
  // The needle decoded straight from its UTF-8: the code points its UTF-16 (and the UTF-8 of
  // that) decode to, since the decoder gives only scalar values, which convert both ways as
  // they are.
  int SearchUtf8(const char* text, int length, int fromPage, int toPage, int) override {
    results_.clear();
    if (!text) return 0;
    const std::string_view utf8(text, length < 0 ? std::strlen(text) : static_cast<std::size_t>(length));
    if (utf8.empty()) return 0;
    needle_.resize(utf8.size());
    needle_.resize(unicode::Utf8ToUtf32(utf8, needle_.data()));
    return Run(needle_, fromPage, toPage);
  }
  const std::vector<G_SearchResult>& GetResults() const override { return results_; }

 private:
  int Run(std::u32string_view needle, int fromPage, int toPage) {
    int last = std::min(toPage, doc_->GetPageCount() - 1);
    for (int p = std::max(0, fromPage); p <= last; ++p) {
      const ofd::PageText* t = doc_->Text(p);
      if (!t) continue;
      for (const ofd::SearchHit& hit : t->Search(needle, skip_)) {
        G_SearchResult r;
        r.pageIndex = p;
        r.rects.push_back(ToGRect(hit.rect));
        results_.push_back(std::move(r));
      }
    }
    return static_cast<int>(results_.size());
  }

  TextDocument* doc_;
  std::u32string skip_;
  std::u32string needle_;  // the last UTF-8 needle, decoded (its buffer reused)
  std::vector<G_SearchResult> results_;
};

// ---- Custom tag trees ----------------------------------------------------------------------

// A tag element: its local name, its own value (text and resolved ObjectRefs) and its element
// children other than ObjectRef.
class TagNode : public G_TreeNode {
 public:
  TagNode(std::string name, std::string value, bool hasValue)
      : name_(std::move(name)), value_(std::move(value)), hasValue_(hasValue) {}
  int SubNodeCount() const override { return static_cast<int>(children_.size()); }
  G_TreeNode* SubNode(int index) const override {
    return index >= 0 && static_cast<size_t>(index) < children_.size() ? children_[static_cast<size_t>(index)].get()
                                                                       : nullptr;
  }
  CCA_String GetName() const override { return CCA_String(name_); }
  TQSharedPtr<TQJson> GetNodeJson() const override {
    auto j = TQJson::NewObject();
    if (hasValue_) j->SetString("Value", CCA_String(value_));
    return j;
  }
  std::vector<std::unique_ptr<TagNode>> children_;

 private:
  std::string name_;
  std::string value_;
  bool hasValue_;
};

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::unique_ptr<TagNode> BuildTagNode(pugi::xml_node el, ofd::Document& doc, int depth) {
  std::string value;
  bool hasValue = false;
  std::vector<pugi::xml_node> elements;
  for (pugi::xml_node c = el.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      std::string t = Trim(c.value());
      if (!t.empty()) {
        value += t;
        hasValue = true;
      }
    } else if (c.type() == pugi::node_element) {
      if (std::strcmp(ofd::LocalName(c.name()), "ObjectRef") == 0) {
        hasValue = true;
        uint64_t page = ofd::ParseId(ofd::AttrByLocalName(c, "PageRef").value());
        uint64_t obj = ofd::ParseId(Trim(c.child_value()).c_str());
        if (auto text = doc.ObjectText(page, obj)) value += *text;
      } else {
        elements.push_back(c);
      }
    }
  }
  // A leaf element without any content still has a value, the empty text.
  if (elements.empty()) hasValue = true;
  auto node = std::make_unique<TagNode>(ofd::LocalName(el.name()), value, hasValue);
  if (depth < 32)
    for (pugi::xml_node c : elements) node->children_.push_back(BuildTagNode(c, doc, depth + 1));
  return node;
}

class OfdCustomTag : public COFD_CustomTag {
 public:
  explicit OfdCustomTag(const ofd::CustomTag& tag) {
    const std::string& q = tag.rootName;
    size_t colon = q.find(':');
    name_ = colon == std::string::npos ? q : q.substr(colon);
  }
  CCA_String GetTagName() const override { return CCA_String(name_); }

 private:
  std::string name_;
};

class OfdCustomTags : public COFD_CustomTags {
 public:
  explicit OfdCustomTags(ofd::Document& doc) : doc_(doc) {}
  bool Load() override {
    if (!loaded_) {
      loaded_ = true;
      for (const ofd::CustomTag& t : doc_.CustomTags()) tags_.push_back(std::make_unique<OfdCustomTag>(t));
    }
    return !tags_.empty();
  }
  int CountCustomTags() const override { return static_cast<int>(tags_.size()); }
  COFD_CustomTag* GetCustomTag(int index) const override {
    return index >= 0 && static_cast<size_t>(index) < tags_.size() ? tags_[static_cast<size_t>(index)].get() : nullptr;
  }

 private:
  ofd::Document& doc_;
  bool loaded_ = false;
  std::vector<std::unique_ptr<OfdCustomTag>> tags_;
};

class OfdCofdDocument : public COFD_Document {
 public:
  explicit OfdCofdDocument(ofd::Document& doc) : tags_(doc) {}
  COFD_CustomTags* GetCustomTags() override { return &tags_; }

 private:
  OfdCustomTags tags_;
};

}  // namespace

struct OfdDocument::Tags {
  explicit Tags(ofd::Document& d) : cofd(d) {}
  OfdCofdDocument cofd;
};

struct OfdDocument::TreeSet {
  bool built = false;
  std::vector<std::unique_ptr<TagNode>> roots;
};

OfdDocument::OfdDocument(std::unique_ptr<ofd::Document> doc) : doc_(std::move(doc)) {}
OfdDocument::~OfdDocument() = default;

IG_Page* OfdDocument::OpenPage(int index) {
  if (index < 0 || index >= GetPageCount()) return nullptr;
  return new OfdPage(this, index);
}

const ofd::PageText* OfdDocument::Text(int index) {
  if (index < 0 || index >= GetPageCount()) return nullptr;
  return &doc_->Text(static_cast<size_t>(index));
}

const std::vector<std::size_t>& TextDocument::FirstSameRect(int index, bool merge) {
  auto [it, added] = firstSameRect_.try_emplace({index, merge});
  std::vector<std::size_t>& table = it->second;
  if (!added) return table;
  const ofd::PageText* text = Text(index);
  if (!text) return table;
  const std::vector<ofd::BlockSlice>& blocks = text->BlockSlices(merge).blocks;
  const std::size_t n = blocks.size();
  table.resize(n);
  // An open-addressing set of the rectangles met so far, each slot holding the first block
  // with its rectangle. Rectangles are equal when their edges compare equal: both zeros hash
  // alike, and a rectangle with a NaN edge equals no rectangle (not even itself).
  std::size_t capacity = 16;
  while (capacity < 2 * n) capacity *= 2;
  // Slots of 32 bits: a page has far fewer blocks (its glyphs are counted in 32 bits).
  constexpr std::uint32_t kEmpty = UINT32_MAX;
  std::vector<std::uint32_t> slots(capacity, kEmpty);
  auto bits = [](float v) {
    v += 0.0f;  // -0 to +0
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return static_cast<std::uint64_t>(b);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const CCA_GRect r = ToGRect(blocks[i].rect);
    table[i] = i;
    if (!(r == r)) continue;
    std::uint64_t h = (bits(r.left) * 0x9E3779B97F4A7C15ull) ^ (bits(r.top) * 0xC2B2AE3D27D4EB4Full) ^
                      (bits(r.right) * 0x165667B19E3779F9ull) ^ (bits(r.bottom) * 0xD6E8FEB86659FD93ull);
    h ^= h >> 29;
    for (std::size_t s = static_cast<std::size_t>(h) & (capacity - 1);; s = (s + 1) & (capacity - 1)) {
      if (slots[s] == kEmpty) {
        slots[s] = static_cast<std::uint32_t>(i);
        break;
      }
      if (ToGRect(blocks[slots[s]].rect) == r) {
        table[i] = slots[s];
        break;
      }
    }
  }
  return table;
}

IG_Search* TextDocument::CreateSearch(const TQSearchOption& option, TQSharedPtr<TQJson>) {
  return new OfdSearch(this, option.skipChars.str());
}

int OfdDocument::CountAttachments() { return static_cast<int>(doc_->Attachments().size()); }

bool OfdDocument::GetAttachmentInfo(int index, G_AttachmentInfo& info) {
  const auto& list = doc_->Attachments();
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return false;
  const ofd::Attachment& a = list[static_cast<size_t>(index)];
  info.name = CCA_String(a.Name);
  info.format = CCA_String(a.Format);
  info.id = CCA_String(a.ID);
  return true;
}

ICA_StreamReader* OfdDocument::OpenAttachment(int index) {
  const auto& list = doc_->Attachments();
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
  ofd::Error e;
  auto bytes = doc_->AttachmentBytes(list[static_cast<size_t>(index)], e);
  if (!bytes) return nullptr;
  return new BytesReader(std::move(*bytes));
}

int OfdDocument::CountCustomTagTrees() { return static_cast<int>(doc_->CustomTags().size()); }

G_TreeNode* OfdDocument::GetCustomTagTree(int index) {
  if (!trees_) trees_ = std::make_unique<TreeSet>();
  if (!trees_->built) {
    trees_->built = true;
    const auto& tags = doc_->CustomTags();
    for (size_t i = 0; i < tags.size(); ++i) {
      auto root = std::make_unique<TagNode>("CustomTag", std::string(), false);
      if (const pugi::xml_document* xml = doc_->CustomTagXml(i))
        if (pugi::xml_node el = xml->document_element()) root->children_.push_back(BuildTagNode(el, *doc_, 0));
      trees_->roots.push_back(std::move(root));
    }
  }
  if (index < 0 || static_cast<size_t>(index) >= trees_->roots.size()) return nullptr;
  return trees_->roots[static_cast<size_t>(index)].get();
}

COFD_Document* OfdDocument::GetOfdDocument() {
  if (!tags_) tags_ = std::make_unique<Tags>(*doc_);
  return &tags_->cofd;
}

CCA_String OfdDocument::GetMetaData(const CCA_String& name) {
  auto v = doc_->Metadata(name.str());
  return v ? CCA_String(*v) : CCA_String();
}

bool OfdDocument::GetMetaDatas(G_MetaDatas& out) {
  const ofd::DocInfo& i = doc_->docInfo();
  const std::pair<const char*, const std::string*> standard[] = {
      {"DocID", &i.DocID},
      {"Title", &i.Title},
      {"Author", &i.Author},
      {"Subject", &i.Subject},
      {"Abstract", &i.Abstract},
      {"CreationDate", &i.CreationDate},
      {"ModDate", &i.ModDate},
      {"DocUsage", &i.DocUsage},
      {"Cover", &i.Cover},
      {"Creator", &i.Creator},
      {"CreatorVersion", &i.CreatorVersion},
  };
  for (const auto& [name, value] : standard)
    if (!value->empty()) out.Set(CCA_String(name), CCA_String(*value));
  if (!i.Keywords.empty()) {
    std::string joined;
    for (const std::string& k : i.Keywords) joined += (joined.empty() ? "" : ";") + k;
    out.Set(CCA_String("Keywords"), CCA_String(joined));
  }
  for (const auto& [name, value] : i.CustomDatas) out.Set(CCA_String(name), CCA_String(value));
  return true;
}

CCA_String TextDocument::GetTextByRect(const CCA_GRect& rect, int pageIndex) {
  const ofd::PageText* t = Text(pageIndex);
  return t ? CCA_String(t->TextByRect(ToRect(rect))) : CCA_String();
}

bool TextDocument::GetTextByRect(const CCA_GRect& rect, int pageIndex, OFD_OfficalData& out) {
  const ofd::PageText* t = Text(pageIndex);
  if (!t) return false;
  for (const ofd::RunInRect& r : t->RunsInRect(ToRect(rect)))
    out.runs.push_back({CCA_WString(r.text), ToGRect(r.rect)});
  return true;
}

// ---- Pages ---------------------------------------------------------------------------------

bool OfdPage::IsValid() { return doc_->Engine().PageReadable(static_cast<size_t>(index_)); }

bool OfdPage::Parse() {
  parsed_ = doc_->Engine().PageReadable(static_cast<size_t>(index_));
  return parsed_;
}

float OfdPage::GetPageWidth() { return static_cast<float>(doc_->Engine().PageSize(static_cast<size_t>(index_)).first); }

float OfdPage::GetPageHeight() {
  return static_cast<float>(doc_->Engine().PageSize(static_cast<size_t>(index_)).second);
}

IG_TextPage* OfdPage::GetTextPage(TQSharedPtr<TQJson> options) {
  if (!IsValid()) return nullptr;
  bool merge = options && options->GetBool("IsMerge", false);
  std::unique_ptr<IG_TextPage>& slot = merge ? mergedTextPage_ : textPage_;
  if (!slot) slot = MakeTextPage(doc_, index_, merge);
  return slot.get();
}

std::unique_ptr<IG_TextPage> MakeTextPage(TextDocument* doc, int index, bool merge) {
  return std::make_unique<OfdTextPage>(doc, index, merge);
}

ofd::Document* EngineOf(IG_Document* doc) {
  auto* d = dynamic_cast<OfdDocument*>(doc);
  return d ? &d->Engine() : nullptr;
}

}  // namespace ofdhost
