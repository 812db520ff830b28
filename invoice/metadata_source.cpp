// The invoice as document metadata: an English and a Chinese naming scheme.
#include <cstdlib>

#include "invoice/ofd_invoice.h"

namespace {

enum class Kind { kText, kNumber };

struct MetaField {
  const char* english;
  const char* chinese;  // null: the Chinese scheme has no such entry
  Kind kind;
  // Exactly one of text and number is set, the one kind names; ApplyScheme calls it without a null
  // check. Each returns the address of a field inside the record it is given, so the table itself
  // holds no record state.
  CCA_String* (*text)(G_InvoiceInfoData&);
  double* (*number)(G_InvoiceInfoData&);
};

// The field argument is pasted after the record, so a nested path such as Buyer.BuyerName works as
// well as a direct member.
#define TEXT(e, c, field)                                                     \
  {                                                                           \
    e, c, Kind::kText, [](G_InvoiceInfoData& r) { return &r.field; }, nullptr \
  }
#define NUMBER(e, c, field)                                                     \
  {                                                                             \
    e, c, Kind::kNumber, nullptr, [](G_InvoiceInfoData& r) { return &r.field; } \
  }

// The rows after InvoiceCode, in the order they are applied.
const MetaField kFields[] = {
    TEXT("InvoiceNo", "发票号码", InvoiceNo),
    TEXT("TypeCode", "开票类型", TypeCode),
    TEXT("MachineNo", "机器编号", MachineNo),
    TEXT("IssueDate", "开票日期", IssueDate),
    TEXT("TaxControlCode", "发票密文", TaxControlCode),
    TEXT("InvoiceCheckCode", "发票校验码", InvoiceCheckCode),
    TEXT("GraphCode", "二维码", GraphCode),
    TEXT("InvoiceSIA1", "发票特殊标识区域 1", InvoiceSIA1),
    TEXT("InvoiceSIA2", "发票特殊标识区域 2", InvoiceSIA2),
    TEXT("Payee", "收款人", Payee),
    TEXT("Checker", "复核", Checker),
    TEXT("InvoiceClerk", "开票人", InvoiceClerk),
    TEXT("InvoiceTitle", "发票标题", InvoiceTitle),
    TEXT("Note", "备注", Note),
    NUMBER("TaxInclusiveTotalAmount", "价税合计", TaxInclusiveTotalAmount),
    NUMBER("TaxExclusiveTotalAmount", "合计金额", TaxExclusiveTotalAmount),
    NUMBER("TaxTotalAmount", "合计税额", TaxTotalAmount),
    TEXT("Signature", "签名值", Signature),
    TEXT("_version", nullptr, _version),
    TEXT("_namespace", nullptr, _namespace),
    TEXT("BuyerAddrTel", "购买方地址、电话", Buyer.BuyerAddrTel),
    TEXT("BuyerFinancialAccount", "购买方银行账号", Buyer.BuyerFinancialAccount),
    TEXT("BuyerName", "购买方名称", Buyer.BuyerName),
    TEXT("BuyerTaxID", "购买方纳税人识别号", Buyer.BuyerTaxID),
    TEXT("SellerAddrTel", "销售方地址、电话", Seller.SellerAddrTel),
    TEXT("SellerFinancialAccount", "销售方银行账号", Seller.SellerFinancialAccount),
    TEXT("SellerName", "销售方名称", Seller.SellerName),
    TEXT("SellerTaxID", "销售方纳税人识别号", Seller.SellerTaxID),
};

#undef TEXT
#undef NUMBER

// Overwrites the field of each row that has a name in the chosen scheme: a name absent from the
// table clears the text or sets the amount to 0, so nothing older survives there. Amounts go
// through atof, which reads the leading number: "12.50" gives 12.5, and text that starts with no
// number gives 0.
void ApplyScheme(const G_MetaDatas& table, G_InvoiceInfoData& record, bool chinese) {
  for (const MetaField& f : kFields) {
    const char* name = chinese ? f.chinese : f.english;
    // With the Chinese scheme the _version and _namespace rows are skipped, so these two fields
    // keep what the record held.
    if (!name) continue;
    const CCA_String* value = table.Lookup(CCA_String(name));
    if (f.kind == Kind::kText)
      *f.text(record) = value ? *value : CCA_String();
    else
      *f.number(record) = value ? std::atof(value->c_str()) : 0.0;
  }
}

}  // namespace

// A false result sets an error only for a missing document or record; metadata without an invoice
// code returns false silently.
bool OFDInvoice::GetInvoiceMetaData(ITQApiContext* ctx, G_InvoiceInfoData* record) {
  IG_Document* document = ctx ? ctx->GetDocument() : nullptr;
  if (!document) {
    if (ctx) ctx->SetError(TQ_ERR_INVALID, "The document is not open");
    return false;
  }
  if (!record) {
    ctx->SetError(TQ_ERR_INVALID, "ErrorMessage:Invalid param！");
    return false;
  }
  return MetaDataToInvoice(document, record);
}

// The invoice code decides both whether there is an invoice and which scheme names the other
// fields. The English name is tried first and wins when both are present; the schemes are not
// mixed. Without a code the record is left untouched.
bool OFDInvoice::MetaDataToInvoice(IG_Document* document, G_InvoiceInfoData* record) {
  CCA_String code = document->GetMetaData(CCA_String("InvoiceCode"));
  bool chinese = false;
  if (code.IsEmpty()) {
    code = document->GetMetaData(CCA_String("发票代码"));
    if (code.IsEmpty()) return false;
    chinese = true;
  }
  // Set here because kFields has no row for the code.
  record->InvoiceCode = code;
  G_MetaDatas table;
  document->GetMetaDatas(table);
  ApplyScheme(table, *record, chinese);
  return true;
}
