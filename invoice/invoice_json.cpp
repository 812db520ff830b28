// The invoice JSON of a record.
#include "invoice/ofd_invoice.h"

TQSharedPtr<TQJson> OFDInvoice::InvoiceInfoToJson(ITQApiContext*, G_InvoiceInfoData record, TQSharedPtr<TQJson> options) {
  TQSharedPtr<TQJson> obj = TQJsonFactory::ParseJsonString("{}");
  const std::pair<const char*, const CCA_String*> strings[] = {
      {"InvoiceCode", &record.InvoiceCode},   {"InvoiceNo", &record.InvoiceNo},
      {"TypeCode", &record.TypeCode},         {"MachineNo", &record.MachineNo},
      {"IssueDate", &record.IssueDate},       {"TaxControlCode", &record.TaxControlCode},
      {"InvoiceCheckCode", &record.InvoiceCheckCode}, {"GraphCode", &record.GraphCode},
      {"InvoiceSIA1", &record.InvoiceSIA1},   {"InvoiceSIA2", &record.InvoiceSIA2},
      {"Payee", &record.Payee},               {"Checker", &record.Checker},
      {"InvoiceClerk", &record.InvoiceClerk}, {"InvoiceTitle", &record.InvoiceTitle},
      {"Note", &record.Note},
  };
  for (const auto& [key, value] : strings) obj->SetString(key, *value);
  obj->SetDouble("TaxInclusiveTotalAmount", record.TaxInclusiveTotalAmount);
  obj->SetDouble("TaxExclusiveTotalAmount", record.TaxExclusiveTotalAmount);
  obj->SetDouble("TaxTotalAmount", record.TaxTotalAmount);
  obj->SetObject("Seller", record.Seller.ToJson());
  obj->SetObject("Buyer", record.Buyer.ToJson());
  obj->SetObject("Extention", record.Extention.ToJson());

  int goodsType = options ? options->GetInt("GoodsInfosType", -1) : 1;
  TQSharedPtr<TQJson> goods = obj->AddArray("GoodsInfos");
  const CCA_String toll("通行费");
  int layout = (record.InvoiceSIA1.Find(toll) >= 0 || record.InvoiceSIA2.Find(toll) >= 0) ? 3 : 1;
  for (const G_GoodsInfosData& line : record.GoodsInfos) {
    TQSharedPtr<TQJson> extra = TQJsonFactory::ParseJsonString(line.ExtraJson.c_str());
    if (!extra || !extra->IsObject()) continue;
    if (extra->GetInt("Type", 0) != goodsType) continue;
    goods->InsertArrayItem(-1, line.ToJson(layout));
  }
  obj->SetString("Signature", record.Signature);
  obj->SetString("_version", record._version);
  obj->SetString("_namespace", record._namespace);
  return obj;
}
