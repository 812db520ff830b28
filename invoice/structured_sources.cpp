// The invoice as the document itself stores it: the issuer's invoice XML attachment
// ("original_invoice") and the custom tag tree whose invoice branch starts at "eInvoice".
#include <memory>

#include "host/ca_xml.h"
#include "invoice/ofd_invoice.h"
#include "invoice/page_options.h"
#include "plugin/plugin_log.h"

using billtally::MergeTextOptions;
using billtally::SearchOption;
using billtally::TextLoadOption;

namespace {

const char* const kAttachmentName = "original_invoice";
// Railway e-tickets carry their data as an XBRL instance attached as "rai_issuer_<date>_<number>".
const char* const kRailwayAttachmentPrefix = "rai_issuer_";
const char* const kInvoiceNodeName = "eInvoice";
const char* const kProgressName = "GetInvoiceData";

// Page kinds a goods line records in its ExtraJson "Type".
constexpr int kInvoicePageLine = 1;
constexpr int kGoodsListPageLine = 2;

// A fully digital invoice's number: 20 digits, and no invoice code beside it.
bool IsFullyDigitalNumber(const CCA_String& number) {
  if (number.GetLength() != 20) return false;
  for (int i = 0; i < number.GetLength(); ++i)
    if (number.str()[static_cast<size_t>(i)] < '0' || number.str()[static_cast<size_t>(i)] > '9') return false;
  return true;
}

// A structured record counts when it identifies the invoice: its number and date, and an
// invoice code or a fully digital number. Issuers leave the machine number empty, and fully
// digital invoices have neither a code nor a machine number.
bool IsCompleteInvoice(const G_InvoiceInfoData& record) {
  return !record.InvoiceNo.IsEmpty() && !record.IssueDate.IsEmpty() &&
         (!record.InvoiceCode.IsEmpty() || IsFullyDigitalNumber(record.InvoiceNo));
}

CCA_String GoodsTypeJson(int type) {
  TQSharedPtr<TQJson> extra = TQJsonFactory::ParseJsonString("{}");
  extra->SetInt("Type", type);
  return TQJsonFactory::BuildJsonString(extra);
}

// Marks goods lines [from, to) as read from a page of the given kind.
void StampGoodsLines(G_InvoiceInfoData* record, int from, int to, int type) {
  const CCA_String text = GoodsTypeJson(type);
  for (int i = from; i < to && i < record->GoodsInfos.GetSize(); ++i) {
    record->GoodsInfos[i].ExtraJsonType = "string";
    record->GoodsInfos[i].ExtraJson = text;
  }
}

// {"IsMerge": "true"}: the text page options of the goods-list reading (a string value).
TQSharedPtr<TQJson> MergeTextStringOptions() {
  TQSharedPtr<TQJson> o = TQJsonFactory::ParseJsonString("{}");
  o->SetString("IsMerge", "true");
  return o;
}

// Reads a railway e-ticket's XBRL facts into record: the invoice fields the record has, and
// every fact with a value, in document order, in its extension block (the ticket's own
// fields: passenger, masked ID number, train, stations, departure, seat, fare, e-ticket
// number). False when root is not such an instance.
bool ReadRailwayFacts(const ICA_XMLNode& root, G_InvoiceInfoData* record) {
  if (root.IsNull() || root.GetLocalName().Compare("xbrl") != 0) return false;
  bool railway = false;
  CCA_String fare;
  for (ICA_XMLNode n = root.FirstChildNode(); !n.IsNull(); n = n.NextSiblingNode()) {
    if (n.GetAttribute("contextRef").IsEmpty() || n.GetAttribute("nil") == "true") continue;
    const CCA_String name = n.GetLocalName();
    CCA_String value = n.GetContent();
    value.TrimSpaces();
    if (value.IsEmpty()) continue;
    record->Extention.fields.emplace_back(name, value);
    if (name == "TypeOfVoucher") {
      railway = value.Find(CCA_String("铁路电子客票")) >= 0;
      record->InvoiceTitle = value;
    } else if (name == "ElectronicInvoiceRailwayETicketNumber") {
      record->InvoiceNo = value;
    } else if (name == "DateOfIssue") {
      record->IssueDate = value;
    } else if (name == "TotalAmountExcludingTax") {
      record->TaxExclusiveTotalAmount = value.GetFloat();
    } else if (name == "TaxAmount") {
      record->TaxTotalAmount = value.GetFloat();
    } else if (name == "Fare") {
      fare = value;
    } else if (name == "NameOfPurchaser") {
      record->Buyer.BuyerName = value;
    } else if (name == "UnifiedSocialCreditCodeOfPurchaser") {
      record->Buyer.BuyerTaxID = value;
    } else if (name == "AddressPhoneNumberOfPurchaser") {
      record->Buyer.BuyerAddrTel = value;
    } else if (name == "DepositBankAndAccountNumberOfPurchaser") {
      record->Buyer.BuyerFinancialAccount = value;
    } else if (name == "Remarks") {
      record->Note = value;
    }
  }
  // The fare is the amount with tax (on a refund-fee ticket, the fee); without it, the sum.
  record->TaxInclusiveTotalAmount =
      !fare.IsEmpty() ? fare.GetFloat() : record->TaxExclusiveTotalAmount + record->TaxTotalAmount;
  return railway;
}

}  // namespace

bool OFDInvoice::GetRailwayTicketData(IG_Document* document, G_InvoiceInfoData* record) {
  CCA_Context* baseContext = CCA_Context::Get();
  CCA_XMLFactory* factory = baseContext ? baseContext->GetXMLFactory() : nullptr;
  const int attachments = document && factory ? document->CountAttachments() : 0;
  const CCA_String prefix(kRailwayAttachmentPrefix);
  for (int i = 0; i < attachments; ++i) {
    G_AttachmentInfo info;
    if (!document->GetAttachmentInfo(i, info) || info.name.Left(prefix.GetLength()).Compare(prefix) != 0) continue;
    std::unique_ptr<ICA_StreamReader> reader(document->OpenAttachment(i));
    if (!reader) continue;
    std::unique_ptr<ICA_XMLDoc> xml(factory->ParseXMLDoc(reader.get(), 1));
    if (!xml) continue;
    G_InvoiceInfoData ticket;
    if (!ReadRailwayFacts(xml->GetRootNode(), &ticket) || !IsCompleteInvoice(ticket)) continue;
    BT_LOG_INFO("OFDInvoice::GetInvoiceData From railway ticket attachment. LINE:%d", 385);
    // The ticket's values; what the caller's record held stays where the ticket has none.
    FillEmptyFields(&ticket, *record);
    *record = std::move(ticket);
    return true;
  }
  return false;
}

bool OFDInvoice::GetStructuredInvoiceData(ITQApiContext* ctx, G_InvoiceInfoData* record) {
  IG_Document* document = ctx ? ctx->GetDocument() : nullptr;
  if (!document) {
    if (ctx) ctx->SetError(TQ_ERR_INVALID, "The document is not open");
    return false;
  }
  if (!record) return false;
  // Only OFD documents carry the attachment and the custom tags; a PDF may carry the invoice
  // XML as its metadata instead.
  if (document->GetDocType() != TQ_DOC_OFD) return GetMetadataInvoiceRecord(ctx, document, record);

  const int linesBefore = record->GoodsInfos.GetSize();
  int linesAfterAttachment = linesBefore;

  CCA_Context* baseContext = CCA_Context::Get();
  CCA_XMLFactory* factory = baseContext ? baseContext->GetXMLFactory() : nullptr;
  const int attachments = document->CountAttachments();
  for (int i = 0; factory && i < attachments; ++i) {
    G_AttachmentInfo info;
    if (!document->GetAttachmentInfo(i, info)) continue;
    if (info.name.Compare(kAttachmentName) != 0) continue;  // byte for byte, case-sensitive
    std::unique_ptr<ICA_StreamReader> reader(document->OpenAttachment(i));
    if (!reader) continue;
    std::unique_ptr<ICA_XMLDoc> xml(factory->ParseXMLDoc(reader.get(), 1));
    if (!xml) continue;
    ICA_XMLNode root = xml->GetRootNode();
    if (root.IsNull()) continue;
    record->FromXml(root);
    root = ICA_XMLNode();
    xml.reset();
    reader.reset();

    const bool goodsWhole = StampAttachmentGoods(document, record, ctx);
    linesAfterAttachment = record->GoodsInfos.GetSize();
    if (!goodsWhole) {
      BT_LOG_INFO("OFDInvoice::GetInvoiceDataFromAttachment is canceled %d. LINE:", 360);
      return false;
    }
    if (IsCompleteInvoice(*record)) {
      BT_LOG_INFO("OFDInvoice::GetInvoiceData From Attachment. LINE:%d", 362);
      GetInvoiceTitle(document, record);
      return true;
    }
    // An incomplete invoice attachment ends the attachment form; what it gave stays.
    break;
  }

  TQSharedPtr<TQJson> json = GetCustomTagInvoiceJson(ctx, document);
  if (json && json->IsObject()) {
    record->FromJson(*json);
    const int linesAfterTags = record->GoodsInfos.GetSize();
    if (linesAfterTags > linesAfterAttachment) {
      // The tree lists the invoice's goods lines itself: lines an incomplete attachment gave
      // before are the same lines and would otherwise be counted twice.
      if (linesAfterAttachment > linesBefore) {
        for (int k = linesAfterAttachment - 1; k >= linesBefore; --k) record->GoodsInfos.RemoveAt(k);
      }
      // The tree does not say which page a line is printed on; mark the lines the way the
      // attachment's lines are marked so that the invoice JSON renders them.
      const int from = record->GoodsInfos.GetSize() - (linesAfterTags - linesAfterAttachment);
      int type = kInvoicePageLine;
      if (document->GetPageCount() >= 2) {
        IG_PageManager second(document, 1);
        if (second.GetPage() && CheckInvoice(ctx, second.GetPage()) == 2) type = kGoodsListPageLine;
      }
      for (int k = from; k < record->GoodsInfos.GetSize(); ++k)
        if (record->GoodsInfos[k].ExtraJson.IsEmpty()) StampGoodsLines(record, k, k + 1, type);
    }
    if (IsCompleteInvoice(*record)) {
      BT_LOG_INFO("OFDInvoice::GetInvoiceData From CustomTag. LINE:%d", 378);
      GetInvoiceTitle(document, record);
      return true;
    }
  }
  // A railway e-ticket: its own attachment, read only when the invoice forms gave nothing.
  if (record->InvoiceNo.IsEmpty() && GetRailwayTicketData(document, record)) return true;
  return false;
}

bool OFDInvoice::GetMetadataInvoiceRecord(ITQApiContext* ctx, IG_Document* document, G_InvoiceInfoData* record) {
  G_InvoiceInfoData meta = *record;
  if (!MetaDataToInvoice(document, &meta) || !IsCompleteInvoice(meta)) return false;
  // The record serves only where the page cannot be read by its labels: the first page the
  // classifier takes for an invoice page was recognised by its digits alone. A page with
  // readable labels is read as any other.
  bool labelsUnreadable = false;
  for (int index = 0; index < document->GetPageCount(); ++index) {
    IG_PageManager pm(document, index);
    IG_Page* page = pm.GetPage();
    if (!page || !page->IsValid()) continue;
    if (!page->IsParsed()) page->Parse();
    IG_TextPage* textPage = page->GetTextPage(MergeTextOptions());
    if (!textPage) continue;
    TQTextLoadOption block = TextLoadOption();
    textPage->LoadText(&block);
    textPage->SetTextMode(1);
    TextItemList own;
    const TextItemList* items = nullptr;
    bool embedded = false;
    if (ClassifyPageText(textPage, document, index, true, embedded, items, own) == 0) continue;
    labelsUnreadable = embedded;
    break;
  }
  if (!labelsUnreadable) return false;
  // The metadata names no goods lines: those of the page complete the record, with whatever
  // else the metadata leaves empty.
  G_InvoiceInfoData page = *record;
  if (GetInvoiceDataFromTextPage(ctx, document, &page)) FillEmptyFields(&meta, page);
  BT_LOG_INFO("OFDInvoice::GetInvoiceData From metadata. LINE:%d", 380);
  GetInvoiceTitle(document, &meta);
  *record = std::move(meta);
  return true;
}

TQSharedPtr<TQJson> OFDInvoice::GetCustomTagInvoiceJson(ITQApiContext* ctx, IG_Document* document) {
  if (!document) return nullptr;
  ITQApiProgress* progress = ctx ? ctx->GetProgress() : nullptr;
  const int count = document->CountCustomTagTrees();
  if (progress) progress->Begin(kProgressName, "CustomTag", 0, count);
  G_TreeNode* invoiceNode = nullptr;
  for (int i = 0; i < count; ++i) {
    if (progress) {
      progress->SetPos(i, "CustomTag", -1);
      if (progress->IsCanceled()) {
        BT_LOG_INFO("OFDInvoice::GetInvoiceDataFromCustomTag is canceled %d. LINE:", 696);
        return nullptr;
      }
    }
    G_TreeNode* root = document->GetCustomTagTree(i);
    if (!root || root->SubNodeCount() < 1) continue;
    G_TreeNode* first = root->SubNode(0);
    if (first && first->GetName().Compare(kInvoiceNodeName) == 0) {
      invoiceNode = first;
      break;
    }
  }
  if (progress) {
    progress->SetPos(count, "CustomTag", -1);
    progress->End();
  }
  if (!invoiceNode) return nullptr;
  TQSharedPtr<TQJson> json = TQJsonFactory::ParseJsonString("{}");
  CustomTagTreeToJson(invoiceNode, json);
  return json;
}

void OFDInvoice::CustomTagTreeToJson(G_TreeNode* node, TQSharedPtr<TQJson> parent) {
  if (!node || !parent) return;
  // The node's own content; a copy, so that the host's node objects stay as they are.
  TQSharedPtr<TQJson> content = node->GetNodeJson();
  TQSharedPtr<TQJson> own = content && content->IsObject() ? content->Clone() : TQJson::NewObject();
  const int subNodes = node->SubNodeCount();
  if (subNodes >= 1) {
    TQSharedPtr<TQJson> array = own->AddArray("SubNode");
    for (int i = 0; i < subNodes; ++i) {
      G_TreeNode* sub = node->SubNode(i);
      if (!sub) continue;
      TQSharedPtr<TQJson> element = array->AddArrayObject(-1);
      CustomTagTreeToJson(sub, element);
    }
  }
  parent->SetObject(node->GetName().c_str(), own);
}

bool OFDInvoice::StampAttachmentGoods(IG_Document* document, G_InvoiceInfoData* record, ITQApiContext* ctx) {
  if (!document || !record) return true;
  const int pageCount = document->GetPageCount();
  const int lines = record->GoodsInfos.GetSize();
  if (pageCount < 2) {
    StampGoodsLines(record, 0, lines, kInvoicePageLine);
    return true;
  }
  IG_PageManager second(document, 1);
  IG_Page* page = second.GetPage();
  if (!page || CheckInvoice(ctx, page) != 2) {
    // No goods list follows: the lines are those printed on the invoice page. Unmarked lines
    // would be left out of the invoice JSON.
    StampGoodsLines(record, 0, lines, kInvoicePageLine);
    return true;
  }
  StampGoodsLines(record, 0, lines, kGoodsListPageLine);
  // The goods list prints the lines the attachment already holds; reading them from the page
  // as well would give every line twice. The page is read only when the attachment has none.
  if (lines > 0) return true;

  if (!page->IsParsed()) page->Parse();
  IG_TextPage* textPage = page->GetTextPage(MergeTextStringOptions());
  if (!textPage) return true;
  std::unique_ptr<IG_Search> search(document->CreateSearch(SearchOption(), MergeTextOptions()));
  TQTextLoadOption block = TextLoadOption();
  textPage->LoadText(&block);

  InvoicePageContext context;
  context.pageType = CheckInvoice(ctx, page);
  context.document = document;
  context.search = search.get();
  context.pageIndex = 1;
  context.textPage = textPage;
  context.progress = ctx ? ctx->GetProgress() : nullptr;
  context.progressPos = 0;
  context.progressText = "Attachment";
  context.progressMax = 100;

  if (context.progress) context.progress->Begin(kProgressName, "Attachment", 0, 100);
  TextItemList columns;
  GetExtraInvoiceData(context, columns, record);
  // A cancellation ends the list's reading part way: its lines are not all there.
  const bool whole = !context.progress || !context.progress->IsCanceled();
  if (context.progress) {
    context.progress->SetPos(100, "Attachment", -1);
    context.progress->End();
  }
  return whole;
}
