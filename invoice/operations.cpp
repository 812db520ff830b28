// The detection, single-invoice, XML and GetInvoiceData operations.
#include <memory>

#include "host/tq_util.h"
#include "invoice/ofd_invoice.h"
#include "invoice/page_options.h"
#include "plugin/plugin_log.h"
#include "textpage/page_memo.h"

using billtally::MergeTextOptions;
using billtally::SearchOption;
using billtally::TextLoadOption;

namespace {
const char* const kNotOpen = "The document is not open";
const char* const kInvalidParam = "ErrorMessage:Invalid param！";
const char* const kCanceled = "The operation is canceled";

// Passes positions on to the caller's progress and never reports cancellation itself.
class PageStepProgress : public ITQApiProgress {
 public:
  explicit PageStepProgress(ITQApiProgress* outer) : outer_(outer) {}
  void Begin(const char* name, const char* text, int minimum, int maximum) override {
    if (outer_) outer_->Begin(name, text, minimum, maximum);
  }
  void SetPos(int pos, const char* text, int reserved) override {
    if (outer_) outer_->SetPos(pos, text, reserved);
  }
  void End() override {
    if (outer_) outer_->End();
  }
  bool IsCanceled() override { return false; }

 private:
  ITQApiProgress* outer_;
};
}  // namespace

bool OFDInvoice::IsInvoice(ITQApiContext* ctx) {
  LoadTemplatesOnce();
  IG_Document* document = ctx ? ctx->GetDocument() : nullptr;
  if (!document) {
    if (ctx) ctx->SetError(TQ_ERR_INVALID, kNotOpen);
    BT_LOG_ERROR("OFDInvoice::IsInvoice the docment is not open return false.%d", 47);
    return false;
  }
  billtally::ReadingScope scope(document);
  if (document->GetDocType() == TQ_DOC_OFD) {
    for (int i = 0; i < document->CountAttachments(); ++i) {
      G_AttachmentInfo info;
      if (!document->GetAttachmentInfo(i, info) || info.name.Compare("original_invoice") != 0) continue;
      std::unique_ptr<ICA_StreamReader> reader(document->OpenAttachment(i));
      if (!reader) continue;
      CCA_Context* cactx = CCA_Context::Get();
      if (!cactx) continue;
      std::unique_ptr<ICA_XMLDoc> xml(cactx->GetXMLFactory()->ParseXMLDoc(reader.get(), 1));
      if (!xml) continue;
      ICA_XMLNode root = xml->GetRootNode();
      if (root.IsNull()) continue;
      if (!root.GetChildNode("InvoiceCode").IsNull() && !root.GetChildNode("InvoiceNo").IsNull() &&
          !root.GetChildNode("MachineNo").IsNull() && !root.GetChildNode("IssueDate").IsNull()) {
        BT_LOG_INFO("OFDInvoice::IsInvoice  return true.%d", 105);
        return true;
      }
      break;  // an incomplete invoice attachment ends the attachment test
    }
    COFD_Document* ofd = document->GetOfdDocument();
    COFD_CustomTags* tags = ofd ? ofd->GetCustomTags() : nullptr;
    if (tags && tags->Load()) {
      for (int i = 0; i < tags->CountCustomTags(); ++i) {
        COFD_CustomTag* tag = tags->GetCustomTag(i);
        if (!tag) continue;
        CCA_String name = CCA_StringConverter::Utf82Local(tag->GetTagName().c_str(), -1);
        if (name.Compare(":eInvoice") != 0) continue;
        TQSharedPtr<TQJson> json = GetCustomTagInvoiceJson(ctx, document);
        // The four values lie inside the "eInvoice" node of the custom-tag JSON, as text of
        // sub-nodes; the host record reads that shape.
        G_InvoiceInfoData tagged;
        if (json && json->IsObject() && tagged.FromJson(*json) && !tagged.InvoiceCode.IsEmpty() &&
            !tagged.InvoiceNo.IsEmpty() && !tagged.MachineNo.IsEmpty() && !tagged.IssueDate.IsEmpty()) {
          BT_LOG_INFO("OFDInvoice::IsInvoice  return true.%d", 134);
          return true;
        }
      }
    }
  }
  if (document->GetPageCount() >= 1) {
    IG_PageManager pm(document, 0);
    IG_Page* page = pm.GetPage();
    if (!page) {
      BT_LOG_INFO("OFDInvoice::LoadPage %d false .%d", 0, 148);
    } else if (!page->IsValid()) {
      BT_LOG_INFO("OFDInvoice::LoadSuccessed() return false .%d", 153);
    } else {
      bool embedded = false;
      const int pageClass = ClassifyMergedPage(document, page, 0, embedded);
      if (pageClass < 0) {
        BT_LOG_INFO("OFDInvoice::get textpage %d false .%d", 0, 164);
      } else {
        if (pageClass != 0) {
          BT_LOG_INFO("OFDInvoice::IsInvoice return true.%d", 181);
          return true;
        }
        InvoiceTypeInfo info = GetInvoiceType(ctx, 0, nullptr);
        if (info.MainType != 0) {
          BT_LOG_INFO("OFDInvoice::IsInvoice return true.%d", 189);
          return true;
        }
      }
    }
  }
  BT_LOG_INFO("OFDInvoice::IsInvoice return false.%d", 195);
  return false;
}

int OFDInvoice::ClassifyMergedPage(IG_Document* document, IG_Page* page, int pageIndex, bool& embedded) {
  if (!page->IsParsed()) page->Parse();
  IG_TextPage* textPage = page->GetTextPage(MergeTextOptions());
  if (!textPage) return -1;
  TQTextLoadOption block = TextLoadOption();
  textPage->LoadText(&block);
  textPage->SetTextMode(1);
  TextItemList own;
  const TextItemList* items = nullptr;
  return ClassifyPageText(textPage, document, pageIndex, true, embedded, items, own);
}

int OFDInvoice::CheckInvoice(ITQApiContext* ctx, IG_Page* page) {
  LoadTemplatesOnce();
  IG_Document* document = ctx ? ctx->GetDocument() : nullptr;
  if (!document) {
    if (ctx) ctx->SetError(TQ_ERR_INVALID, kNotOpen);
    BT_LOG_INFO("OFDInvoice::CheckInvoice return G_InvoiceInfoData:%d.line:%d", 0, 832);
    return 0;
  }
  if (!page) {
    BT_LOG_INFO("OFDInvoice::CheckInvoice return G_InvoiceInfoData:%d.line:%d", 0, 837);
    return 0;
  }
  billtally::ReadingScope scope(document);
  if (!page->IsParsed()) page->Parse();
  IG_TextPage* textPage = page->GetTextPage(MergeTextOptions());
  if (!textPage) {
    BT_LOG_INFO("OFDInvoice::CheckInvoice return G_InvoiceInfoData:%d.line:%d", 0, 847);
    return 0;
  }
  const int pageIndex = page->GetPageIndex();
  // A page classified before in this call is answered from memory: its text is not read.
  billtally::ReadingMemo* memo = billtally::ReadingScope::Current(document);
  if (!memo || !memo->Page(pageIndex, true).classes[0].done) {
    TQTextLoadOption block = TextLoadOption();
    textPage->LoadText(&block);
  }
  TextItemList own;
  const TextItemList* items = nullptr;
  bool embedded = false;
  int t = ClassifyPageText(textPage, document, pageIndex, true, embedded, items, own);
  BT_LOG_INFO("OFDInvoice::CheckInvoice return G_InvoiceInfoData:%d.line:%d", t, 857);
  return t;
}

InvoiceTypeInfo OFDInvoice::GetInvoiceType(ITQApiContext* ctx, int pageIndex, TQSharedPtr<const TQJson>) {
  LoadTemplatesOnce();
  IG_Document* document = ctx ? ctx->GetDocument() : nullptr;
  if (!document) {
    BT_LOG_ERROR("OFDInvoice::GetInvoiceType ctx get doc is null, error,LINE:%d", 4782);
    return {};
  }
  int pageCount = document->GetPageCount();
  if (pageIndex < 0 || pageIndex >= pageCount) {
    ctx->SetErrorInfo(TQ_ERR_INVALID, kInvalidParam);
    BT_LOG_ERROR("OFDInvoice::GetInvoiceType pageIndex error pageIndex:%d,pageCount:%d, error,LINE:%d", pageIndex,
                 pageCount, 4791);
    return {};
  }
  billtally::ReadingScope scope(document);
  IG_PageManager pm(document, pageIndex);
  InvoiceTypeInfo info;
  {
    TQApiCtxConditionGetData getData(ctx);
    info = GetTemplateInvoiceType(getData, pm.GetPage());
  }
  if (info.MainType == 0) {
    switch (CheckInvoice(ctx, pm.GetPage())) {
      case 1:
        info = {1, 1, 2};
        break;
      case 2:
        info = {1, 2, 2};
        break;
      case 3:
        info = {2, 1, 2};
        break;
      case 4:
        info = {2, 2, 2};
        break;
      default:
        // A railway e-ticket, one page each.
        if (IsRailwayTicketPage(document, pm.GetPage())) info = {11, 5, 1};
        break;
    }
  }
  return info;
}

bool OFDInvoice::GetInvoiceInfo(ITQApiContext* ctx, G_InvoiceInfoData* record) {
  LoadTemplatesOnce();
  IG_Document* document = ctx ? ctx->GetDocument() : nullptr;
  if (!document) {
    if (ctx) ctx->SetError(TQ_ERR_INVALID, kNotOpen);
    return false;
  }
  if (!record) {
    ctx->SetError(TQ_ERR_INVALID, kInvalidParam);
    return false;
  }
  billtally::ReadingScope scope(document);
  ITQApiProgress* progress = ctx->GetProgress();
  // A cancelled reading ends with the cancellation, and the caller's record stays as it was
  // given: what was read up to the cancellation is not the invoice.
  auto canceled = [&](int checkPoint) {
    if (!progress || !progress->IsCanceled()) return false;
    BT_LOG_INFO("OFDInvoice::GetInvoiceInfo is canceled %d. LINE:", checkPoint);
    ctx->SetError(TQ_ERR_INVALID, kCanceled);
    return true;
  };
  // Each source reads into a record of its own, so that a source tried after an incomplete
  // one does not add its values to those the first one left.
  G_InvoiceInfoData structured = *record;
  if (GetStructuredInvoiceData(ctx, &structured)) {
    *record = std::move(structured);
    return true;
  }
  if (canceled(396)) return false;

  G_InvoiceInfoData read = *record;
  BT_LOG_INFO("OFDInvoice::GetInvoiceData From textpage. LINE:%d", 401);
  bool ok = GetInvoiceDataFromTextPage(ctx, document, &read);
  if (canceled(403)) return false;
  // No standard or toll page: the other kinds are read by the page dispatch.
  if (!ok) ok = FirstInvoiceFromPages(ctx, &read);
  GetInvoiceTitle(document, &read);
  if (canceled(404)) return false;
  // Where the pages give nothing, what the structured source found may serve.
  FillEmptyFields(&read, structured);
  *record = std::move(read);
  // The record's JSON is made only for the debug line.
  if (PluginLogger && PluginLogger->IsEnabled(ITQLogger::kDebug)) {
    TQSharedPtr<TQJson> options = TQJsonFactory::ParseJsonString("{}");
    options->SetInt("GoodsInfosType", 1);
    TQSharedPtr<TQJson> json = InvoiceInfoToJson(ctx, *record, options);
    BT_LOG_DEBUG("OFDInvoice::GetInvoiceData end  textpage invoice jsondata:%s",
                 TQJsonFactory::BuildJsonString(json).c_str());
  }
  return ok;
}

bool OFDInvoice::FirstInvoiceFromPages(ITQApiContext* ctx, G_InvoiceInfoData* record) {
  // Only a document with a page of such a kind: the page dispatch would report every other
  // page as of no supported kind.
  IG_Document* document = ctx->GetDocument();
  bool kindFound = false;
  for (int i = 0; document && i < document->GetPageCount() && !kindFound; ++i)
    kindFound = GetInvoiceType(ctx, i, TQSharedPtr<const TQJson>()).MainType >= 3;
  if (!kindFound) return false;
  BT_LOG_INFO("OFDInvoice::GetInvoiceData From pages. LINE:%d", 402);
  TQSharedPtr<TQJson> result = GetInvoiceData(ctx, TQSharedPtr<TQJson>());
  TQSharedPtr<TQJson> invoices = result ? result->GetArray("Invoices") : nullptr;
  if (!invoices || invoices->GetArraySize() < 1) return false;
  TQSharedPtr<TQJson> invoice = invoices->GetArrayItem(0);
  return invoice && invoice->IsObject() && record->FromJson(*invoice);
}

namespace {

void FillText(CCA_String& field, const CCA_String& other) {
  if (field.IsEmpty() && !other.IsEmpty()) field = other;
}

void FillAmount(double& field, double other) {
  if (field == 0 && other != 0) field = other;
}

}  // namespace

void OFDInvoice::FillEmptyFields(G_InvoiceInfoData* record, const G_InvoiceInfoData& other) {
  G_InvoiceInfoData& r = *record;
  for (auto field :
       {&G_InvoiceInfoData::InvoiceCode, &G_InvoiceInfoData::InvoiceNo, &G_InvoiceInfoData::TypeCode,
        &G_InvoiceInfoData::MachineNo, &G_InvoiceInfoData::IssueDate, &G_InvoiceInfoData::TaxControlCode,
        &G_InvoiceInfoData::InvoiceCheckCode, &G_InvoiceInfoData::GraphCode, &G_InvoiceInfoData::InvoiceSIA1,
        &G_InvoiceInfoData::InvoiceSIA2, &G_InvoiceInfoData::Payee, &G_InvoiceInfoData::Checker,
        &G_InvoiceInfoData::InvoiceClerk, &G_InvoiceInfoData::InvoiceTitle, &G_InvoiceInfoData::Note,
        &G_InvoiceInfoData::Signature, &G_InvoiceInfoData::_version, &G_InvoiceInfoData::_namespace})
    FillText(r.*field, other.*field);
  FillAmount(r.TaxInclusiveTotalAmount, other.TaxInclusiveTotalAmount);
  FillAmount(r.TaxExclusiveTotalAmount, other.TaxExclusiveTotalAmount);
  FillAmount(r.TaxTotalAmount, other.TaxTotalAmount);
  for (auto field : {&G_SellerInfoData::SellerTaxID, &G_SellerInfoData::SellerName, &G_SellerInfoData::SellerAddrTel,
                     &G_SellerInfoData::SellerFinancialAccount})
    FillText(r.Seller.*field, other.Seller.*field);
  for (auto field : {&G_BuyerInfoData::BuyerTaxID, &G_BuyerInfoData::BuyerName, &G_BuyerInfoData::BuyerAddrTel,
                     &G_BuyerInfoData::BuyerFinancialAccount})
    FillText(r.Buyer.*field, other.Buyer.*field);
  if (r.GoodsInfos.GetSize() == 0) r.GoodsInfos = other.GoodsInfos;
  if (r.Extention.fields.empty()) r.Extention = other.Extention;
}

bool OFDInvoice::GetInvoiceInfoFromDom(ITQApiContext* ctx, IG_Document* domDocument, G_InvoiceInfoData* record) {
  LoadTemplatesOnce();
  if (!ctx) return false;
  ITQApiDevManager* manager = ctx->GetDevManager();
  ITQApiDom* dom = manager ? manager->GetDomInterface() : nullptr;
  if (!dom) {
    ctx->SetError(TQ_ERR_INVALID, "GetInvoiceData get itqapidom error!");
    return false;
  }
  if (!dom->AttachDomDocument(ctx, domDocument, nullptr)) {
    ctx->SetError(TQ_ERR_INVALID, "GetInvoiceData get IG_Docment error!");
    return false;
  }
  return GetInvoiceInfo(ctx, record);
}

namespace {

// The issuer's invoice XML ("original_invoice") of the document when record is the invoice it
// holds (same code, number and date); null otherwise. Like the attachment source, only the
// first attachment of that name is looked at.
std::unique_ptr<ICA_XMLDoc> SourceInvoiceXml(IG_Document* document, CCA_XMLFactory* factory,
                                             const G_InvoiceInfoData& record) {
  if (!document || document->GetDocType() != TQ_DOC_OFD || record.InvoiceNo.IsEmpty()) return nullptr;
  for (int i = 0; i < document->CountAttachments(); ++i) {
    G_AttachmentInfo info;
    if (!document->GetAttachmentInfo(i, info) || info.name.Compare("original_invoice") != 0) continue;
    std::unique_ptr<ICA_StreamReader> reader(document->OpenAttachment(i));
    std::unique_ptr<ICA_XMLDoc> xml(reader ? factory->ParseXMLDoc(reader.get(), 1) : nullptr);
    if (!xml || xml->GetRootNode().IsNull()) continue;
    G_InvoiceInfoData source;
    source.FromXml(xml->GetRootNode());
    if (source.InvoiceCode == record.InvoiceCode && source.InvoiceNo == record.InvoiceNo &&
        source.IssueDate == record.IssueDate)
      return xml;
    return nullptr;
  }
  return nullptr;
}

// The record's XML form. A record that is the document's invoice XML is that XML as the
// issuer wrote it (every element in order, nested ones whole, amounts as written), with the
// printed title added at the end when the XML has none; any other record is written by the
// record itself.
CCA_String RecordXmlText(ITQApiContext* ctx, const G_InvoiceInfoData& record) {
  CCA_Context* cactx = CCA_Context::Get();
  if (!cactx) return CCA_String();
  CCA_XMLFactory* factory = cactx->GetXMLFactory();
  std::unique_ptr<ICA_XMLDoc> doc = SourceInvoiceXml(ctx ? ctx->GetDocument() : nullptr, factory, record);
  if (doc) {
    ICA_XMLNode root = doc->GetRootNode();
    if (!record.InvoiceTitle.IsEmpty() && root.GetChildNode("InvoiceTitle").IsNull())
      root.CreateChildNode("fp:InvoiceTitle").SetContent(record.InvoiceTitle.c_str());
  } else {
    doc.reset(factory->CreateXMLDoc());
    doc->SetRootNode(record.ToXml(factory));
  }
  std::unique_ptr<ICA_StreamWriter> writer(ICA_StreamWriter::CreateMemoryStreamWriter(-1));
  factory->SaveXMLDoc(doc.get(), writer.get(), "utf-8");
  return CCA_String(reinterpret_cast<const char*>(writer->GetBuffer()), static_cast<int>(writer->GetSize()));
}

}  // namespace

CCA_String OFDInvoice::GetInvoiceXml(ITQApiContext* ctx) {
  LoadTemplatesOnce();
  G_InvoiceInfoData record;
  GetInvoiceInfo(ctx, &record);
  return RecordXmlText(ctx, record);
}

CCA_String OFDInvoice::GetInvoiceXmlFromDom(ITQApiContext* ctx, IG_Document* domDocument) {
  LoadTemplatesOnce();
  G_InvoiceInfoData record;
  GetInvoiceInfoFromDom(ctx, domDocument, &record);
  return RecordXmlText(ctx, record);
}

void OFDInvoice::GetPageSelection(CCA_ArrayTemplate<int>& selection, int pageCount, TQSharedPtr<TQJson> parameters) {
  if (!parameters) parameters = TQJsonFactory::ParseJsonString("{}");
  CCA_String indexRange = parameters->GetString("IndexRange", "");
  CCA_String numberRange = parameters->GetString("NumberRange", "");
  if (!indexRange.IsEmpty())
    ParsePageIndexRange(indexRange.c_str(), pageCount, selection, 0);
  else if (!numberRange.IsEmpty())
    ParsePageNumberRange(numberRange.c_str(), pageCount, selection, 0);
  else
    ParsePageIndexRange("ALL", pageCount, selection, 0);
}

TQSharedPtr<TQJson> OFDInvoice::GetInvoiceData(ITQApiContext* ctx, TQSharedPtr<TQJson> parameters) {
  LoadTemplatesOnce();
  TQSharedPtr<TQJson> result = TQJsonFactory::ParseJsonString("{}");
  IG_Document* document = ctx ? ctx->GetDocument() : nullptr;
  if (!document) {
    if (ctx) ctx->SetErrorInfo(TQ_ERR_INVALID, kInvalidParam);
    BT_LOG_ERROR("OFDInvoice::GetInvoiceData ctx get doc is null, error,LINE:%d", 4650);
    return nullptr;
  }
  billtally::ReadingScope scope(document);
  TQApiCtxConditionGetData getData(ctx);
  int pageCount = document->GetPageCount();
  TQSharedPtr<TQJson> invoices = result->AddArray("Invoices");
  TQSharedPtr<TQJson> current = TQJsonFactory::ParseJsonString("{}");

  InvoiceRunState state;
  state.pageCount = pageCount;
  state.pageContext.pageType = 0;
  state.pageContext.document = document;
  std::unique_ptr<IG_Search> search(document->CreateSearch(SearchOption(), MergeTextOptions()));
  state.pageContext.search = search.get();
  ITQApiProgress* progress = ctx->GetProgress();
  // The page steps report their positions to the caller's progress, but the cancel flag is
  // looked at by the page loop below only, after a page was read: a check point inside a page
  // would otherwise end its reading half way and the invoice would be emitted without its
  // amounts, parties and goods.
  PageStepProgress pageProgress(progress);
  state.pageContext.progress = progress ? &pageProgress : nullptr;
  state.pageContext.progressPos = 0;
  state.pageContext.progressText = "TextPage";
  state.pageContext.progressMax = 100;
  if (progress) progress->Begin("GetInvoiceData", "TextPage", 0, 100);
  state.structuredRecordValid = GetStructuredInvoiceData(ctx, &state.structuredRecord);

  CCA_ArrayTemplate<int> selection;
  GetPageSelection(selection, pageCount, parameters);
  bool canceled = false;
  for (int i = 0; i < selection.GetSize(); ++i) {
    int index = selection[i];
    IG_PageManager pm(document, index);
    IG_Page* page = pm.GetPage();
    if (!page) continue;
    if (!page->IsParsed()) page->Parse();
    state.pageIndex = index;
    state.invoiceEnds = false;
    state.nextPageIndex = i + 1 < selection.GetSize() ? selection[i + 1] : -1;
    GetPageInvoiceData(ctx, page, getData, state, invoices, current);
    // The loop goes forward (the page step looks one page ahead): this page is done with.
    if (billtally::ReadingMemo* memo = billtally::ReadingScope::Current(document)) memo->Forget(index);
    if (progress) {
      progress->SetPos(i, "GetInvoiceData", -1);
      if (progress->IsCanceled()) {
        BT_LOG_INFO("OFDInvoice::GetInvoiceData is canceled %d. LINE:", 4694);
        canceled = true;
        break;
      }
    }
  }
  // The selection ends: an invoice still pending has no more pages here. After a cancellation
  // its remaining pages were not read, and it is dropped.
  if (!canceled) EmitPendingInvoice(state, invoices, current);
  if (progress) {
    progress->SetPos(100, "TextPage", -1);
    progress->End();
  }
  return result;
}
