// A scripted host for the placement logic of MergeInvoices: source files are page-size lists,
// the new document records every page it is asked to make and every page drawn into it, and
// live documents and contexts are counted so that the tests can see nothing is left open.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/ca_stream.h"
#include "host/tq_api.h"

namespace fakemerge {

// The values go unchanged to GetPageWidth and GetPageHeight, so a script gives them in the unit
// the placement logic compares in.
struct Size {
  float w, h;
};

// How one source file behaves.
struct SourceScript {
  // The position in this list is the page index. An empty list still opens, as a document with
  // zero pages.
  std::vector<Size> pages;
  // GetDocType answers this. The converter is offered only from 3 to 2, so a script of type 3 is
  // the one that can make use of convertsTo.
  int docType = 2;
  int sealCount = 0;
  bool decryptOk = true;
  bool noSign = false;
  // An index listed here still needs its entry in pages, because the page count and the size
  // getters read that list alone.
  std::vector<int> invalidPages;  // pages that exist but are not IsValid
  std::string convertsTo;         // type 3: the script name the converter produces
};

// Shared by every host in the process: constructors and destructors move the live counts both
// ways, while the call counts only grow until a test assigns new values through Count().
struct Counters {
  int liveDocuments = 0;
  int liveContexts = 0;
  int decryptCalls = 0;
  int closeCalls = 0;
  int saveCalls = 0;
  // Set by CloseDocument for the document named "<merged>" and never cleared here. Deleting a
  // context with its document still open leaves it false.
  bool createdClosed = false;
};
// A static local in an inline function is one object across all translation units, so each test
// file that includes this header sees the same numbers.
inline Counters& Count() {
  static Counters c;
  return c;
}

// The page classes hold pointers to the document, and the document uses the page classes. Methods
// that need the full FakeDocument are therefore defined after it.
class FakeDocument;

// A page of a source document.
class SourcePage : public IG_Page {
 public:
  // The document pointer is borrowed. Validity and size are read from its script at each call, so
  // the page must not outlive the document.
  SourcePage(FakeDocument* doc, int index) : doc_(doc), index_(index) {}
  bool IsValid() override;
  bool IsParsed() override { return parsed_; }
  // The flag starts false for each opened page, which lets ImportPage notice a caller that draws
  // without parsing first.
  bool Parse() override { return parsed_ = true; }
  int GetPageIndex() override { return index_; }
  float GetPageWidth() override;
  float GetPageHeight() override;
  IG_TextPage* GetTextPage(TQSharedPtr<TQJson>) override { return nullptr; }
  FakeDocument* doc() const { return doc_; }

 private:
  FakeDocument* doc_;
  int index_;
  bool parsed_ = false;
};

// A page of the new document.
class TargetPage : public IG_Page {
 public:
  // Unlike a source page, the size is kept in the page itself, since a created document has no
  // scripted sizes to look up.
  TargetPage(FakeDocument* doc, float w, float h) : doc_(doc), w_(w), h_(h) {}
  bool IsValid() override { return true; }
  bool IsParsed() override { return parsed_; }
  bool Parse() override { return parsed_ = true; }
  int GetPageIndex() override;
  float GetPageWidth() override { return w_; }
  float GetPageHeight() override { return h_; }
  IG_TextPage* GetTextPage(TQSharedPtr<TQJson>) override { return nullptr; }

 private:
  FakeDocument* doc_;
  float w_, h_;
  bool parsed_ = false;
};

struct Drawn {
  std::string source;  // file name of the source document
  int sourcePage;
  // Index at the moment of drawing. It is not adjusted if another page is inserted in front later.
  int targetPage;
  CCA_GRect slot;
};

class FakeDocument : public IG_Document {
 public:
  // The script arrives by value, so an open document keeps its own copy and is not affected when a
  // test edits the manager's file table.
  FakeDocument(std::string name, SourceScript script) : name_(std::move(name)), script_(std::move(script)) {
    ++Count().liveDocuments;
  }
  ~FakeDocument() override { --Count().liveDocuments; }

  const std::string& name() const { return name_; }
  const SourceScript& script() const { return script_; }

  int GetDocType() override { return script_.docType; }
  // The created document counts the pages inserted so far and a source counts its scripted pages.
  // Asking one for the other's number would give zero.
  int GetPageCount() override { return created_ ? static_cast<int>(targets_.size()) : static_cast<int>(script_.pages.size()); }
  IG_Page* OpenPage(int index) override {
    if (index < 0 || index >= GetPageCount()) return nullptr;
    // A new, unparsed page object on each call. The document keeps no pointer to it, so the caller
    // has to delete it.
    return new SourcePage(this, index);
  }
  IG_Search* CreateSearch(const TQSearchOption&, TQSharedPtr<TQJson>) override { return nullptr; }
  int CountAttachments() override { return 0; }
  bool GetAttachmentInfo(int, G_AttachmentInfo&) override { return false; }
  ICA_StreamReader* OpenAttachment(int) override { return nullptr; }
  int CountCustomTagTrees() override { return 0; }
  G_TreeNode* GetCustomTagTree(int) override { return nullptr; }
  COFD_Document* GetOfdDocument() override { return nullptr; }
  CCA_String GetMetaData(const CCA_String&) override { return CCA_String(); }
  bool GetMetaDatas(G_MetaDatas&) override { return false; }
  CCA_String GetTextByRect(const CCA_GRect&, int) override { return CCA_String(); }
  bool GetTextByRect(const CCA_GRect&, int, OFD_OfficalData&) override { return false; }

  // Writing side (the created document).
  void MarkCreated() { created_ = true; }
  // The returned page stays owned by targets_, in contrast to OpenPage, so the caller must not
  // delete it.
  IG_Page* GetPage(int index) override {
    if (index < 0 || index >= static_cast<int>(targets_.size())) return nullptr;
    return targets_[static_cast<size_t>(index)].get();
  }
  IG_Page* InsertPage(int index, float w, float h) override {
    // An index equal to the page count is accepted and appends. With two pages, 0, 1 and 2 work
    // and 3 gives null.
    if (index < 0 || index > static_cast<int>(targets_.size())) return nullptr;
    auto page = std::make_unique<TargetPage>(this, w, h);
    // Taken before the move below, which leaves the unique_ptr empty. The page object itself does
    // not move, so the pointer stays good when the vector grows.
    IG_Page* raw = page.get();
    targets_.insert(targets_.begin() + index, std::move(page));
    return raw;
  }
  bool ImportPage(IG_Page* sourcePage, IG_Page* targetPage, const CCA_GRect& slot, TQSharedPtr<TQJson> options) override {
    // Only a page from OpenPage passes this cast; null or a page of the new document becomes null
    // and is refused.
    auto* src = dynamic_cast<SourcePage*>(sourcePage);
    // Passing options is refused as well, so such a call shows up as a missing entry in drawn.
    if (!src || !targetPage || options) return false;
    // Drawing unparsed pages is counted but still succeeds. The counter goes up by one per call,
    // even when both pages are unparsed.
    if (!targetPage->IsParsed() || !src->IsParsed()) unparsedImports++;
    drawn.push_back({src->doc()->name(), src->GetPageIndex(), targetPage->GetPageIndex(), slot});
    return true;
  }
  bool UpdatePage(int pageIndex, int flags) override {
    // Page and flags share one number: page 3 with flags 0 is stored as 30. The two can be told
    // apart only while flags stays within 0 to 9.
    updates.push_back(pageIndex * 10 + flags);
    return true;
  }
  bool SetMetadata(const CCA_String& key, const CCA_String& value) override {
    metadata.emplace_back(key.str(), value.str());
    return true;
  }
  // Compares addresses, not sizes, so equal-sized pages stay distinct. A page that is not in this
  // document gives -1.
  int IndexOf(const IG_Page* page) const {
    for (size_t i = 0; i < targets_.size(); ++i)
      if (targets_[i].get() == page) return static_cast<int>(i);
    return -1;
  }

  std::vector<Drawn> drawn;
  std::vector<int> updates;
  std::vector<std::pair<std::string, std::string>> metadata;
  int unparsedImports = 0;

 private:
  std::string name_;
  SourceScript script_;
  bool created_ = false;
  std::vector<std::unique_ptr<TargetPage>> targets_;
};

inline bool SourcePage::IsValid() {
  for (int i : doc_->script().invalidPages)
    if (i == index_) return false;
  return true;
}
// The index is not checked here. OpenPage has already limited it to the scripted pages.
inline float SourcePage::GetPageWidth() { return doc_->script().pages[static_cast<size_t>(index_)].w; }
inline float SourcePage::GetPageHeight() { return doc_->script().pages[static_cast<size_t>(index_)].h; }
// Looked up on each call, so the answer follows the page when others are inserted before it.
inline int TargetPage::GetPageIndex() { return doc_->IndexOf(this); }

class FakeContext;

class FakeSign : public ITQApiSign {
 public:
  int GetSealCount(ITQApiContext* ctx, TQSharedPtr<TQJson> info) override;
  bool DecryptSeal(ITQApiContext* ctx, TQSharedPtr<TQJson> info) override;
};

class FakeDevManager : public ITQApiDevManager {
 public:
  explicit FakeDevManager(FakeContext* ctx) : ctx_(ctx) {}
  ITQApiDom* GetDomInterface() override { return nullptr; }
  ITQApiSign* GetSignInterface() override;

 private:
  // Points back to the context that holds this manager by value, so it cannot dangle while the
  // manager exists.
  FakeContext* ctx_;
  FakeSign sign_;
};

class FakeProgress : public ITQApiProgress {
 public:
  void Begin(const char* name, const char* text, int minimum, int maximum) override {
    // Joins the arguments for a single comparison: Begin("MergeInvoices", "Merge", 0, 100) is
    // stored as "MergeInvoices|Merge|0|100".
    begun = std::string(name) + "|" + text + "|" + std::to_string(minimum) + "|" + std::to_string(maximum);
  }
  void SetPos(int pos, const char* text, int reserved) override {
    positions.push_back(pos);
    // One wrong call is enough, and later correct calls do not clear the flag.
    if (std::string(text) != "Merge" || reserved != -1) badSetPos = true;
  }
  void End() override { ended = true; }
  bool IsCanceled() override {
    ++polls;
    // The answer stays true from the chosen poll onwards. With cancelAtPoll 3, polls 1 and 2
    // answer false, and poll 3 and all after it answer true.
    return cancelAtPoll > 0 && polls >= cancelAtPoll;
  }
  std::string begun;
  std::vector<int> positions;
  bool ended = false;
  bool badSetPos = false;
  int polls = 0;
  int cancelAtPoll = 0;  // 1-based poll that answers true; 0 never
};

class FakeContext : public ITQApiContext {
 public:
  FakeContext() : dev_(this) { ++Count().liveContexts; }
  ~FakeContext() override { --Count().liveContexts; }
  IG_Document* GetDocument() override { return doc.get(); }
  void SetError(TQErrorCode code, const char* message) override { errors.emplace_back(code, message); }
  void SetErrorInfo(TQErrorCode code, const char* message) override { infos.emplace_back(code, message); }
  ITQApiProgress* GetProgress() override { return &progress; }
  ITQApiDevManager* GetDevManager() override { return &dev_; }

  // The context owns its document, so deleting the context destroys the document too, without
  // touching closeCalls.
  std::unique_ptr<FakeDocument> doc;
  std::vector<std::pair<TQErrorCode, std::string>> errors, infos;
  FakeProgress progress;

 private:
  FakeDevManager dev_;
};

// Null for a foreign context type and also for a context with no open document; the sign service
// and the converter rely on this for both cases.
inline FakeDocument* DocOf(ITQApiContext* ctx) {
  auto* c = dynamic_cast<FakeContext*>(ctx);
  return c ? c->doc.get() : nullptr;
}
inline int FakeSign::GetSealCount(ITQApiContext* ctx, TQSharedPtr<TQJson> info) {
  FakeDocument* d = DocOf(ctx);
  // Seals are reported only for a call without an info object; with one, the count is 0.
  return d && !info ? d->script().sealCount : 0;
}
inline bool FakeSign::DecryptSeal(ITQApiContext* ctx, TQSharedPtr<TQJson> info) {
  // Counted before any check, so failed decryptions are included.
  ++Count().decryptCalls;
  FakeDocument* d = DocOf(ctx);
  return d && !info && d->script().decryptOk;
}
inline ITQApiSign* FakeDevManager::GetSignInterface() {
  FakeDocument* d = ctx_->doc.get();
  // The condition groups as (d && noSign), so a context without a document still gets the service.
  return d && d->script().noSign ? nullptr : &sign_;
}

class FakeManager : public ITQApiDocumentManager {
 public:
  std::map<std::string, SourceScript> files;
  bool failCreate = false;
  std::string createdTarget;

  IG_Document* CreateDocument(ITQApiContext* ctx, const char* target, TQSharedPtr<TQJson>) override {
    auto* c = dynamic_cast<FakeContext*>(ctx);
    // A refused creation returns before createdTarget is written and leaves the context's document
    // alone.
    if (failCreate || !c) return nullptr;
    createdTarget = target ? target : "";
    // The name marks the new document for CloseDocument, so no source script may use it. Assigning
    // here also destroys a document the context held before.
    c->doc = std::make_unique<FakeDocument>("<merged>", SourceScript{});
    c->doc->MarkCreated();
    return c->doc.get();
  }
  IG_Document* OpenDocument(ITQApiContext* ctx, const CCA_WString& path, TQSharedPtr<TQJson> options) override {
    auto* c = dynamic_cast<FakeContext*>(ctx);
    std::string name = Utf16ToUtf8(path.str());
    auto it = files.find(name);
    if (!c || options || it == files.end()) return nullptr;
    // The new document replaces whatever the context had open, so sources that must be open
    // together need a context each.
    c->doc = std::make_unique<FakeDocument>(name, it->second);
    return c->doc.get();
  }
  IG_Document* OpenDocumentFromStream(ITQApiContext* ctx, ICA_StreamReader* reader, int, TQSharedPtr<TQJson>) override {
    auto* c = dynamic_cast<FakeContext*>(ctx);
    if (!c || !reader) return nullptr;
    // The stream's whole content is taken as a script name, which is what FakeConverter writes.
    // Bytes spelling "converted" open files["converted"].
    std::string name(reader->GetSize(), '\0');
    if (!name.empty() && !reader->ReadBlock(name.data(), 0, name.size())) return nullptr;
    auto it = files.find(name);
    if (it == files.end()) return nullptr;
    c->doc = std::make_unique<FakeDocument>(name, it->second);
    return c->doc.get();
  }
  // The merge never saves: saving is the caller's step after a merge that gave a document.
  bool SaveDocument(ITQApiContext*) override {
    ++Count().saveCalls;
    return true;
  }
  bool CloseDocument(ITQApiContext* ctx) override {
    // Attempts are counted, including those that find nothing to close and return false.
    ++Count().closeCalls;
    auto* c = dynamic_cast<FakeContext*>(ctx);
    if (!c || !c->doc) return false;
    // The name has to be read before reset destroys the document.
    if (c->doc->name() == "<merged>") Count().createdClosed = true;
    c->doc.reset();
    return true;
  }
};

class FakeConverter : public ITQApiConverter {
 public:
  explicit FakeConverter(FakeManager* m) : m_(m) {}
  bool Convert(ITQApiContext* ctx, const CCA_WString& path, ICA_StreamWriter* writer, TQSharedPtr<TQJson>) override {
    auto it = m_->files.find(Utf16ToUtf8(path.str()));
    // Conversion needs the source already open in the context, besides a known path and a
    // non-empty result name.
    if (!DocOf(ctx) || it == m_->files.end() || it->second.convertsTo.empty()) return false;
    const std::string& out = it->second.convertsTo;
    return writer->WriteBlock(out.data(), out.size());
  }

 private:
  FakeManager* m_;
};

class FakeLogger : public ITQLogger {
 public:
  void Log(int level, const char* fmt, va_list args) override {
    char buf[512];
    // vsnprintf cuts a longer message to 511 characters plus the terminator.
    vsnprintf(buf, sizeof buf, fmt, args);
    lines.emplace_back(level, buf);
  }
  std::vector<std::pair<int, std::string>> lines;
};

class FakeHost : public ITQApi_Dev {
 public:
  FakeManager manager;
  FakeConverter converter{&manager};
  bool hasConverter = true;
  FakeLogger logger;

  ITQLogger* GetLogger() override { return &logger; }
  ITQApiDocumentManager* GetDocumentManager() override { return &manager; }
  ITQApiContext* CreateContext(int) override { return new FakeContext(); }
  void ReleaseContext(ITQApiContext** ctx) override {
    if (!ctx) return;
    // Deleting also destroys the document still held by the context. Clearing the caller's pointer
    // makes a second release harmless.
    delete *ctx;
    *ctx = nullptr;
  }
  ITQApiConverter* GetConverter(int from, int to) override {
    return hasConverter && from == 3 && to == 2 ? &converter : nullptr;
  }
  TQErrorCode RegisterInterface(ITQApiPlugin*, ITQApi_DevInterface*) override { return TQ_OK; }
  void UnregisterInterface(ITQApiPlugin*, ITQApi_DevInterface*) override {}
};

}  // namespace fakemerge
