// The page kind a goods line records: the "Type" of its ExtraJson (1 standard page, 2 goods
// list, ...), -1 when the line has no such object.
#pragma once

#include "host/invoice_record.h"
#include "host/tq_json.h"

namespace billtally_test {

inline int GoodsType(const G_GoodsInfosData& line) {
  TQSharedPtr<TQJson> extra = TQJsonFactory::ParseJsonString(line.ExtraJson.c_str());
  return extra && extra->IsObject() ? extra->GetInt("Type", -1) : -1;
}

}  // namespace billtally_test
