// Kind names and the fixed column catalogue: which invoice value each template header shows.
#include <set>

#include "excel/excel_report.h"

namespace {

// The position gives the kind code less one: "Standard" at index 0 is kind 1, "Railway" at index
// 10 is kind 11. Reordering the names would change the codes that the tables and tests below rely
// on.
const char* const kKindNames[] = {"Standard",      "Toll",          "Conventional", "Immovable",
                                  "Freightage",    "Architectural", "Passenger",    "Medical",
                                  "SecondHandCar", "MotorVehicle",  "Railway"};
// Also the number of names above: it bounds the search in MainTypeFromName and the range in
// ReportTypeName, so it must stay the highest code.
constexpr int kRailway = 11;

constexpr int kText = 1;
constexpr int kNumber = 2;
// The per-line bit 0x100 joined to a value kind: 0x101 is text and 0x102 a number, each read once
// per line. MakeColumnSpec takes the two parts apart again.
constexpr int kTextLine = 0x101;
constexpr int kNumberLine = 0x102;

// key must match the header key of the template exactly, as it becomes the key of the columns map;
// path names the JSON members, parted by ":".
struct CatalogueEntry {
  const char* key;
  int flags;
  const char* path;
};

// Kinds 1 ("Standard") and 2 ("Toll").
const CatalogueEntry kStandardEntries[] = {
    {"发票基本信息-发票类型", kText, "TypeCode"},
    {"发票基本信息-开票日期", kText, "IssueDate"},
    {"发票基本信息-发票代码", kText, "InvoiceCode"},
    {"发票基本信息-发票号码", kText, "InvoiceNo"},
    {"发票基本信息-校验码", kText, "InvoiceCheckCode"},
    {"商品信息-商品名称", kTextLine, "GoodsInfos:Item"},
    {"商品信息-规格型号", kTextLine, "GoodsInfos:Specification"},
    {"商品信息-单位", kTextLine, "GoodsInfos:MeasurementDimension"},
    {"商品信息-数量", kNumberLine, "GoodsInfos:Quantity"},
    {"商品信息-单价", kNumberLine, "GoodsInfos:Price"},
    {"商品信息-金额", kNumberLine, "GoodsInfos:Amount"},
    {"商品信息-税额", kNumberLine, "GoodsInfos:TaxAmount"},
    {"商品信息-税率", kNumberLine, "GoodsInfos:TaxScheme"},
    {"商品信息-价税合计", kNumber, "TaxInclusiveTotalAmount"},
    {"购方信息-购方信息（购买方）", kText, "Buyer:BuyerName"},
    {"购方信息-纳税人识别号", kText, "Buyer:BuyerTaxID"},
    {"购方信息-地址及电话", kText, "Buyer:BuyerAddrTel"},
    {"购方信息-开户行及账号", kText, "Buyer:BuyerFinancialAccount"},
    {"销方信息-销方信息（销售方）", kText, "Seller:SellerName"},
    {"销方信息-纳税人识别号", kText, "Seller:SellerTaxID"},
    {"销方信息-地址及电话", kText, "Seller:SellerAddrTel"},
    {"销方信息-开户行及账号", kText, "Seller:SellerFinancialAccount"},
    {"其他信息-备注", kText, "Note"},
    {"其他信息-验证结果", kText, "Verification"},  // set by the command line's excel --verify
};

// Kinds 3 to 7; bit (kind - 3) of kinds marks the kinds an entry belongs to.
struct KindEntry {
  CatalogueEntry entry;
  unsigned kinds;
};
// One bit per kind: K3 is 1 << 0 and K7 is 1 << 4, and KAll is 1 + 2 + 4 + 8 + 16 = 31. A further
// kind needs its own bit and a larger KAll.
constexpr unsigned K3 = 1, K4 = 2, K5 = 4, K6 = 8, K7 = 16, KAll = 31;

// One JSON member can stand under different headers: "GoodsInfos:Specification" has one for kind
// 3, one for kind 4 and one for kind 6. The key "商品信息-到达地" occurs twice, for K5 and K7, with
// different paths. Entries sharing a key must not share a kind, or the later one would replace the
// earlier in the map.
const KindEntry kTemplateKindEntries[] = {
    {{"发票基本信息-开票日期", kText, "IssueDate"}, KAll},
    {{"发票基本信息-发票号码", kText, "InvoiceNo"}, KAll},
    {{"商品信息-商品名称", kTextLine, "GoodsInfos:Item"}, KAll},
    {{"商品信息-规格型号", kTextLine, "GoodsInfos:Specification"}, K3},
    {{"商品信息-产权证书/不动产权证号", kTextLine, "GoodsInfos:Specification"}, K4},
    {{"商品信息-建筑服务发生地", kTextLine, "GoodsInfos:Specification"}, K6},
    {{"商品信息-单位", kTextLine, "GoodsInfos:MeasurementDimension"}, K3 | K5},
    {{"商品信息-面积单位", kTextLine, "GoodsInfos:MeasurementDimension"}, K4},
    {{"商品信息-建筑项目名称", kTextLine, "GoodsInfos:MeasurementDimension"}, K6},
    {{"商品信息-数量", kNumberLine, "GoodsInfos:Quantity"}, K3 | K4 | K5 | K7},
    {{"商品信息-单价", kNumberLine, "GoodsInfos:Price"}, K3 | K4 | K5 | K7},
    {{"商品信息-金额", kNumberLine, "GoodsInfos:Amount"}, KAll},
    {{"商品信息-税额", kNumberLine, "GoodsInfos:TaxAmount"}, KAll},
    {{"商品信息-税率/征收率", kNumberLine, "GoodsInfos:TaxScheme"}, KAll},
    {{"商品信息-价税合计", kNumber, "TaxInclusiveTotalAmount"}, KAll},
    {{"商品信息-运输工具类型", kTextLine, "FreightServices:TypeOfTransportationMeans"}, K5},
    {{"商品信息-运输工具牌号", kTextLine, "FreightServices:TransportationMeansNo"}, K5},
    {{"商品信息-起始地", kTextLine, "FreightServices:Departure"}, K5},
    {{"商品信息-到达地", kTextLine, "FreightServices:Destination"}, K5},
    {{"商品信息-运输货物名称", kTextLine, "FreightServices:NameOfGoodsTransported"}, K5},
    {{"商品信息-出行人", kTextLine, "PassengerTransportations:NameOfPassenger"}, K7},
    {{"商品信息-有效身份证件号", kTextLine, "PassengerTransportations:PassengerIdentificationNumber"}, K7},
    {{"商品信息-出行日期", kTextLine, "PassengerTransportations:TravelDate"}, K7},
    {{"商品信息-出发地", kTextLine, "PassengerTransportations:Departure"}, K7},
    {{"商品信息-到达地", kTextLine, "PassengerTransportations:Destination"}, K7},
    {{"商品信息-等级", kTextLine, "PassengerTransportations:Grade"}, K7},
    {{"商品信息-交通工具类型", kTextLine, "PassengerTransportations:VehicleType"}, K7},
    {{"购买方信息-购买方名称", kText, "Buyer:BuyerName"}, KAll},
    {{"购买方信息-纳税人识别号", kText, "Buyer:BuyerTaxID"}, KAll},
    {{"销售方信息-销售方名称", kText, "Seller:SellerName"}, KAll},
    {{"销售方信息-纳税人识别号", kText, "Seller:SellerTaxID"}, KAll},
    {{"其他信息-备注", kText, "Note"}, KAll},
    {{"其他信息-验证结果", kText, "Verification"}, KAll},  // set by the command line's excel --verify
};

// Kind 11 ("Railway"): one line per ticket, from the invoice's "RailwayTickets".
const CatalogueEntry kRailwayEntries[] = {
    {"发票基本信息-开票日期", kText, "IssueDate"},
    {"发票基本信息-发票号码", kText, "InvoiceNo"},
    {"客票信息-乘车人", kTextLine, "RailwayTickets:Name"},
    {"客票信息-有效身份证件号", kTextLine, "RailwayTickets:IdNumber"},
    {"客票信息-车次", kTextLine, "RailwayTickets:TrainNumber"},
    {"客票信息-出发站", kTextLine, "RailwayTickets:DepartureStation"},
    {"客票信息-到达站", kTextLine, "RailwayTickets:DestinationStation"},
    {"客票信息-乘车日期", kTextLine, "RailwayTickets:TravelDate"},
    {"客票信息-开车时间", kTextLine, "RailwayTickets:DepartureTime"},
    {"客票信息-席别", kTextLine, "RailwayTickets:SeatLevel"},
    {"客票信息-电子客票号", kTextLine, "RailwayTickets:ETicketNumber"},
    {"金额信息-票价", kNumber, "TaxInclusiveTotalAmount"},
    {"金额信息-金额", kNumber, "TaxExclusiveTotalAmount"},
    {"金额信息-税额", kNumber, "TaxTotalAmount"},
    {"购买方信息-购买方名称", kText, "Buyer:BuyerName"},
    {"购买方信息-统一社会信用代码", kText, "Buyer:BuyerTaxID"},
};

// Assigns a whole new spec, so an entry already under this key is replaced and its column goes
// back to 0.
void Insert(ReportTemplate& t, const CatalogueEntry& e) {
  t.columns[CCA_String(e.key)] = MakeColumnSpec(e.flags, e.path);
}

}  // namespace

// Gives 1 to 11, "Railway" included, or 0 for an unknown name; WriteReportJson skips an invoice
// whose kind is 0.
int MainTypeFromName(const CCA_String& name) {
  for (int i = 0; i < kRailway; ++i)
    if (name.CompareNoCase(CCA_String(kKindNames[i])) == 0) return i + 1;
  return 0;
}

CCA_String ReportTypeName(int mainType) {
  // Guards the index below at both ends: 0 would read before the array and 12 past it.
  if (mainType < 1 || mainType > kRailway) return CCA_String("Unknown");
  return CCA_String(kKindNames[mainType - 1]);
}

// With flags 0x102 and "GoodsInfos:Price", valueKind is 0x102 & 0xFF = 2, perLine is true, and the
// colon at index 10 splits the path into "GoodsInfos" and "Price".
ColumnSpec MakeColumnSpec(int flags, const char* pathText) {
  ColumnSpec spec;
  spec.valueKind = flags & 0xFF;
  spec.perLine = (flags & 0x100) != 0;
  // A null path is taken as "", which still gives one empty member, so path is never left empty.
  std::string text = pathText ? pathText : "";
  size_t start = 0;
  while (true) {
    size_t colon = text.find(':', start);
    if (colon == std::string::npos) {
      spec.path.emplace_back(text.substr(start));
      break;
    }
    spec.path.emplace_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  return spec;
}

// mainType must be set before the call, as it alone selects the entries and totals.
void BuildColumnCatalogue(ReportTemplate& t) {
  // Cleared first because lineArrays is filled by appending below, and because a kind without a
  // catalogue returns early and must not keep older lists.
  t.linesPath.clear();
  t.lineArrays.clear();
  t.totalColumns.clear();
  t.totalLabels.clear();
  t.totalFormats.clear();
  const int kind = t.mainType;
  // Tested before the range check below, which would turn kind 11 away.
  if (kind == kRailway) {
    for (const CatalogueEntry& e : kRailwayEntries) Insert(t, e);
    t.linesPath = {CCA_String("RailwayTickets")};
    t.lineArrays = {{CCA_String("RailwayTickets")}};
    // The three totals lists run in parallel: the label and format at an index belong to the
    // column at that index, so they must keep the same length and order.
    t.totalColumns = {CCA_String("金额信息-票价"), CCA_String("金额信息-金额"), CCA_String("金额信息-税额")};
    t.totalLabels = {CCA_String("总计：票价"), CCA_String(",\"    金额"), CCA_String(",\"    税额")};
    t.totalFormats = {CCA_String("0.00"), CCA_String("0.00"), CCA_String("0.00")};
    return;
  }
  // Kinds 8 to 10 have names but no entries, so they leave here too.
  if (kind < 1 || kind > 7) return;  // no catalogue: every list stays empty

  if (kind <= 2) {
    for (const CatalogueEntry& e : kStandardEntries) Insert(t, e);
  } else {
    // For kind 5 this is 1 << 2 = 4, which is K5.
    const unsigned bit = 1u << (kind - 3);
    for (const KindEntry& e : kTemplateKindEntries)
      if (e.kinds & bit) Insert(t, e.entry);
  }

  t.linesPath = {CCA_String("GoodsInfos")};
  // The arrays the per-line entries read, each once.
  std::set<std::string> seen;
  // columns is a map, so the arrays are found in the order of the header keys, not of the tables
  // above. Kind 5 gives "GoodsInfos" and "FreightServices", kind 7 "GoodsInfos" and
  // "PassengerTransportations".
  for (const auto& [key, spec] : t.columns) {
    // A path with a single member has no array in front of its value.
    if (!spec.perLine || spec.path.size() < 2) continue;
    // Dropping the last member leaves the array itself: "GoodsInfos:Price" becomes "GoodsInfos".
    std::vector<CCA_String> array(spec.path.begin(), spec.path.end() - 1);
    std::string joined;
    // The ":" after each member keeps different paths apart; without it, "ab" then "c" would look
    // the same as "a" then "bc".
    for (const CCA_String& member : array) joined += member.str() + ":";
    if (seen.insert(joined).second) t.lineArrays.push_back(std::move(array));
  }

  // The same four keys serve kinds 1 to 7, although kind 6 has no entry for "商品信息-数量".
  t.totalColumns = {CCA_String("商品信息-数量"), CCA_String("商品信息-金额"), CCA_String("商品信息-税额"),
                    CCA_String("商品信息-价税合计")};
  // Only the wording for amount and tax differs between the branches; both keep the order of
  // totalColumns.
  if (kind <= 2)
    t.totalLabels = {CCA_String("总计：数量"), CCA_String(",\"    总金额"), CCA_String(",\"    总税额"),
                     CCA_String(",\"    价税合计")};
  else
    t.totalLabels = {CCA_String("总计：数量"), CCA_String(",\"    金额"), CCA_String(",\"    税额"),
                     CCA_String(",\"    价税合计")};
  t.totalFormats = {CCA_String("0.00"), CCA_String("0.00"), CCA_String("0.00"), CCA_String("0.00")};
}
