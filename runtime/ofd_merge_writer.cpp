// The host's documents made by CreateDocument, over ofd::writer::NewDocument: pages inserted,
// got and drawn into, metadata, and saving on CloseDocument. Documents of this kind are
// written to their target when the document manager closes them (SavingDocument::Save).
#include <map>
#include <mutex>

#include "runtime/ofd_adapter.h"
#include "runtime/ofd_merge_seals.h"
#include "ofd/writer/writer.h"

namespace ofdhost {

namespace {

// Keeps a new OFD document in memory while callers insert pages and draw pages of opened documents
// into them, then writes it when Save is called. WriterDocument owns the engine's document and
// wraps its pages as WriterPage objects; GetPage and InsertPage share one wrapper per page, while
// OpenPage makes a fresh one on each call. ImportPage joins the two sides, taking an OfdPage as
// source and one of these wrappers as target, and reports the drawing's errors and font warnings
// on the context given at creation, if there is one.
class WriterDocument;

class WriterPage : public IG_Page {
 public:
  WriterPage(WriterDocument* doc, ofd::writer::NewPage* page) : doc_(doc), page_(page) {}
  bool IsValid() override { return page_ != nullptr; }
  bool IsParsed() override { return true; }  // a new page is held in memory as it is built
  bool Parse() override { return true; }
  // Looked up on each call and not stored, because inserting a page ahead of this one moves its
  // index.
  int GetPageIndex() override;
  float GetPageWidth() override { return static_cast<float>(page_->Width()); }
  float GetPageHeight() override { return static_cast<float>(page_->Height()); }
  IG_TextPage* GetTextPage(TQSharedPtr<TQJson>) override { return nullptr; }
  ofd::writer::NewPage* Page() const { return page_; }
  WriterDocument* Document() const { return doc_; }

 private:
  WriterDocument* doc_;
  ofd::writer::NewPage* page_;
};

class WriterDocument : public IG_Document, public SavingDocument {
 public:
  WriterDocument(std::string target, TQContext* ctx) : doc_(std::move(target)), ctx_(ctx) {}

  ofd::writer::NewDocument& Writer() { return doc_; }

  int GetDocType() override { return TQ_DOC_OFD; }
  int GetPageCount() override { return doc_.PageCount(); }
  IG_Page* OpenPage(int index) override {
    ofd::writer::NewPage* p = doc_.GetPage(index);
    // Unlike the wrappers in pages_, this one is not kept by the document, so releasing it falls
    // to the caller, and it must not be used after the document is gone.
    return p ? new WriterPage(this, p) : nullptr;
  }
  IG_Search* CreateSearch(const TQSearchOption&, TQSharedPtr<TQJson>) override { return nullptr; }
  int CountAttachments() override { return 0; }
  bool GetAttachmentInfo(int, G_AttachmentInfo&) override { return false; }
  ICA_StreamReader* OpenAttachment(int) override { return nullptr; }
  int CountCustomTagTrees() override { return 0; }
  G_TreeNode* GetCustomTagTree(int) override { return nullptr; }
  COFD_Document* GetOfdDocument() override { return nullptr; }
  CCA_String GetMetaData(const CCA_String& name) override {
    const std::string* v = doc_.Metadata(name.str());
    return v ? CCA_String(v->c_str()) : CCA_String();
  }
  bool GetMetaDatas(G_MetaDatas& out) override {
    for (const char* key : {"Creator", "CreatorVersion"})
      if (const std::string* v = doc_.Metadata(key)) out.Set(key, v->c_str());
    return true;
  }
  CCA_String GetTextByRect(const CCA_GRect&, int) override { return CCA_String(); }
  bool GetTextByRect(const CCA_GRect&, int, OFD_OfficalData&) override { return false; }

  IG_Page* GetPage(int index) override { return Wrap(doc_.GetPage(index)); }
  IG_Page* InsertPage(int index, float width, float height) override {
    return Wrap(doc_.InsertPage(index, width, height));
  }
  bool ImportPage(IG_Page* sourcePage, IG_Page* targetPage, const CCA_GRect& slot, TQSharedPtr<TQJson>) override {
    auto* source = dynamic_cast<OfdPage*>(sourcePage);
    auto* target = dynamic_cast<WriterPage*>(targetPage);
    // The target must belong to this document, since its page is handed to this document's own
    // engine. A WriterPage as source fails the cast to OfdPage, so pages of new documents cannot
    // be imported.
    if (!source || !target || target->Document() != this || !source->Document()) return false;
    ofd::Document& engine = source->Document()->Engine();
    // The seal pointer is null unless DecryptSeals has succeeded on the source, so stamps can be
    // drawn only if that came first.
    ofd::writer::SourcePage from{&engine, static_cast<std::size_t>(source->GetPageIndex()),
                                 SealsOf(*source->Document())};
    std::string error;
    ofd::writer::ImportStats stats;
    const bool done = doc_.ImportPage(from, target->Page(), ToRect(slot), &error, &stats);
    if (ctx_) {
      const std::string& name = source->Document()->name;
      // The index counts from 0 and the message from 1: index 0 of a.ofd reads as a.ofd: page 1.
      // An OFD document opened from a stream has no name and gets the general wording.
      const std::string where = (name.empty() ? std::string("a source document") : name) + ": page " +
                                std::to_string(source->GetPageIndex() + 1);
      if (!done) {
        ctx_->SetError(stats.pastBound ? TQ_ERR_LIMIT : TQ_ERR_FORMAT,
                       (where + " not merged: " + error).c_str());
      } else if (stats.defaultFont) {
        ctx_->SetErrorInfo(TQ_OK, (where + ": " + std::to_string(stats.defaultFont) +
                                   " text objects name a font the document does not hold; drawn with the default font " +
                                   ofd::writer::kDefaultFontName)
                                      .c_str());
      }
    }
    return done;
  }
  // Pages are written as a whole when the document is saved; an updated page needs nothing more.
  bool UpdatePage(int pageIndex, int) override { return doc_.GetPage(pageIndex) != nullptr; }
  bool SetMetadata(const CCA_String& key, const CCA_String& value) override {
    if (key.str().empty()) return false;
    doc_.SetMetadata(key.str(), value.str());
    return true;
  }

  // Called by the document manager's SaveDocument: the package is written to its target.
  bool Save(std::string* error) override { return doc_.Save(error); }

 private:
  IG_Page* Wrap(ofd::writer::NewPage* page) {
    if (!page) return nullptr;
    // The lookup makes an empty slot for a page met for the first time and the next line fills it,
    // so the null check has to come first to keep a null key out of the map. Later calls return
    // the same wrapper.
    std::unique_ptr<WriterPage>& slot = pages_[page];
    if (!slot) slot = std::make_unique<WriterPage>(this, page);
    return slot.get();
  }

  ofd::writer::NewDocument doc_;
  TQContext* ctx_;  // where drawing reports its warnings and errors; may be null
  // Declared after doc_, so the wrappers are destroyed before the document whose pages they point
  // to.
  std::map<ofd::writer::NewPage*, std::unique_ptr<WriterPage>> pages_;
};

int WriterPage::GetPageIndex() { return doc_->Writer().IndexOf(page_); }

}  // namespace

std::unique_ptr<IG_Document> CreateWriterDocument(const char* target, TQSharedPtr<TQJson>, std::string* error,
                                                  TQContext* ctx) {
  if (!target || !*target) {
    if (error) *error = "no target path for the new document";
    return nullptr;
  }
  // The constructor takes the path as a string of its own, so target need not outlive the call.
  return std::make_unique<WriterDocument>(target, ctx);
}

}  // namespace ofdhost
