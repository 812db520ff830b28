// The scripted host of the tests. A test builds the documents it needs in a few lines, hands
// them to the plugin code through the same interfaces the real host gives it, and afterwards
// reads what that code did.
//
// Three parts, from small to large:
//
// 1. FakeDocument, an IG_Document built by the test:
//    - pages (AddPage) of a given size, each holding text pieces at rectangles (Add), optional
//      text blocks, and flags for a page that is not valid or has no text page;
//    - attachments (AddAttachment: name and bytes; one may refuse to open), custom tag trees
//      (TreeNode: a name, a value, sub-nodes), the tag names of the OFD document's tag list,
//      and metadata;
//    - counters and records of what the caller did: pages opened and still open, parses, text
//      page reads with their options, searches, attachment and tag tree calls per kind;
//    - the writing calls of a created document, recorded with their arguments: InsertPage adds
//      a page of the given size, ImportPage, UpdatePage and SetMetadata are kept in order.
//
//    Geometry follows the real host. A piece is split into glyphs of equal width (one per
//    Unicode character); a glyph belongs to a rectangle when the centre of its box lies inside
//    the rectangle, edges included. A region read returns, per piece with glyphs inside, an
//    object holding just those glyphs and the box they cover. Search matches inside one
//    piece, ignoring the option's skip characters on both sides, and reports the box of the
//    matched glyphs. Text blocks (GetTextRects / GetRectText) are one per piece unless a page
//    is given explicit blocks (groups of pieces read as one block).
//
// 2. HostSession and CountingProgress: the real host with one call context whose document is a
//    FakeDocument; the progress records every call and can cancel itself at a chosen step.
//
// 3. ScriptedHost: the real host whose document engine is scripted, for code that opens,
//    creates, converts and closes documents itself (the merge). Paths open to FakeDocuments
//    made from FakeFile entries (page sizes, document type, seals); CreateDocument gives an
//    empty FakeDocument that records what is written into it; a converter turns type-3 files
//    into the file their entry names; contexts and documents still alive are counted.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/tq_api.h"
#include "runtime/tq_host.h"

namespace fakehost {

// ---- Text pieces -------------------------------------------------------------------------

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

// True when the centre of box lies in rect, edges included.
bool CentreInside(const CCA_GRect& rect, const CCA_GRect& box);

// ---- Custom tag trees --------------------------------------------------------------------

// A tree node as the host gives it: a name, its own text, sub-nodes in order. Its own JSON is
// {"Value": text}, one object per node that the node keeps (the same object every call).
//   TreeNode root("root");
//   TreeNode* invoice = root.Add("eInvoice");
//   invoice->Add("InvoiceNo", "83089647");
class TreeNode : public G_TreeNode {
 public:
  explicit TreeNode(std::string name, std::string value = std::string());
  // Appends a sub-node and returns it (owned by this node).
  TreeNode* Add(std::string name, std::string value = std::string());

  int SubNodeCount() const override { return static_cast<int>(children_.size()); }
  G_TreeNode* SubNode(int index) const override;
  CCA_String GetName() const override { return CCA_String(name_); }
  TQSharedPtr<TQJson> GetNodeJson() const override;

 private:
  std::string name_, value_;
  std::vector<std::unique_ptr<TreeNode>> children_;
  mutable TQSharedPtr<TQJson> json_;
};

// ---- Pages -------------------------------------------------------------------------------

class FakeDocument;
class FakePage;
class FakeTextPage;

// What one page holds and how it behaves.
struct FakePageData {
  float width = 210, height = 140;
  std::vector<Piece> pieces;
  // Optional: each entry lists the indices of pieces read as one text block.
  std::vector<std::vector<int>> blocks;
  bool valid = true;        // false: IsValid answers false
  bool parsed = false;      // set by Parse
  bool hasTextPage = true;  // false: GetTextPage gives null
  int kind = 0;             // the test's own label; the host never reads it (a scripted page
                            // classifier can report it)

  // Counters the tests read.
  int parseCalls = 0;
  int getTextPageCalls = 0;
  bool lastTextPageIsMerge = false;          // options of the last GetTextPage held {"IsMerge": true}
  std::vector<std::string> textPageOptions;  // JSON text of the options of every GetTextPage

  Piece& Add(const std::string& text, float left, float top, float right, float bottom, float fontSize = 3.0f) {
    pieces.push_back(Piece{text, CCA_GRect(left, top, right, bottom), fontSize});
    return pieces.back();
  }
  // GetTextPage calls whose options were exactly this JSON text (as TQJsonFactory writes it).
  int TextPageReadsWith(const std::string& json) const;
  // The page's text page (one per page, made on first use).
  FakeTextPage* TextPage();

 private:
  friend class FakeDocument;
  friend class FakePage;
  std::unique_ptr<FakeTextPage> textPage_;
  std::unique_ptr<FakePage> held_;  // the page object GetPage / InsertPage hand out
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
  std::vector<TQTextLoadOption> loadOptions;  // every option block given, null ones left out
  int textMode() const { return textMode_; }
  int regionReads = 0;
  int liveObjects = 0;  // text objects handed out and not yet deleted
  bool loaded_ = false;

 private:
  std::vector<std::vector<int>> Blocks() const;
  FakePageData* data_;
  int textMode_ = 0;
};

// A page object. OpenPage hands out a new one each call (the caller deletes it; live ones
// are counted); GetPage and InsertPage hand out the one the page data keeps.
class FakePage : public IG_Page {
 public:
  FakePage(FakeDocument* document, FakePageData* data, int* live);
  ~FakePage() override;
  bool IsValid() override { return data_->valid; }
  bool IsParsed() override { return data_->parsed; }
  bool Parse() override;
  int GetPageIndex() override;  // where the page stands now (pages inserted before it move it)
  float GetPageWidth() override { return data_->width; }
  float GetPageHeight() override { return data_->height; }
  IG_TextPage* GetTextPage(TQSharedPtr<TQJson> options) override;
  FakeDocument* document() const { return document_; }

 private:
  FakeDocument* document_;
  FakePageData* data_;
  int* live_;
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

// ---- The document ------------------------------------------------------------------------

struct FakeAttachment {
  G_AttachmentInfo info;
  std::string data;
  bool opens = true;  // false: OpenAttachment gives null
};
// An attachment named name (format "xml") holding data.
FakeAttachment MakeAttachment(const std::string& name, const std::string& data, bool opens = true);

class FakeDocument : public IG_Document {
 public:
  FakeDocument();
  ~FakeDocument() override;

  FakePageData& AddPage(float width = 210, float height = 140);
  FakePageData& Page(int index) { return *pages_[static_cast<size_t>(index)]; }
  int PageCount() const { return static_cast<int>(pages_.size()); }
  void ClearPages() { pages_.clear(); }
  int IndexOf(const FakePageData* page) const;
  FakeAttachment& AddAttachment(const std::string& name, const std::string& data);

  // Scripted behaviour.
  std::string name;  // the file it stands for (ScriptedHost sets the path)
  int docType = TQ_DOC_OFD;
  bool searchAvailable = true;  // false: CreateSearch returns null
  std::vector<FakeAttachment> attachments;
  G_MetaDatas metadata;
  std::vector<G_TreeNode*> customTagTrees;  // not owned; null entries are given as null
  // Tag names of the OFD document's tag list (":eInvoice"); GetOfdDocument is null while
  // this is empty.
  std::vector<std::string> customTagNames;
  int* liveCounter = nullptr;  // when set, counts this document while it lives

  // Counters.
  int createSearchCalls = 0;
  int liveSearches = 0;
  int livePages = 0;  // pages from OpenPage not yet deleted
  int searchCalls = 0;
  TQSearchOption lastSearchOption;
  bool lastSearchIsMerge = false;
  std::string lastSearchOptions;  // JSON text of the last CreateSearch options
  int getAttachmentInfoCalls = 0;
  std::map<int, int> openAttachmentCalls;  // attachment index -> OpenAttachment calls
  int countCustomTagTreesCalls = 0;
  int getCustomTagTreeCalls = 0;

  // What was written, in call order.
  struct Import {
    std::string sourceDocument;  // name of the source page's document
    int sourcePage = -1;
    int targetPage = -1;  // index of the target page at the time of the call
    CCA_GRect slot;
    bool sourceParsed = false, targetParsed = false;  // at the time of the call
    bool hadOptions = false;
  };
  std::vector<Import> imports;
  std::vector<std::pair<int, int>> updates;                         // UpdatePage: page index, flags
  std::vector<std::pair<std::string, std::string>> metadataWrites;  // SetMetadata: key, value

  int GetDocType() override { return docType; }
  int GetPageCount() override { return PageCount(); }
  IG_Page* OpenPage(int index) override;
  IG_Search* CreateSearch(const TQSearchOption& option, TQSharedPtr<TQJson> options) override;
  int CountAttachments() override { return static_cast<int>(attachments.size()); }
  bool GetAttachmentInfo(int index, G_AttachmentInfo& info) override;
  ICA_StreamReader* OpenAttachment(int index) override;
  int CountCustomTagTrees() override;
  G_TreeNode* GetCustomTagTree(int index) override;
  COFD_Document* GetOfdDocument() override;
  CCA_String GetMetaData(const CCA_String& name) override;
  bool GetMetaDatas(G_MetaDatas& out) override;
  CCA_String GetTextByRect(const CCA_GRect& rect, int pageIndex) override;
  bool GetTextByRect(const CCA_GRect& rect, int pageIndex, OFD_OfficalData& out) override;

  IG_Page* GetPage(int index) override;
  IG_Page* InsertPage(int index, float width, float height) override;
  // Records the call; false (and nothing recorded) when the source page is not a FakePage or
  // the target is null.
  bool ImportPage(IG_Page* sourcePage, IG_Page* targetPage, const CCA_GRect& slot,
                  TQSharedPtr<TQJson> options) override;
  bool UpdatePage(int pageIndex, int flags) override;
  // Records the call and sets the value in metadata.
  bool SetMetadata(const CCA_String& key, const CCA_String& value) override;

 private:
  class Tags;
  std::unique_ptr<FakePageData> NewPage(float width, float height);
  std::vector<std::unique_ptr<FakePageData>> pages_;
  std::unique_ptr<Tags> tags_;
};

// ---- A real host around one document -------------------------------------------------------

// The real host progress with every call recorded. It cancels itself at the n-th SetPos call
// (CancelAtStep) or at the n-th IsCanceled poll (CancelAtPoll), n counted from 1 (0 never),
// or at once (Cancel).
class CountingProgress : public TQProgress {
 public:
  void CancelAtStep(int n) { cancelAtStep_ = n; }
  void CancelAtPoll(int n) { cancelAtPoll_ = n; }
  void SetPos(int pos, const char* text, int reserved) override;
  void Begin(const char* name, const char* text, int minimum, int maximum) override;
  void End() override;
  bool IsCanceled() override;

  std::vector<int> positions;      // every SetPos position
  std::vector<std::string> texts;  // every SetPos text
  std::vector<int> reserved;       // every SetPos third argument
  int begins = 0, ends = 0, polls = 0;
  std::string beginName, beginText;
  int beginMin = -1, beginMax = -1;
  // Every call in order: "Begin name text min max", "SetPos pos text", "End".
  std::vector<std::string> events;

 private:
  int cancelAtStep_ = 0;
  int cancelAtPoll_ = 0;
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

// ---- A real host with a scripted document engine -----------------------------------------

struct PageSize {
  float width, height;
};

// What a path opens to.
struct FakeFile {
  std::vector<PageSize> pages;    // one page of each size, in order
  std::vector<int> invalidPages;  // pages that exist but are not IsValid
  int docType = TQ_DOC_OFD;
  int sealCount = 0;            // what the signature service counts
  bool decryptSucceeds = true;  // what DecryptSeal answers
  bool hasSignService = true;   // false: the context has no signature service
  std::string convertsTo;       // type 3: the path (in files) the converter's output opens to;
                                // empty: the conversion fails
};

// The document manager of ScriptedHost. Documents are owned by the context they were opened
// or created in.
class FakeDocumentManager : public ITQApiDocumentManager {
 public:
  explicit FakeDocumentManager(TQHost* host) : host_(host) {}

  std::map<std::string, FakeFile> files;  // path (UTF-8) -> file
  bool failCreate = false;                // CreateDocument gives null

  // What the caller did.
  std::string createdTarget;   // target of the last CreateDocument
  bool createdClosed = false;  // the created document was closed
  int closeCalls = 0, saveCalls = 0, decryptCalls = 0;
  int liveDocuments = 0;  // documents this manager made that still live

  const FakeFile* Find(const std::string& path) const;

  // OpenDocument and OpenDocumentFromStream (the stream holds the path) refuse options.
  IG_Document* CreateDocument(ITQApiContext* ctx, const char* target, TQSharedPtr<TQJson> options) override;
  IG_Document* OpenDocument(ITQApiContext* ctx, const CCA_WString& path, TQSharedPtr<TQJson> options) override;
  IG_Document* OpenDocumentFromStream(ITQApiContext* ctx, ICA_StreamReader* reader, int flags,
                                      TQSharedPtr<TQJson> options) override;
  // Counts the call; writes nothing.
  bool SaveDocument(ITQApiContext* ctx) override;
  bool CloseDocument(ITQApiContext* ctx) override;

 private:
  IG_Document* Open(ITQApiContext* ctx, const std::string& path);
  TQHost* host_;
  const IG_Document* created_ = nullptr;
};

// The real host (logger, contexts, progress) with FakeDocumentManager as its document engine,
// a signature service that answers from the FakeFile of the context's document, and a
// converter from type 3 to OFD (type 2).
class ScriptedHost : public TQHost {
 public:
  ScriptedHost();
  FakeDocumentManager& manager() { return *static_cast<FakeDocumentManager*>(GetDocumentManager()); }
  bool hasConverter = true;                           // false: GetConverter gives null
  int liveContexts() const { return liveContexts_; }  // contexts made by CreateContext

  TQContext* CreateContext(int flags) override;
  ITQApiConverter* GetConverter(int fromType, int toType) override;

 private:
  class Converter : public ITQApiConverter {
   public:
    explicit Converter(ScriptedHost* host) : host_(host) {}
    bool Convert(ITQApiContext* ctx, const CCA_WString& path, ICA_StreamWriter* writer,
                 TQSharedPtr<TQJson> options) override;

   private:
    ScriptedHost* host_;
  };
  Converter converter_{this};
  int liveContexts_ = 0;
};

}  // namespace fakehost
