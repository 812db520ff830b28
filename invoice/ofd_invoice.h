// OFDInvoice: the invoice interface object registered with the host, once for document type
// 2 and once for type 3. Operations are virtual; the internal functions are member functions
// grouped by the subsystem that implements them (each group lives in its own folder).
#pragma once

#include <map>
#include <mutex>

#include "host/tq_api.h"
#include "template/template_types.h"
#include "textpage/text_item.h"

struct PageFrame;
struct PageRuns;

class OFDInvoice : public ITQApiInvoice_Dev {
 public:
  explicit OFDInvoice(TQDocType docType);
  ~OFDInvoice() override;

  // ---- Interface operations, in table order ------------------------------------------
  void EnableAllOperations() override;
  bool IsInvoice(ITQApiContext* ctx) override;
  TQSharedPtr<TQJson> GetInvoiceData(ITQApiContext* ctx, TQSharedPtr<TQJson> parameters) override;
  bool GetInvoiceInfoFromDom(ITQApiContext* ctx, IG_Document* domDocument, G_InvoiceInfoData* record) override;
  bool GetInvoiceInfo(ITQApiContext* ctx, G_InvoiceInfoData* record) override;
  CCA_String GetInvoiceXmlFromDom(ITQApiContext* ctx, IG_Document* domDocument) override;
  CCA_String GetInvoiceXml(ITQApiContext* ctx) override;
  ExcelReport* CreateExcelReport(ITQApiContext* ctx, const char* templateSpec, const char* outputPath) override;
  bool ReservedOperation(ITQApiContext* ctx, void* reserved) override;
  bool WriteExcelReportJson(ITQApiContext* ctx, ExcelReport* report, TQSharedPtr<TQJson> invoices) override;
  bool WriteExcelReportInvoice(ITQApiContext* ctx, ExcelReport* report, const G_InvoiceInfoData* invoice,
                               TQSharedPtr<TQJson> options) override;
  bool CloseExcelReport(ITQApiContext* ctx, ExcelReport* report) override;
  IG_Document* MergeInvoices(ITQApiContext* ctx, const CCA_ArrayTemplate<CCA_WString>& files, const char* target,
                             TQSharedPtr<TQJson> options) override;
  TQSharedPtr<TQJson> InvoiceInfoToJson(ITQApiContext* ctx, G_InvoiceInfoData record,
                                        TQSharedPtr<TQJson> options) override;
  int CheckInvoice(ITQApiContext* ctx, IG_Page* page) override;
  bool GetInvoiceMetaData(ITQApiContext* ctx, G_InvoiceInfoData* record) override;
  InvoiceTypeInfo GetInvoiceType(ITQApiContext* ctx, int pageIndex, TQSharedPtr<const TQJson> options) override;

  CCA_String TypeName(int mainType) const;

  // Read-only views of the catalogue, for callers that inspect the loaded state.
  int TemplateCount() const { return templates.GetSize(); }
  int SignatureCount() const { return signatures.GetSize(); }
  int KeyMapSize() const { return static_cast<int>(keyMap.size()); }

  // ---- Structured sources (invoice/structured_sources.cpp, invoice/metadata_source.cpp) -
  bool GetStructuredInvoiceData(ITQApiContext* ctx, G_InvoiceInfoData* record);
  TQSharedPtr<TQJson> GetCustomTagInvoiceJson(ITQApiContext* ctx, IG_Document* document);
  void CustomTagTreeToJson(G_TreeNode* node, TQSharedPtr<TQJson> parent);
  // False when a cancellation cut the reading of the goods-list page short.
  bool StampAttachmentGoods(IG_Document* document, G_InvoiceInfoData* record, ITQApiContext* ctx);
  bool MetaDataToInvoice(IG_Document* document, G_InvoiceInfoData* record);
  // The invoice a document other than OFD stores as metadata (a PDF's XMP invoice XML), into
  // record, when it is complete and the document's invoice page cannot be read by its labels.
  bool GetMetadataInvoiceRecord(ITQApiContext* ctx, IG_Document* document, G_InvoiceInfoData* record);
  // A railway e-ticket ("电子发票（铁路电子客票）") from its XBRL attachment ("rai_issuer_*"),
  // into record (the ticket's values, the record's own where the ticket has none); false when
  // the document has none that identifies the ticket.
  bool GetRailwayTicketData(IG_Document* document, G_InvoiceInfoData* record);
  // The first invoice of the call's document as GetInvoiceData reads it, into record: for
  // documents whose invoices the page-text source cannot read (fully digital invoices, the
  // template kinds). False when no invoice is found.
  bool FirstInvoiceFromPages(ITQApiContext* ctx, G_InvoiceInfoData* record);
  // Every empty field of record (text, zero amount, no goods lines) takes other's value.
  static void FillEmptyFields(G_InvoiceInfoData* record, const G_InvoiceInfoData& other);

  // ---- Page-text engine (textpage/) ---------------------------------------------------
  void GetPageTextItems(IG_TextPage* textPage, TextItemList& items);
  void GetRectTextItems(IG_TextPage* textPage, CCA_GRect region, TextItemList& items);
  void GetColumnTextItems(IG_TextPage* textPage, const CCA_GRect& column, TextItemList& cells);
  void NormalizeTextItems(TextItemList& items);
  void MergeTextRectValue(TextItemList& items, CCA_String& value);
  int FindTextItemRect(const TextItemList& items, const CCA_String& text, CCA_GRect& found);
  void GetInvoiceStickyValue(const TextItemList& items, const CCA_String& key, CCA_String& value, float xLimit);
  void MergeSameFontText(TextItemList& items, const CCA_String& keyword, CCA_String& out);
  int SearchInvoiceStrGRect(InvoicePageContext& context, const CCA_String& text, CCA_GRect& found,
                            const CCA_GRect& region);
  int TextFromFirstDigit(const char* text, CCA_String& out);
  int TextAfterLastBytePair(const char* text, CCA_String& out, char a, char b);
  bool StepInvoiceProgress(InvoicePageContext& context);

  int CheckInvoice(IG_TextPage* textPage, TextItemList& pageItems, IG_Document* document, bool& embedded);
  int CheckInvoiceByDigits(IG_TextPage* textPage);
  // The header step of GetBasicInvoiceData (machine number, code, number and date, appended to
  // the record). GetBasicInvoiceData with headerRead set goes on after it.
  void GetBasicInvoiceHeader(InvoicePageContext& context, G_InvoiceInfoData* record);
  void GetBasicInvoiceData(InvoicePageContext& context, const TextItemList& pageItems, G_InvoiceInfoData* record,
                           bool headerRead = false);
  // The progress steps GetBasicInvoiceData takes after its header, and those of
  // GetExtraInvoiceData, taken without reading anything: the same check points in the same
  // order, ending where a cancellation ends the reading.
  void StepBasicInvoiceProgress(InvoicePageContext& context);
  void StepExtraInvoiceProgress(InvoicePageContext& context);
  void GetInvoiceTitle(IG_Document* document, G_InvoiceInfoData* record);
  // The title of an invoice page; with document given, the page items and the title are
  // remembered within an operation call on document.
  void GetInvoiceTitleFromPage(IG_Page* page, G_InvoiceInfoData* record, IG_Document* document = nullptr);
  void GetExtraInvoiceData(InvoicePageContext& context, TextItemList& columns, G_InvoiceInfoData* record);
  void GetGoodsInfosFromColumns(IG_TextPage* textPage, TextItemList& columns, G_InvoiceInfoData* record, int pageType);
  void GetBasicEmbedFontsInvoiceData(IG_TextPage* textPage, const TextItemList& pageItems, G_InvoiceInfoData* record);
  float GetEmbedFontsValueLeft(IG_TextPage* textPage);
  bool GetInvoiceDataFromTextPage(ITQApiContext* callContext, IG_Document* document, G_InvoiceInfoData* record);
  void GetInvoiceInfoData(InvoicePageContext& pageContext, const TextItemList& pageItems, G_InvoiceInfoData* record,
                          bool embedded);

  // GetPageTextItems of textPage, the text page of page pageIndex of document read with
  // (merged) or without merging. Within an operation call (billtally::ReadingScope) the items
  // are read once per page and text page kind and the result refers to them; otherwise own
  // receives them.
  const TextItemList& PageTextItems(IG_TextPage* textPage, IG_Document* document, int pageIndex, bool merged,
                                    TextItemList& own);
  // The same items classified by CheckInvoice(textPage, items, document, embedded): returns
  // the class and the items as the classifier left them in items. Within an operation call a
  // page is classified once per text page kind and preset flag; a later request writes the
  // classifier's log lines again. Within an operation call, a page that is no invoice as
  // printed but one when seen at the form's width (a form stretched across a wider page,
  // textpage/wide_page.h) is classified so, and textPage is replaced by that view, which the
  // page's reading then goes through; the view lives as long as the call's memory of the page.
  int ClassifyPageText(IG_TextPage*& textPage, IG_Document* document, int pageIndex, bool merged, bool& embedded,
                       const TextItemList*& items, TextItemList& own);
  // GetRectTextItems of a region of page pageIndex into an empty list; within an operation
  // call each region of a page is read once (a list that holds items is read into directly).
  void ReadRegionItems(IG_TextPage* textPage, IG_Document* document, int pageIndex, const CCA_GRect& region,
                       TextItemList& items);

  // ---- Templates (template/) ------------------------------------------------------------
  bool InitTemplate();
  void InitTemplateKeyMap();
  CCA_String GetJsonKey(CCA_String keyName);
  InvoiceTypeInfo GetTemplateInvoiceType(const TQApiCtxConditionGetData& getData, IG_Page* page);
  bool MatchTypeSignature(const TypeSignature& signature, int pageIndex, const TQApiCtxConditionGetData& getData);
  bool AnalysisTemplateJson(TQSharedPtr<TQJson> entry);
  void ReadTemplateData(TQSharedPtr<TQJson> entry, InvoiceTemplate* invoiceTemplate, const InvoiceTypeInfo& typeInfo,
                        std::vector<CCA_String> labels);
  void GetPageSelection(CCA_ArrayTemplate<int>& selection, int pageCount, TQSharedPtr<TQJson> parameters);
  void GetPageInvoiceData(ITQApiContext* callContext, IG_Page* page, const TQApiCtxConditionGetData& getData,
                          InvoiceRunState& state, TQSharedPtr<TQJson> results, TQSharedPtr<TQJson>& current);
  void GetStandardData(IG_Page* page, TQSharedPtr<TQJson> results, const TQApiCtxConditionGetData& getData,
                       InvoiceRunState& state);
  // Whether the page after the current one (state.nextPageIndex) is a goods-list page, on which
  // the standard invoice being assembled continues.
  bool NextPageContinuesInvoice(InvoiceRunState& state);
  // Appends the pending Conventional-family invoice (current, on state.pages) to results, as it
  // stands, under its own kind's name; false when none is pending. The caller starts the next
  // object and page list.
  bool EmitPendingInvoice(InvoiceRunState& state, TQSharedPtr<TQJson> results, TQSharedPtr<TQJson>& current);
  // Appends the standard invoice of state to results: the structured record when it is unused
  // and has the code and number read from the pages, otherwise the record read from them.
  void EmitStandardInvoice(InvoiceRunState& state, TQSharedPtr<TQJson> results);
  // A railway e-ticket page: the ticket read from the document's railway attachment, as one
  // invoice of its own page.
  void GetRailwayData(IG_Page* page, TQSharedPtr<TQJson> results, InvoiceRunState& state);
  // A railway e-ticket as its page prints it: number, date, buyer, fare, amount and tax, the
  // e-ticket number, the masked ID number and the train.
  void ReadRailwayTicketPage(IG_Document* document, IG_Page* page, G_InvoiceInfoData* ticket);
  // Whether the page prints a railway e-ticket's title.
  bool IsRailwayTicketPage(IG_Document* document, IG_Page* page);
  // runs: the page's text runs when the caller has read them (ReadPageRuns), so they are read
  // once for the template's choice and its frame.
  InvoiceTemplate* FindPageTemplate(IG_Page* page, const InvoiceTypeInfo& typeInfo,
                                    const TQApiCtxConditionGetData& getData, const PageRuns* runs = nullptr);
  void SplitConventionalItems(InvoiceTemplate* invoiceTemplate, CCA_ArrayTemplate<TemplateItem*>& fields,
                              CCA_ArrayTemplate<TemplateItem*>& goods);
  void SplitTransportItems(InvoiceTemplate* invoiceTemplate, CCA_ArrayTemplate<TemplateItem*>& fields,
                           CCA_ArrayTemplate<TemplateItem*>& goods, CCA_ArrayTemplate<TemplateItem*>& transport);
  bool GetConventionalData(IG_Page* page, TQSharedPtr<TQJson> results, TQSharedPtr<TQJson>& current,
                           const TQApiCtxConditionGetData& getData, InvoiceRunState& state);
  bool GetTransportData(IG_Page* page, TQSharedPtr<TQJson> results, TQSharedPtr<TQJson>& current,
                        const TQApiCtxConditionGetData& getData, InvoiceRunState& state);
  // frame: where the template's boxes lie on this page (template/page_frame.h); without one,
  // the boxes are the items' own and values keep clear of the other items given.
  void GetSingleData(IG_Page* page, const CCA_ArrayTemplate<TemplateItem*>& items, TQSharedPtr<TQJson> current,
                     const TQApiCtxConditionGetData& getData, const PageFrame* frame = nullptr);
  void GetMultyData(IG_Page* page, const CCA_ArrayTemplate<TemplateItem*>& columns, TQSharedPtr<TQJson> current,
                    const TQApiCtxConditionGetData& getData, const MultyDataSpec& table,
                    const PageFrame* frame = nullptr);

 private:
  void SetOperationFlags();

  // Template catalogue, owned by the object.
  TypeSignature electronicSignature;
  TypeSignature vatSpecialSignature;
  CCA_ArrayTemplate<TypeSignature*> signatures;
  CCA_ArrayTemplate<InvoiceTemplate*> templates;
  bool conventionalLabelTaken = false;
  CCA_String pluginFolder;
  std::map<CCA_String, CCA_String> keyMap;
  // The catalogue is loaded by the first reading call on the object, once, whichever threads
  // make that call at the same time; later calls only read it.
  std::once_flag templatesOnce;

  void LoadTemplatesOnce() {
    std::call_once(templatesOnce, [this] { InitTemplate(); });
  }
};
