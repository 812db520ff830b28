// Kind names, the column catalogue, number reading, JSON paths and the totals formula.
#include <gtest/gtest.h>

#include "excel/excel_report.h"
#include "tests/excel/excel_test_support.h"

namespace {

// Plain std::string copies let gtest compare a whole path or list with literals in one EXPECT_EQ
// and print both sides readably when they differ.
std::vector<std::string> Strings(const std::vector<CCA_String>& v) {
  std::vector<std::string> out;
  for (const auto& s : v) out.push_back(s.str());
  return out;
}

// The whole name has to match apart from case: a blank at either end, a missing last letter or an
// added one gives 0, the same answer as for an empty name.
TEST(MainTypeFromName, NamesAreMatchedWithoutCaseAndNothingElseMatches) {
  const std::pair<const char*, int> cases[] = {
      {"Standard", 1},      {"standard", 1},      {"STANDARD", 1},      {"Toll", 2},      {"conventional", 3},
      {"Immovable", 4},     {"Freightage", 5},    {"Architectural", 6}, {"Passenger", 7}, {"Medical", 8},
      {"secondhandcar", 9}, {"MotorVehicle", 10}, {"Unknown", 0},       {"", 0},          {"Toll ", 0},
      {" Toll", 0},         {"Standar", 0},       {"StandardX", 0},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(MainTypeFromName(CCA_String(name)), kind) << name;
}

// The low bits of the flags give the value kind and 0x100 marks a per-line column, so 0x102 reads
// as kind 2, per line. A slash does not split: "Buyer/BuyerName" stays a single member name, while
// "Buyer:BuyerName" becomes two.
TEST(MakeColumnSpec, FlagsGiveKindAndPerLineAndThePathIsSplitAtColons) {
  struct Case {
    int flags;
    const char* path;
    int kind;
    bool perLine;
    std::vector<std::string> members;
  };
  const Case cases[] = {
      {0x101, "GoodsInfos:Item", 1, true, {"GoodsInfos", "Item"}},
      {0x102, "GoodsInfos:Amount", 2, true, {"GoodsInfos", "Amount"}},
      {1, "Note", 1, false, {"Note"}},
      {2, "TaxInclusiveTotalAmount", 2, false, {"TaxInclusiveTotalAmount"}},
      {1, "Buyer:BuyerName", 1, false, {"Buyer", "BuyerName"}},
      {1, "Buyer/BuyerName", 1, false, {"Buyer/BuyerName"}},
  };
  for (const Case& c : cases) {
    ColumnSpec spec = MakeColumnSpec(c.flags, c.path);
    EXPECT_EQ(spec.valueKind, c.kind) << c.path;
    EXPECT_EQ(spec.perLine, c.perLine) << c.path;
    EXPECT_EQ(Strings(spec.path), c.members) << c.path;
    // A new spec stands at column 0 until a template places it. As 0 is also the index of column
    // A, this value cannot tell an unplaced column from a placed one; the totals tests below rely
    // on columnHeaders for that.
    EXPECT_EQ(spec.column, 0);
  }
}

// Builds a fresh catalogue on each call, so columns and sums set by one test do not reach another.
// The caller has to hold the returned pointer for as long as it uses a reference into the
// template.
std::unique_ptr<ReportTemplate> Catalogue(int kind) {
  auto t = std::make_unique<ReportTemplate>();
  t->mainType = kind;
  BuildColumnCatalogue(*t);
  return t;
}

// Kinds without a catalogue, among them 0, -1 and 12, must leave the template empty rather than
// fall back to the entries of another kind.
TEST(BuildColumnCatalogue, EveryKindGetsItsEntriesAndTotals) {
  const std::pair<int, size_t> counts[] = {{1, 24},  {2, 24}, {3, 17}, {4, 17}, {5, 21}, {6, 15}, {7, 22},
                                           {11, 16}, {0, 0},  {8, 0},  {9, 0},  {10, 0}, {12, 0}, {-1, 0}};
  for (const auto& [kind, count] : counts) {
    auto owned = Catalogue(kind);
    ReportTemplate& t = *owned;
    EXPECT_EQ(t.columns.size(), count) << "kind " << kind;
    // Kind 11 is checked apart and skips the rest, because its lines come from RailwayTickets and
    // its totals are other columns than those expected below.
    if (kind == 11) {
      // Railway tickets: one line per ticket, the totals of the fare and its parts.
      EXPECT_EQ(Strings(t.linesPath), std::vector<std::string>{"RailwayTickets"});
      EXPECT_EQ(t.lineArrays.size(), 1u);
      EXPECT_EQ(Strings(t.totalColumns), (std::vector<std::string>{"金额信息-票价", "金额信息-金额", "金额信息-税额"}));
      EXPECT_EQ(t.columns.at(CCA_String("客票信息-车次")).path.size(), 2u);
      continue;
    }
    // With no entries the lists that go with them must be empty too, so that no total or line
    // array is left without a column behind it.
    if (count == 0) {
      EXPECT_TRUE(t.linesPath.empty());
      EXPECT_TRUE(t.lineArrays.empty());
      EXPECT_TRUE(t.totalColumns.empty());
      EXPECT_TRUE(t.totalLabels.empty());
      EXPECT_TRUE(t.totalFormats.empty());
      continue;
    }
    EXPECT_EQ(Strings(t.linesPath), std::vector<std::string>{"GoodsInfos"});
    // Order matters here: columns, labels and formats belong together by position, so the second
    // label and the second format serve the second total column.
    EXPECT_EQ(Strings(t.totalColumns),
              (std::vector<std::string>{"商品信息-数量", "商品信息-金额", "商品信息-税额", "商品信息-价税合计"}));
    EXPECT_EQ(Strings(t.totalFormats), (std::vector<std::string>(4, "0.00")));
    // Labels after the first begin with a comma and an opening quote because they are pieces of
    // formula text: they end the Text(...) argument before them and open the next string of
    // CONCATENATE. Kinds 1 and 2 differ from the others in wording only.
    if (kind <= 2)
      EXPECT_EQ(Strings(t.totalLabels),
                (std::vector<std::string>{"总计：数量", ",\"    总金额", ",\"    总税额", ",\"    价税合计"}));
    else
      EXPECT_EQ(Strings(t.totalLabels),
                (std::vector<std::string>{"总计：数量", ",\"    金额", ",\"    税额", ",\"    价税合计"}));
  }
}

// One header can lead to different arrays, as 到达地 does for kinds 5 and 7, and one path can stand
// under different headers, as TaxScheme does for kinds 1 and 3. A lookup therefore needs the
// catalogue of the right kind.
TEST(BuildColumnCatalogue, SharedHeadersReadTheirKindsOwnPaths) {
  struct Case {
    int kind;
    const char* key;
    std::vector<std::string> path;  // empty: not in the kind's catalogue
  };
  const Case cases[] = {
      {5, "商品信息-到达地", {"FreightServices", "Destination"}},
      {7, "商品信息-到达地", {"PassengerTransportations", "Destination"}},
      {1, "商品信息-税率", {"GoodsInfos", "TaxScheme"}},
      {2, "商品信息-税率", {"GoodsInfos", "TaxScheme"}},
      {3, "商品信息-税率", {}},
      {3, "商品信息-税率/征收率", {"GoodsInfos", "TaxScheme"}},
      {1, "商品信息-税率/征收率", {}},
      {4, "商品信息-产权证书/不动产权证号", {"GoodsInfos", "Specification"}},
      {6, "商品信息-建筑项目名称", {"GoodsInfos", "MeasurementDimension"}},
      {6, "商品信息-数量", {}},
      {1, "购方信息-购方信息（购买方）", {"Buyer", "BuyerName"}},
      {3, "购买方信息-购买方名称", {"Buyer", "BuyerName"}},
      {3, "购方信息-购方信息（购买方）", {}},
  };
  for (const Case& c : cases) {
    auto owned = Catalogue(c.kind);
    ReportTemplate& t = *owned;
    // find leaves the map as it is; operator[] would insert the missing header and hide that the
    // kind lacks it.
    auto it = t.columns.find(CCA_String(c.key));
    if (c.path.empty()) {
      EXPECT_EQ(it, t.columns.end()) << c.kind << " " << c.key;
    } else {
      // ASSERT ends the test here, since the next line would otherwise dereference the end
      // iterator.
      ASSERT_NE(it, t.columns.end()) << c.kind << " " << c.key;
      EXPECT_EQ(Strings(it->second.path), c.path) << c.kind << " " << c.key;
    }
  }
}

// Many entries read GoodsInfos, yet the array is listed once. Arrays of other kinds must not
// appear, because the row count of an invoice is taken from this list.
TEST(BuildColumnCatalogue, PerLineArraysAreThoseTheEntriesRead) {
  auto arrays = [](int kind) {
    std::vector<std::string> out;
    auto owned = Catalogue(kind);
    for (const auto& a : owned->lineArrays) {
      std::string joined;
      for (const auto& m : a) joined += (joined.empty() ? "" : ":") + m.str();
      out.push_back(joined);
    }
    // Sorted so that the expectations do not depend on the order in which the arrays were
    // collected.
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(arrays(1), std::vector<std::string>{"GoodsInfos"});
  EXPECT_EQ(arrays(5), (std::vector<std::string>{"FreightServices", "GoodsInfos"}));
  EXPECT_EQ(arrays(7), (std::vector<std::string>{"GoodsInfos", "PassengerTransportations"}));
  EXPECT_TRUE(arrays(8).empty());
}

// Reading stops at the first character that cannot continue the number, so "13%" gives 13 and "1,"
// gives 1. A comma needs a digit before it, hence ",5" is refused, and a value too large for a
// double is refused instead of becoming infinity.
TEST(ReadReportNumber, LongestNumericPrefixWithThousandsSeparatorsDropped) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"12.5", true, 12.5},   {"12.5元", true, 12.5},   {"  7", true, 7},
      {"-3.25", true, -3.25}, {"1,234.00", true, 1234}, {"12,345,678.90", true, 12345678.9},
      {"13%", true, 13},      {"0.06", true, 0.06},     {"1e3", true, 1000},
      {"", false, 0},         {"免税", false, 0},       {"abc", false, 0},
      {",5", false, 0},       {"1,", true, 1},          {"1e999", false, 0},
      {"-1e999", false, 0},   {"inf", false, 0},        {"nan", false, 0},
      {"***", false, 0},
  };
  for (const Case& c : cases) {
    // No case expects -42, so a call that reports success without storing a value is noticed.
    // After a refusal v is not checked, and callers should not count on what it holds.
    double v = -42;
    EXPECT_EQ(ReadReportNumber(CCA_String(c.text), v), c.ok) << c.text;
    if (c.ok) EXPECT_DOUBLE_EQ(v, c.value) << c.text;
  }
}

TEST(GetJsonByPath, MembersAndArrayElementsAlongThePath) {
  auto invoice = xltest::ToTQJson({{"Note", "n"},
                                   {"Buyer", {{"BuyerName", "b"}}},
                                   {"GoodsInfos", {{{"Item", "a"}}, {{"Item", "b"}}}},
                                   {"Empty", nlohmann::json::array()}});
  auto text = [&](std::vector<CCA_String> path, int index) -> std::string {
    auto v = GetJsonByPath(invoice, path, index);
    return v ? ReportValueText(v).str() : "<none>";
  };
  EXPECT_EQ(text({"Note"}, -1), "n");
  EXPECT_EQ(text({"Buyer", "BuyerName"}, -1), "b");
  EXPECT_EQ(text({"Buyer", "Missing"}, -1), "<none>");
  // The index picks the element of the array met on the way, and the rest of the path goes on
  // inside it: index 1 reaches Item "b", index 2 is past the end and gives null.
  EXPECT_EQ(text({"GoodsInfos", "Item"}, 0), "a");
  EXPECT_EQ(text({"GoodsInfos", "Item"}, 1), "b");
  EXPECT_EQ(text({"GoodsInfos", "Item"}, 2), "<none>");
  EXPECT_EQ(text({"GoodsInfos", "Item"}, -1), "<none>");  // an array has no member Item
  EXPECT_EQ(text({"Note"}, 5), "n");                      // no array on the way: index unused
  EXPECT_EQ(text({"Empty"}, 0), "<none>");
  // An empty path gives the starting value itself, and a null start gives null.
  EXPECT_EQ(GetJsonByPath(invoice, {}, -1), invoice);
  EXPECT_EQ(GetJsonByPath(nullptr, {"Note"}, -1), nullptr);
}

// A JSON null, an absent member and an empty string all come out as empty text, so the text alone
// cannot tell them apart.
TEST(ReportValueText, StringsWithoutQuotesNumbersAsTextAbsentAsEmpty) {
  auto obj = xltest::ToTQJson({{"s", "13%"}, {"d", 339.5}, {"i", 12}, {"z", nullptr}, {"e", ""}});
  EXPECT_EQ(ReportValueText(obj->GetMember("s")).str(), "13%");
  EXPECT_EQ(ReportValueText(obj->GetMember("e")).str(), "");
  EXPECT_EQ(ReportValueText(obj->GetMember("z")).str(), "");
  EXPECT_EQ(ReportValueText(nullptr).str(), "");
  double v = 0;
  // Numbers are compared after reading them back, which leaves the exact digits of the text open.
  ASSERT_TRUE(ReadReportNumber(ReportValueText(obj->GetMember("d")), v));
  EXPECT_DOUBLE_EQ(v, 339.5);
  ASSERT_TRUE(ReadReportNumber(ReportValueText(obj->GetMember("i")), v));
  EXPECT_DOUBLE_EQ(v, 12);
}

// Data begins at sheet row 3, and the second argument is the zero-based index of the last data
// row: 11 ends the range at row 12. Column indexes are zero-based as well, so 5 is F and 10 is K.
TEST(BuildTotalsFormula, KindOneFormulaOverTheDataRows) {
  auto owned = Catalogue(1);
  ReportTemplate& t = *owned;
  for (auto [key, col] : std::vector<std::pair<const char*, int>>{
           {"商品信息-数量", 5}, {"商品信息-金额", 7}, {"商品信息-税额", 8}, {"商品信息-价税合计", 10}}) {
    // Both maps have to be filled: columns gives the position of a header, and columnHeaders
    // records that the template really has that column.
    t.columns[CCA_String(key)].column = col;
    t.columnHeaders[col] = CCA_String(key);
  }
  EXPECT_EQ(BuildTotalsFormula(t, 11).str(),
            "=CONCATENATE(\"总计：数量：\",Text(Sum(F3:F12),\"0.00\"),\"    总金额：\",Text(Sum(H3:H12),\"0.00\"),"
            "\"    总税额：\",Text(Sum(I3:I12),\"0.00\"),\"    价税合计：\",Text(Sum(K3:K12),\"0.00\"))");
  // One data row gives single cells; none gives the empty ranges F3:F2.
  EXPECT_NE(BuildTotalsFormula(t, 2).str().find("Sum(F3)"), std::string::npos);
  EXPECT_NE(BuildTotalsFormula(t, 1).str().find("Sum(F3:F2)"), std::string::npos);
  // Large row numbers are written in full.
  EXPECT_NE(BuildTotalsFormula(t, 1048575).str().find("Sum(K3:K1048576)"), std::string::npos);
}

// A total whose column the template lacks is left out of the formula and of its text, instead of
// a sum over column A under its label; with no total left there is no formula.
TEST(BuildTotalsFormula, TotalsOfColumnsTheTemplateLacksAreLeftOut) {
  auto owned = Catalogue(6);
  ReportTemplate& t = *owned;
  t.columns[CCA_String("商品信息-金额")].column = 2;
  t.columnHeaders[2] = CCA_String("商品信息-金额");
  t.columnSums[2] = 100.1 + 200.2;
  t.columnSums[0] = 999;  // what a sum over column A would pick up
  // The amount is the first total left, so its label loses the leading comma, which would
  // otherwise give CONCATENATE an empty first argument. Index 4 ends the range at row 5.
  EXPECT_EQ(BuildTotalsFormula(t, 4).str(), "=CONCATENATE(\"    金额：\",Text(Sum(C3:C5),\"0.00\"))");
  EXPECT_EQ(BuildTotalsText(t).str(), "    金额：300.30");
  // The amount still has its column 2 in columns, so the empty result shows that columnHeaders
  // decides whether a total is present.
  t.columnHeaders.clear();
  EXPECT_EQ(BuildTotalsFormula(t, 4).str(), "");
}

// The stored result is the text Excel computes: TEXT(SUM(...),"0.00"), rounded half away from zero.
TEST(BuildTotalsText, ShowsTheSumsAsTheFormulaDoes) {
  auto owned = Catalogue(1);
  ReportTemplate& t = *owned;
  for (auto [key, col] : std::vector<std::pair<const char*, int>>{
           {"商品信息-数量", 5}, {"商品信息-金额", 7}, {"商品信息-税额", 8}, {"商品信息-价税合计", 10}}) {
    t.columns[CCA_String(key)].column = col;
    t.columnHeaders[col] = CCA_String(key);
  }
  // A placed column without a stored sum shows as 0.00 and is not dropped.
  EXPECT_EQ(BuildTotalsText(t).str(), "总计：数量：0.00    总金额：0.00    总税额：0.00    价税合计：0.00");
  t.columnSums[5] = 3;
  t.columnSums[7] = 0.1 + 0.2 + 1499.705;  // 1500.005 less a few ulps: Excel shows 1500.01
  t.columnSums[8] = -0.001;                // never "-0.00"
  // This half is exact in binary, so it tells the rounding rules apart: away from zero gives .13,
  // where rounding to even would give .12.
  t.columnSums[10] = 1234567.125;
  EXPECT_EQ(BuildTotalsText(t).str(), "总计：数量：3.00    总金额：1500.01    总税额：0.00    价税合计：1234567.13");
}

// Just the arrays that the kind's entries read are measured, and a missing one counts as zero
// rows. Kind 7 with two goods and three passengers needs three rows; kind 8 reads no array and
// needs none, even when goods are present.
TEST(InvoiceRowCount, TheLongestPerLineArrayDecides) {
  struct Case {
    int kind;
    nlohmann::json invoice;
    int rows;
  };
  nlohmann::json two = nlohmann::json::array({{{"Item", "a"}}, {{"Item", "b"}}});
  nlohmann::json three =
      nlohmann::json::array({{{"NameOfPassenger", "x"}}, {{"NameOfPassenger", "y"}}, {{"NameOfPassenger", "z"}}});
  const Case cases[] = {
      {1, {{"GoodsInfos", two}}, 2},
      {1, {{"GoodsInfos", nlohmann::json::array()}}, 0},
      {1, nlohmann::json::object(), 0},
      {1, {{"GoodsInfos", two}, {"PassengerTransportations", three}}, 2},  // kind 1 does not read passengers
      {7, {{"GoodsInfos", two}, {"PassengerTransportations", three}}, 3},
      {7, {{"GoodsInfos", two}, {"PassengerTransportations", {{{"NameOfPassenger", "x"}}}}}, 2},
      {5, {{"FreightServices", three}}, 3},
      {8, {{"GoodsInfos", two}}, 0},
  };
  for (const Case& c : cases) {
    auto owned = Catalogue(c.kind);
    ReportTemplate& t = *owned;
    EXPECT_EQ(InvoiceRowCount(t, xltest::ToTQJson(c.invoice)), c.rows) << c.kind << " " << c.invoice.dump();
  }
}

}  // namespace
