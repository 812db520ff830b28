// A scripted host document for the structured sources: attachments, custom tag trees,
// metadata and pages whose kind the test decides. Pages have an empty text page; the
// invoice object under test reports the scripted page kind from CheckInvoice(ctx, page).
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/tq_host.h"
#include "invoice/ofd_invoice.h"

namespace sources {

// ---- Custom tag trees --------------------------------------------------------------------

// A tree node as the host gives it: a name, its own text, sub-nodes in order. Its own JSON is
// {"Value": text}, one object per node that the host keeps (the same object every call).
class TreeNode : public G_TreeNode {
 public:
  TreeNode(std::string name, std::string value = std::string()) : name_(std::move(name)), value_(std::move(value)) {}
  TreeNode* Add(std::string name, std::string value = std::string()) {
    children_.push_back(std::make_unique<TreeNode>(std::move(name), std::move(value)));
    return children_.back().get();
  }
  int SubNodeCount() const override { return static_cast<int>(children_.size()); }
  G_TreeNode* SubNode(int index) const override {
    if (index < 0 || index >= SubNodeCount()) return nullptr;
    return children_[static_cast<size_t>(index)].get();
  }
  CCA_String GetName() const override { return CCA_String(name_); }
  TQSharedPtr<TQJson> GetNodeJson() const override {
    if (!json_) {
      json_ = TQJson::NewObject();
      json_->SetString("Value", CCA_String(value_));
    }
    return json_;
  }

 private:
  std::string name_, value_;
  std::vector<std::unique_ptr<TreeNode>> children_;
  mutable TQSharedPtr<TQJson> json_;
};

// ---- Pages -------------------------------------------------------------------------------

class EmptyTextPage : public IG_TextPage {
 public:
  bool LoadText(const TQTextLoadOption* option) override {
    ++loadCalls;
    if (option) options.push_back(*option);
    loaded = true;
    return true;
  }
  void SetTextMode(int mode) override { textMode = mode; }
  bool IsTextLoaded() const override { return loaded; }
  void GetTextRects(std::vector<CCA_GRect>&) override {}
  int GetRectText(const CCA_GRect&, char16_t** buffer) override {
    if (buffer) *buffer = nullptr;
    return 0;
  }
  void GetTextObjectsInRect(const CCA_GRect&, std::vector<IG_TextObject*>&) override {}

  int loadCalls = 0;
  std::vector<TQTextLoadOption> options;  // the option blocks given, null ones left out
  int textMode = 0;
  bool loaded = false;
};

struct PageData {
  int kind = 1;  // the page class CheckInvoice reports: 0 none, 1 invoice, 2 goods list, ...
  bool parsed = false;
  int parseCalls = 0;
  int textPageCalls = 0;
  std::vector<std::string> textPageOptions;  // JSON text of the options of every GetTextPage
  EmptyTextPage textPage;

  // GetTextPage calls with {"IsMerge": "true"}, the options of the goods-list reading.
  int StringMergeReads() const {
    return static_cast<int>(std::count(textPageOptions.begin(), textPageOptions.end(), R"({"IsMerge":"true"})"));
  }
};

class Page : public IG_Page {
 public:
  Page(PageData* data, int index, int* live) : data_(data), index_(index), live_(live) { ++*live_; }
  ~Page() override { --*live_; }
  bool IsValid() override { return true; }
  bool IsParsed() override { return data_->parsed; }
  bool Parse() override {
    ++data_->parseCalls;
    data_->parsed = true;
    return true;
  }
  int GetPageIndex() override { return index_; }
  float GetPageWidth() override { return 210; }
  float GetPageHeight() override { return 140; }
  IG_TextPage* GetTextPage(TQSharedPtr<TQJson> options) override {
    ++data_->textPageCalls;
    data_->textPageOptions.push_back(TQJsonFactory::BuildJsonString(options).str());
    return &data_->textPage;
  }

 private:
  PageData* data_;
  int index_;
  int* live_;
};

class FakeSearch : public IG_Search {
 public:
  explicit FakeSearch(int* live) : live_(live) { ++*live_; }
  ~FakeSearch() override { --*live_; }
  int Search(const CCA_WString&, int, int, int) override { return 0; }
  const std::vector<G_SearchResult>& GetResults() const override { return results_; }

 private:
  int* live_;
  std::vector<G_SearchResult> results_;
};

// ---- The document ------------------------------------------------------------------------

struct Attachment {
  std::string name;
  std::string data;
  bool opens = true;  // false: OpenAttachment gives null
};

class Document : public IG_Document {
 public:
  int docType = TQ_DOC_OFD;
  std::vector<std::unique_ptr<PageData>> pages;
  std::vector<Attachment> attachments;
  std::vector<TreeNode*> trees;  // not owned
  G_MetaDatas metadata;

  // What the caller did.
  std::map<int, int> opened;  // attachment index -> OpenAttachment calls
  int attachmentInfoCalls = 0;
  int treeCountCalls = 0;
  int treeCalls = 0;
  int createSearchCalls = 0;
  std::string lastSearchOptions;
  TQSearchOption lastSearchOption;
  int liveSearches = 0;
  int livePages = 0;

  PageData& AddPage(int kind) {
    pages.push_back(std::make_unique<PageData>());
    pages.back()->kind = kind;
    return *pages.back();
  }

  int GetDocType() override { return docType; }
  int GetPageCount() override { return static_cast<int>(pages.size()); }
  IG_Page* OpenPage(int index) override {
    if (index < 0 || index >= GetPageCount()) return nullptr;
    return new Page(pages[static_cast<size_t>(index)].get(), index, &livePages);
  }
  IG_Search* CreateSearch(const TQSearchOption& option, TQSharedPtr<TQJson> options) override {
    ++createSearchCalls;
    lastSearchOption = option;
    lastSearchOptions = TQJsonFactory::BuildJsonString(options).str();
    return new FakeSearch(&liveSearches);
  }
  int CountAttachments() override { return static_cast<int>(attachments.size()); }
  bool GetAttachmentInfo(int index, G_AttachmentInfo& info) override {
    ++attachmentInfoCalls;
    if (index < 0 || index >= CountAttachments()) return false;
    info.name = CCA_String(attachments[static_cast<size_t>(index)].name);
    info.format = "xml";
    return true;
  }
  ICA_StreamReader* OpenAttachment(int index) override {
    ++opened[index];
    if (index < 0 || index >= CountAttachments()) return nullptr;
    const Attachment& a = attachments[static_cast<size_t>(index)];
    if (!a.opens) return nullptr;
    return ICA_StreamReader::CreateMemoryStreamReader(a.data.data(), a.data.size(), 1);
  }
  int CountCustomTagTrees() override {
    ++treeCountCalls;
    return static_cast<int>(trees.size());
  }
  G_TreeNode* GetCustomTagTree(int index) override {
    ++treeCalls;
    if (index < 0 || index >= static_cast<int>(trees.size())) return nullptr;
    return trees[static_cast<size_t>(index)];
  }
  COFD_Document* GetOfdDocument() override { return nullptr; }
  CCA_String GetMetaData(const CCA_String& name) override {
    const CCA_String* v = metadata.Lookup(name);
    return v ? *v : CCA_String();
  }
  bool GetMetaDatas(G_MetaDatas& out) override {
    out = metadata;
    return true;
  }
  CCA_String GetTextByRect(const CCA_GRect&, int) override { return CCA_String(); }
  bool GetTextByRect(const CCA_GRect&, int, OFD_OfficalData&) override { return false; }
};

// ---- Progress ----------------------------------------------------------------------------

// Records every call as text: "Begin name text min max", "SetPos pos text", "End".
class RecordingProgress : public ITQApiProgress {
 public:
  void Begin(const char* name, const char* text, int minimum, int maximum) override {
    events.push_back("Begin " + std::string(name ? name : "") + " " + (text ? text : "") + " " +
                     std::to_string(minimum) + " " + std::to_string(maximum));
  }
  void SetPos(int pos, const char* text, int) override {
    events.push_back("SetPos " + std::to_string(pos) + " " + (text ? text : ""));
  }
  void End() override { events.push_back("End"); }
  bool IsCanceled() override { return canceled; }

  bool canceled = false;
  std::vector<std::string> events;
};

// ---- The invoice object ------------------------------------------------------------------

// The real OFDInvoice with the page classification of the scripted document: CheckInvoice
// (ctx, page) reports the kind the test gave the page.
class ScriptedInvoice : public OFDInvoice {
 public:
  explicit ScriptedInvoice(Document* document) : OFDInvoice(TQ_DOC_OFD), document_(document) {}
  using OFDInvoice::CheckInvoice;
  int CheckInvoice(ITQApiContext*, IG_Page* page) override {
    ++checkCalls;
    if (!page) return 0;
    return document_->pages[static_cast<size_t>(page->GetPageIndex())]->kind;
  }
  int checkCalls = 0;

 private:
  Document* document_;
};

}  // namespace sources
