// A scripted host document for tests: pages made of text pieces at given rectangles, read
// through the same interfaces the plugin uses on the real host (IG_Document, IG_Page,
// IG_TextPage, IG_TextObject, IG_Search).
//
// Geometry follows the real host. A piece is split into glyphs of equal width (one per
// Unicode character); a glyph belongs to a rectangle when the centre of its box lies inside
// the rectangle, edges included. A region read returns, per piece with glyphs inside, an
// object holding just those glyphs and the box they cover. Search matches inside one piece,
// ignoring the option's skip characters on both sides, and reports the box of the matched
// glyphs.
//
// Text blocks (GetTextRects / GetRectText) are one per piece unless a page is given explicit
// blocks (groups of pieces read as one block).
//
// Attachments (name + bytes), metadata and an optional COFD_Document for custom tags can be
// scripted as well; later fixtures add what they need by setting them or by subclassing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/tq_api.h"
#include "runtime/tq_host.h"

namespace fakehost {

struct Piece {
  std::string text;  // UTF-8, as printed (not normalised)
  CCA_GRect rect;
  float fontSize = 0;
};

// A glyph of a piece: the character and its box.
struct Glyph {
  char32_t ch = 0;
  CCA_GRect box;
};
std::vector<Glyph> SplitGlyphs(const Piece& piece);

class FakeDocument;
class FakeTextPage;

// What one page holds and how it behaves.
struct FakePageData {
  float width = 210, height = 140;
  std::vector<Piece> pieces;
  // Optional: each entry lists the indices of pieces read as one text block.
  std::vector<std::vector<int>> blocks;
  bool valid = true;
  bool parsed = false;
  bool hasTextPage = true;

  // Counters the tests read.
  int parseCalls = 0;
  int getTextPageCalls = 0;
  bool lastTextPageIsMerge = false;  // options of the last GetTextPage held {"IsMerge": true}

  Piece& Add(const std::string& text, float left, float top, float right, float bottom, float fontSize = 3.0f) {
    pieces.push_back(Piece{text, CCA_GRect(left, top, right, bottom), fontSize});
    return pieces.back();
  }
  FakeTextPage* TextPage();

 private:
  friend class FakeDocument;
  friend class FakePage;
  std::unique_ptr<FakeTextPage> textPage_;
  FakeDocument* document_ = nullptr;
};

class FakeTextObject : public IG_TextObject {
 public:
  FakeTextObject(CCA_WString text, CCA_GRect box, float size, int* live);
  ~FakeTextObject() override;
  CCA_WString GetText() const override { return text_; }
  CCA_GRect GetBoundary() const override { return box_; }
  float GetFontSize() const override { return size_; }

 private:
  CCA_WString text_;
  CCA_GRect box_;
  float size_;
  int* live_;
};

class FakeTextPage : public IG_TextPage {
 public:
  explicit FakeTextPage(FakePageData* data) : data_(data) {}
  bool LoadText(const TQTextLoadOption* option = nullptr) override;
  void SetTextMode(int mode) override { textMode_ = mode; }
  bool IsTextLoaded() const override { return loaded_; }
  void GetTextRects(std::vector<CCA_GRect>& rects) override;
  int GetRectText(const CCA_GRect& rect, char16_t** buffer) override;
  void GetTextObjectsInRect(const CCA_GRect& region, std::vector<IG_TextObject*>& objects) override;

  // What the caller did.
  int loadCalls = 0;
  bool lastLoadHadOption = false;
  TQTextLoadOption lastLoadOption;
  int textMode() const { return textMode_; }
  int regionReads = 0;
  int liveObjects = 0;  // text objects handed out and not yet deleted
  bool loaded_ = false;

 private:
  std::vector<std::vector<int>> Blocks() const;
  FakePageData* data_;
  int textMode_ = 0;
};

class FakeSearch : public IG_Search {
 public:
  FakeSearch(FakeDocument* document, const TQSearchOption& option) : document_(document), option_(option) {}
  ~FakeSearch() override;
  int Search(const CCA_WString& text, int fromPage, int toPage, int flags) override;
  const std::vector<G_SearchResult>& GetResults() const override { return results_; }

 private:
  FakeDocument* document_;
  TQSearchOption option_;
  std::vector<G_SearchResult> results_;
};

struct FakeAttachment {
  G_AttachmentInfo info;
  std::string data;
};

class FakeDocument : public IG_Document {
 public:
  FakeDocument();
  ~FakeDocument() override;

  FakePageData& AddPage(float width = 210, float height = 140);
  FakePageData& Page(int index) { return *pages_[static_cast<size_t>(index)]; }
  int PageCount() const { return static_cast<int>(pages_.size()); }

  // Scripted behaviour.
  int docType = TQ_DOC_OFD;
  bool searchAvailable = true;  // false: CreateSearch returns null
  std::vector<FakeAttachment> attachments;
  G_MetaDatas metadata;
  COFD_Document* ofdDocument = nullptr;             // not owned
  std::vector<G_TreeNode*> customTagTrees;          // not owned

  // Counters.
  int createSearchCalls = 0;
  int liveSearches = 0;
  int livePages = 0;
  int searchCalls = 0;
  TQSearchOption lastSearchOption;
  bool lastSearchIsMerge = false;

  int GetDocType() override { return docType; }
  int GetPageCount() override { return PageCount(); }
  IG_Page* OpenPage(int index) override;
  IG_Search* CreateSearch(const TQSearchOption& option, TQSharedPtr<TQJson> options) override;
  int CountAttachments() override { return static_cast<int>(attachments.size()); }
  bool GetAttachmentInfo(int index, G_AttachmentInfo& info) override;
  ICA_StreamReader* OpenAttachment(int index) override;
  int CountCustomTagTrees() override { return static_cast<int>(customTagTrees.size()); }
  G_TreeNode* GetCustomTagTree(int index) override;
  COFD_Document* GetOfdDocument() override { return ofdDocument; }
  CCA_String GetMetaData(const CCA_String& name) override;
  bool GetMetaDatas(G_MetaDatas& out) override;
  CCA_String GetTextByRect(const CCA_GRect& rect, int pageIndex) override;
  bool GetTextByRect(const CCA_GRect& rect, int pageIndex, OFD_OfficalData& out) override;

 private:
  friend class FakeSearch;
  std::vector<std::unique_ptr<FakePageData>> pages_;
};

// A page object as IG_PageManager hands it out (deleted by the manager); it reads the
// document's page data.
class FakePage : public IG_Page {
 public:
  FakePage(FakeDocument* document, FakePageData* data, int index);
  ~FakePage() override;
  bool IsValid() override { return data_->valid; }
  bool IsParsed() override { return data_->parsed; }
  bool Parse() override;
  int GetPageIndex() override { return index_; }
  float GetPageWidth() override { return data_->width; }
  float GetPageHeight() override { return data_->height; }
  IG_TextPage* GetTextPage(TQSharedPtr<TQJson> options) override;

 private:
  FakeDocument* document_;
  FakePageData* data_;
  int index_;
};

// The real host progress, cancelling itself at the n-th SetPos call (n counted from 1; 0
// never cancels). Every position set is recorded.
class CountingProgress : public TQProgress {
 public:
  void CancelAtStep(int n) { cancelAt_ = n; }
  void SetPos(int pos, const char* text, int reserved) override;
  void Begin(const char* name, const char* text, int minimum, int maximum) override;
  void End() override;
  std::vector<int> positions;
  std::vector<std::string> texts;
  int begins = 0, ends = 0;
  std::string beginName, beginText;
  int beginMin = -1, beginMax = -1;

 private:
  int cancelAt_ = 0;
};

// A real host with one call context whose document is doc and whose progress is progress;
// the host logger keeps every line (debug level included).
struct HostSession {
  explicit HostSession(IG_Document* doc);
  ~HostSession();
  TQHost host;
  CountingProgress progress;
  std::unique_ptr<TQContext> context;
  TQLogger& logger() { return host.Logger(); }
  // The kept lines without their level prefix, for lines starting with prefix.
  std::vector<std::string> LinesStartingWith(const std::string& prefix) const;
  // Every kept line as "level: text".
  std::vector<std::string> Lines() const { return const_cast<TQHost&>(host).Logger().Lines(); }
};

// True when the centre of box lies in rect, edges included.
bool CentreInside(const CCA_GRect& rect, const CCA_GRect& box);

}  // namespace fakehost
