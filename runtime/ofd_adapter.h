// The host's documents over the OFD engine: IG_Document, IG_Page, IG_TextPage and friends for
// documents read with ofd::Document, and the document manager that opens them into contexts.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/tq_host.h"
#include "ofd/document.h"

namespace ofdhost {

// A document the manager can save (documents made by CreateDocument): SaveDocument writes it.
class SavingDocument {
 public:
  virtual ~SavingDocument() = default;
  // Writes the package to its target; false (with the reason in *error) when it cannot.
  virtual bool Save(std::string* error) = 0;
};

class OfdDocument;
struct SealSet;

// A host document whose pages' text is the OFD engine's page-text model (ofd::PageText): text
// pages, search and region reads are written once over it, for the OFD engine and for the PDF
// module, which fills the same model.
class TextDocument : public IG_Document {
 public:
  // The page text of index, or null when there is no such page or it cannot be read.
  virtual const ofd::PageText* Text(int index) = 0;
  // For each of the page's text blocks (merged or not), the first block with the same host
  // rectangle, usually itself. Built once per page and kind: every text page object of the
  // page (a new one for each page object callers open) shares it. index must be a readable page.
  const std::vector<std::size_t>& FirstSameRect(int index, bool merge);

  IG_Search* CreateSearch(const TQSearchOption& option, TQSharedPtr<TQJson> options) override;
  CCA_String GetTextByRect(const CCA_GRect& rect, int pageIndex) override;
  bool GetTextByRect(const CCA_GRect& rect, int pageIndex, OFD_OfficalData& out) override;

 private:
  std::map<std::pair<int, bool>, std::vector<std::size_t>> firstSameRect_;
};

// The text page of page index of doc (merge: {"IsMerge": true}).
std::unique_ptr<IG_TextPage> MakeTextPage(TextDocument* doc, int index,
                                          bool merge);  // seal pictures decoded by DecryptSeals (merge_seals.cpp)

class OfdPage : public IG_Page {
 public:
  OfdPage(OfdDocument* doc, int index) : doc_(doc), index_(index) {}
  bool IsValid() override;
  bool IsParsed() override { return parsed_; }
  bool Parse() override;
  int GetPageIndex() override { return index_; }
  float GetPageWidth() override;
  float GetPageHeight() override;
  IG_TextPage* GetTextPage(TQSharedPtr<TQJson> options) override;

  OfdDocument* Document() const { return doc_; }

 private:
  OfdDocument* doc_;
  int index_;
  bool parsed_ = false;
  std::unique_ptr<IG_TextPage> textPage_;
  std::unique_ptr<IG_TextPage> mergedTextPage_;
};

class OfdDocument : public TextDocument {
 public:
  explicit OfdDocument(std::unique_ptr<ofd::Document> doc);
  ~OfdDocument() override;

  int GetDocType() override { return TQ_DOC_OFD; }
  int GetPageCount() override { return static_cast<int>(doc_->PageCount()); }
  IG_Page* OpenPage(int index) override;
  int CountAttachments() override;
  bool GetAttachmentInfo(int index, G_AttachmentInfo& info) override;
  ICA_StreamReader* OpenAttachment(int index) override;
  int CountCustomTagTrees() override;
  G_TreeNode* GetCustomTagTree(int index) override;
  COFD_Document* GetOfdDocument() override;
  CCA_String GetMetaData(const CCA_String& name) override;
  bool GetMetaDatas(G_MetaDatas& out) override;

  ofd::Document& Engine() { return *doc_; }
  // The seal pictures DecryptSeal made part of this document's pages; drawn with them when a
  // page is imported into another document.
  std::shared_ptr<SealSet> seals;
  // The file it was opened from ("" when opened from a stream), for messages about it.
  std::string name;
  // The page text of index, or null when there is no such page.
  const ofd::PageText* Text(int index) override;

 private:
  struct Tags;
  struct TreeSet;
  std::unique_ptr<ofd::Document> doc_;
  std::unique_ptr<Tags> tags_;
  std::unique_ptr<TreeSet> trees_;
};

// The engine document behind a host document of this engine; null for others.
ofd::Document* EngineOf(IG_Document* doc);

inline ofd::Rect ToRect(const CCA_GRect& r) { return ofd::Rect{r.left, r.top, r.right, r.bottom}; }
inline CCA_GRect ToGRect(const ofd::Rect& r) {
  return CCA_GRect(static_cast<float>(r.l), static_cast<float>(r.t), static_cast<float>(r.r), static_cast<float>(r.b));
}

// Maps an engine error to a host code and a message for the user.
TQErrorCode HostCode(const ofd::Error& e);

// The writing side (merge_writer.cpp): a new empty document, written to target by SaveDocument.
// Warnings and errors of drawing pages into it (a missing font, a bound of the budget) are
// reported on ctx.
std::unique_ptr<IG_Document> CreateWriterDocument(const char* target, TQSharedPtr<TQJson> options, std::string* error,
                                                  TQContext* ctx);
// The signature service of a context: GetSealCount counts the signatures of the context's
// document; DecryptSeal calls DecryptSeals.
std::unique_ptr<ITQApiSign> MakeSignService(TQContext* ctx);
// Supplied by the seal decoder: reads every signature's seal picture and makes it part of the
// page it stamps; false when a signature's value cannot be read.
bool DecryptSeals(OfdDocument& doc, std::string* error);

}  // namespace ofdhost
