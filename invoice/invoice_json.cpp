// The invoice JSON of a record.
#include "invoice/ofd_invoice.h"

// The record's own JSON, with only the goods lines of the kind options "GoodsInfosType" names
// (by the "Type" of their ExtraJson), each in the layout of its invoice.
TQSharedPtr<TQJson> OFDInvoice::InvoiceInfoToJson(ITQApiContext*, G_InvoiceInfoData record,
                                                  TQSharedPtr<TQJson> options) {
  int goodsType = options ? options->GetInt("GoodsInfosType", -1) : 1;
  const CCA_String toll("通行费");
  int layout = (record.InvoiceSIA1.Find(toll) >= 0 || record.InvoiceSIA2.Find(toll) >= 0) ? 3 : 1;
  return record.ToJson([&](const G_GoodsInfosData& line) -> TQSharedPtr<TQJson> {
    TQSharedPtr<TQJson> extra = TQJsonFactory::ParseJsonString(line.ExtraJson.c_str());
    if (!extra || !extra->IsObject()) return nullptr;
    if (extra->GetInt("Type", 0) != goodsType) return nullptr;
    return line.ToJson(layout);
  });
}
