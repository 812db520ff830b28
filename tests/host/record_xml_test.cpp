// The host invoice record against the issuer's invoice XML of the real samples.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "host/ca_stream.h"
#include "host/ca_xml.h"
#include "host/invoice_record.h"
#include "tests/support/samples.h"

namespace {

using billtally_test::Sample;

// The bytes of one entry of a zip package; false when the package or entry is missing.
bool ReadZipEntry(const std::string& path, const std::string& entry, std::string& out) {
  // The archive is closed on every path once it has opened, and the entry's handle is closed
  // before it.
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) return false;
  zip_stat_t st;
  bool ok = false;
  // libzip flags in st.valid which members it filled in, so st.size counts only when ZIP_STAT_SIZE
  // is set.
  if (zip_stat(archive, entry.c_str(), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
    if (zip_file_t* file = zip_fopen(archive, entry.c_str(), 0)) {
      // zip_fread writes straight into the string, which therefore needs its full size first. A
      // short read or an error return differs from st.size and gives false, though out has been
      // resized by then.
      out.resize(st.size);
      ok = zip_fread(file, out.data(), st.size) == static_cast<zip_int64_t>(st.size);
      zip_fclose(file);
    }
  }
  zip_close(archive);
  return ok;
}

// Cuts everything through the first colon, so "fp:Item" gives "Item"; a name without a prefix
// comes back whole.
std::string LocalName(const pugi::xml_node& n) {
  std::string name = n.name();
  size_t colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Joins all direct text and CDATA children, because a comment or child element can split the text
// into several nodes. Text inside child elements is left out.
std::string Text(const pugi::xml_node& n) {
  std::string text;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  return text;
}

// Creates the shared context on first use, which RecordXml depends on. A failed parse is reported
// as a test failure but still returns a default record, so callers go on. The document is
// destroyed on return, and the record is read after that.
G_InvoiceInfoData ReadRecord(const std::string& xml) {
  if (!CCA_Context::Get()) CCA_Context::Create();
  std::unique_ptr<ICA_XMLDoc> doc(CCA_Context::Get()->GetXMLFactory()->ParseXMLText(xml.data(), xml.size()));
  G_InvoiceInfoData record;
  EXPECT_TRUE(doc);
  if (doc) EXPECT_TRUE(record.FromXml(doc->GetRootNode()));
  return record;
}

// Needs an existing CCA_Context, since it calls Get() without creating one: a test that has not
// gone through ReadRecord must create it first. The same factory builds the nodes and saves the
// document, and the bytes are copied out by size before the writer is freed.
std::string RecordXml(const G_InvoiceInfoData& record) {
  CCA_XMLFactory* factory = CCA_Context::Get()->GetXMLFactory();
  std::unique_ptr<ICA_XMLDoc> doc(factory->CreateXMLDoc());
  doc->SetRootNode(record.ToXml(factory));
  std::unique_ptr<ICA_StreamWriter> writer(ICA_StreamWriter::CreateMemoryStreamWriter(-1));
  EXPECT_TRUE(factory->SaveXMLDoc(doc.get(), writer.get(), "utf-8"));
  return std::string(reinterpret_cast<const char*>(writer->GetBuffer()), writer->GetSize());
}

// These tables pair an element's local name with the member that holds it. The sample test
// compares through them and EveryFieldRoundTrips fills the record through them, so a new string
// field needs a row here: without one the sample test looks for the element in Extention and the
// round trip leaves the field unset.
const std::map<std::string, CCA_String G_InvoiceInfoData::*> kStrings = {
    {"InvoiceCode", &G_InvoiceInfoData::InvoiceCode},
    {"InvoiceNo", &G_InvoiceInfoData::InvoiceNo},
    {"TypeCode", &G_InvoiceInfoData::TypeCode},
    {"MachineNo", &G_InvoiceInfoData::MachineNo},
    {"IssueDate", &G_InvoiceInfoData::IssueDate},
    {"TaxControlCode", &G_InvoiceInfoData::TaxControlCode},
    {"InvoiceCheckCode", &G_InvoiceInfoData::InvoiceCheckCode},
    {"GraphCode", &G_InvoiceInfoData::GraphCode},
    {"InvoiceSIA1", &G_InvoiceInfoData::InvoiceSIA1},
    {"InvoiceSIA2", &G_InvoiceInfoData::InvoiceSIA2},
    {"Payee", &G_InvoiceInfoData::Payee},
    {"Checker", &G_InvoiceInfoData::Checker},
    {"InvoiceClerk", &G_InvoiceInfoData::InvoiceClerk},
    {"InvoiceTitle", &G_InvoiceInfoData::InvoiceTitle},
    {"Note", &G_InvoiceInfoData::Note},
    {"Signature", &G_InvoiceInfoData::Signature},
};
// Kept apart from the strings because the members are doubles: the sample test converts the
// element text with atof before comparing.
const std::map<std::string, double G_InvoiceInfoData::*> kAmounts = {
    {"TaxInclusiveTotalAmount", &G_InvoiceInfoData::TaxInclusiveTotalAmount},
    {"TaxExclusiveTotalAmount", &G_InvoiceInfoData::TaxExclusiveTotalAmount},
    {"TaxTotalAmount", &G_InvoiceInfoData::TaxTotalAmount},
};
const std::map<std::string, CCA_String G_SellerInfoData::*> kSeller = {
    {"SellerTaxID", &G_SellerInfoData::SellerTaxID},
    {"SellerName", &G_SellerInfoData::SellerName},
    {"SellerAddrTel", &G_SellerInfoData::SellerAddrTel},
    {"SellerFinancialAccount", &G_SellerInfoData::SellerFinancialAccount},
};
const std::map<std::string, CCA_String G_BuyerInfoData::*> kBuyer = {
    {"BuyerTaxID", &G_BuyerInfoData::BuyerTaxID},
    {"BuyerName", &G_BuyerInfoData::BuyerName},
    {"BuyerAddrTel", &G_BuyerInfoData::BuyerAddrTel},
    {"BuyerFinancialAccount", &G_BuyerInfoData::BuyerFinancialAccount},
};
// Amount and TaxAmount are doubles and cannot share this member pointer type, so the tests handle
// them by name.
const std::map<std::string, CCA_String G_GoodsInfosData::*> kGoods = {
    {"Item", &G_GoodsInfosData::Item},
    {"Specification", &G_GoodsInfosData::Specification},
    {"MeasurementDimension", &G_GoodsInfosData::MeasurementDimension},
    {"Quantity", &G_GoodsInfosData::Quantity},
    {"Price", &G_GoodsInfosData::Price},
    {"TaxScheme", &G_GoodsInfosData::TaxScheme},
};

// Gives the first value stored under the key. The separate flag is needed because an element kept
// with empty text would otherwise look the same as one that was lost.
std::string ExtentionValue(const G_InvoiceInfoData& r, const std::string& key, bool& found) {
  for (const auto& [k, v] : r.Extention.fields)
    if (k.str() == key) {
      found = true;
      return v.str();
    }
  found = false;
  return std::string();
}

class SampleAttachment : public ::testing::TestWithParam<const char*> {};

// pugixml reads the same XML independently and serves as the reference. Every element below the
// root must turn up in the record: in a string or amount field, in the seller, buyer or goods
// lines, or else in Extention under its name. An element the reader drops therefore fails the test
// even when no table knows it.
TEST_P(SampleAttachment, FromXmlFillsEveryFieldTheXmlHolds) {
  std::string xml;
  ASSERT_TRUE(ReadZipEntry(Sample(GetParam()), "Doc_0/Attachs/original_invoice.xml", xml))
      << "sample missing: " << Sample(GetParam());
  pugi::xml_document truth;
  ASSERT_TRUE(truth.load_buffer(xml.data(), xml.size()));
  pugi::xml_node root = truth.document_element();
  ASSERT_EQ(LocalName(root), "eInvoice");

  G_InvoiceInfoData r = ReadRecord(xml);
  EXPECT_EQ(r._version.str(), root.attribute("Version").value());
  // pugixml does not interpret namespaces, so the declaration can be read like an ordinary
  // attribute.
  EXPECT_EQ(r._namespace.str(), root.attribute("xmlns:fp").value());

  int compared = 0, goodsSeen = 0;
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string name = LocalName(child);
    SCOPED_TRACE(name);
    if (auto s = kStrings.find(name); s != kStrings.end()) {
      EXPECT_EQ((r.*(s->second)).str(), Text(child));
      ++compared;
    } else if (auto a = kAmounts.find(name); a != kAmounts.end()) {
      EXPECT_DOUBLE_EQ(r.*(a->second), std::atof(Text(child).c_str()));
      ++compared;
    } else if (name == "Seller" || name == "Buyer") {
      for (pugi::xml_node f : child.children()) {
        if (f.type() != pugi::node_element) continue;
        const std::string field = LocalName(f);
        SCOPED_TRACE(field);
        if (name == "Seller" && kSeller.count(field)) {
          EXPECT_EQ((r.Seller.*(kSeller.at(field))).str(), Text(f));
        } else if (name == "Buyer" && kBuyer.count(field)) {
          EXPECT_EQ((r.Buyer.*(kBuyer.at(field))).str(), Text(f));
        } else {
          // Party elements without a field are kept under a key that includes the parent, such as
          // "Seller/Issuea1", so the same element name under Buyer stays distinct.
          bool found = false;
          EXPECT_EQ(ExtentionValue(r, name + "/" + field, found), Text(f));
          EXPECT_TRUE(found) << "element not kept";
        }
        ++compared;
      }
    } else if (name == "GoodsInfos") {
      for (pugi::xml_node g : child.children()) {
        if (g.type() != pugi::node_element) continue;
        // Stops the test before the index below could run past the end when the record holds fewer
        // lines than the XML.
        ASSERT_LT(goodsSeen, r.GoodsInfos.GetSize());
        // The increment happens here, so the trace messages below count lines from 1.
        const G_GoodsInfosData& line = r.GoodsInfos[goodsSeen++];
        for (pugi::xml_node f : g.children()) {
          if (f.type() != pugi::node_element) continue;
          const std::string field = LocalName(f);
          SCOPED_TRACE(field + " of line " + std::to_string(goodsSeen));
          if (kGoods.count(field))
            EXPECT_EQ((line.*(kGoods.at(field))).str(), Text(f));
          else if (field == "Amount")
            EXPECT_DOUBLE_EQ(line.Amount, std::atof(Text(f).c_str()));
          else if (field == "TaxAmount")
            EXPECT_DOUBLE_EQ(line.TaxAmount, std::atof(Text(f).c_str()));
          else
            ADD_FAILURE() << "goods element without a field";
          ++compared;
        }
      }
    } else {
      bool found = false;
      EXPECT_EQ(ExtentionValue(r, name, found), Text(child));
      EXPECT_TRUE(found) << "element not kept";
      ++compared;
    }
  }
  // The walk only proves that no line is missing; this also catches extra lines in the record.
  EXPECT_EQ(goodsSeen, r.GoodsInfos.GetSize());
  // Keeps the test from passing when the walk found little or nothing to compare.
  EXPECT_GT(compared, 20);
  EXPECT_FALSE(r.InvoiceCode.IsEmpty());
  EXPECT_FALSE(r.MachineNo.IsEmpty());
}

// Writes the record out and reads it back, once as XML and once as JSON, and expects an equal
// record each time. Fields wrongly read from the sample would survive both trips, so this relies
// on the test above for correct contents.
TEST_P(SampleAttachment, XmlAndJsonFormsGiveTheRecordBack) {
  std::string xml;
  ASSERT_TRUE(ReadZipEntry(Sample(GetParam()), "Doc_0/Attachs/original_invoice.xml", xml))
      << "sample missing: " << Sample(GetParam());
  G_InvoiceInfoData r = ReadRecord(xml);
  // Two empty records would compare equal, so the round trips mean something only if the first
  // read filled the record.
  ASSERT_FALSE(r.InvoiceNo.IsEmpty());

  G_InvoiceInfoData fromXml = ReadRecord(RecordXml(r));
  EXPECT_TRUE(fromXml == r);

  G_InvoiceInfoData fromJson;
  ASSERT_TRUE(fromJson.FromJson(*r.ToJson()));
  EXPECT_TRUE(fromJson == r);
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleAttachment, ::testing::Values("standard-1p.ofd", "standard-goodslist-5p.ofd"),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names. The part before the dot is kept and other characters become
                           // underscores: "standard-1p.ofd" gives "standard_1p".
                           std::string n = info.param;
                           std::string out;
                           for (char c : n.substr(0, n.find('.')))
                             out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return out;
                         });

TEST(RecordForms, EveryFieldRoundTrips) {
  G_InvoiceInfoData r;
  int i = 0;
  // The field name and a running number make each value different, so two swapped fields cannot
  // compare equal.
  for (const auto& [name, member] : kStrings) r.*member = CCA_String(name + " 值 " + std::to_string(++i));
  r.TaxInclusiveTotalAmount = 113.0;
  r.TaxExclusiveTotalAmount = 100.0;
  r.TaxTotalAmount = 13.0;
  for (const auto& [name, member] : kSeller) r.Seller.*member = CCA_String("销售方 " + name);
  for (const auto& [name, member] : kBuyer) r.Buyer.*member = CCA_String("购买方 " + name);
  // Covers a plain key, an element that must survive with an empty value, and a key that belongs
  // below Seller.
  r.Extention.fields = {{"DocID", "01"}, {"Tpvn", ""}, {"Seller/Issuea1", "x"}};
  r._version = "1.0";
  r._namespace = "http://www.edrm.org.cn/schema/e-invoice/2019";
  for (int k = 0; k < 3; ++k) {
    G_GoodsInfosData line;
    for (const auto& [name, member] : kGoods) line.*member = CCA_String(name + std::to_string(k));
    // Quarters and halves are exact in binary, so these amounts can return from their text
    // unchanged and satisfy the exact record comparison.
    line.Amount = 10.25 + k;
    line.TaxAmount = 1.5 + k;
    r.GoodsInfos.Add(line);
  }
  // RecordXml runs before ReadRecord in the next statement, so the context has to exist already.
  if (!CCA_Context::Get()) CCA_Context::Create();
  EXPECT_TRUE(ReadRecord(RecordXml(r)) == r);
  G_InvoiceInfoData fromJson;
  ASSERT_TRUE(fromJson.FromJson(*r.ToJson()));
  EXPECT_TRUE(fromJson == r);

  // The JSON form keeps the page kind of each goods line as well.
  r.GoodsInfos[1].ExtraJson = "{\"Type\":2}";
  // Set only after the XML comparison above, which therefore runs without a page kind on any line.
  r.GoodsInfos[1].ExtraJsonType = "string";
  G_InvoiceInfoData again;
  ASSERT_TRUE(again.FromJson(*r.ToJson()));
  EXPECT_TRUE(again == r);
}

// Goods lines of a small document: any prefix or none, elements the line has no field for,
// siblings that are not goods lines, a field given twice (the later one stays), amounts after
// texts and texts after amounts.
TEST(RecordForms, GoodsLinesAreReadByLocalName) {
  const std::string xml =
      R"(<?xml version="1.0" encoding="UTF-8"?>)"
      R"(<fp:eInvoice xmlns:fp="urn:x" xmlns:q="urn:y"><fp:GoodsInfos>)"
      R"(<fp:GoodsInfo><fp:TaxAmount>1.30</fp:TaxAmount><fp:Item>一</fp:Item><fp:Amount>10.00</fp:Amount>)"
      R"(<fp:Price>10</fp:Price><fp:Note>not a goods field</fp:Note></fp:GoodsInfo>)"
      R"(<fp:Other><fp:Item>not a line</fp:Item></fp:Other>)"
      R"(<GoodsInfo><Item>二</Item><Item>二改</Item><q:TaxScheme>13%</q:TaxScheme><Amounts>5</Amounts>)"
      R"(<MeasurementDimension>个</MeasurementDimension><Specification>S</Specification><Quantity>3</Quantity>)"
      R"(</GoodsInfo></fp:GoodsInfos></fp:eInvoice>)";
  // A local factory is enough here, as this test neither uses the shared context nor writes XML.
  CCA_XMLFactory factory;
  std::unique_ptr<ICA_XMLDoc> doc(factory.ParseXMLText(xml.data(), xml.size()));
  ASSERT_TRUE(doc);
  ICA_XMLNode root = doc->GetRootNode();
  EXPECT_STREQ(root.LocalNameText(), "eInvoice");
  // A default node gives an empty string, not a null pointer.
  EXPECT_STREQ(ICA_XMLNode().LocalNameText(), "");
  G_InvoiceInfoData r;
  ASSERT_TRUE(r.FromXml(root));
  // The element named Other holds an Item too but must not become a line, so there are two lines
  // and not three.
  ASSERT_EQ(r.GoodsInfos.GetSize(), 2);
  const G_GoodsInfosData& a = r.GoodsInfos[0];
  EXPECT_EQ(a.Item.str(), "一");
  EXPECT_EQ(a.Price.str(), "10");
  EXPECT_DOUBLE_EQ(a.Amount, 10.0);
  EXPECT_DOUBLE_EQ(a.TaxAmount, 1.3);
  EXPECT_TRUE(a.Specification.IsEmpty());
  const G_GoodsInfosData& b = r.GoodsInfos[1];
  // The second Item in the same line replaces the first and is not joined to it.
  EXPECT_EQ(b.Item.str(), "二改");
  EXPECT_EQ(b.TaxScheme.str(), "13%");
  EXPECT_EQ(b.MeasurementDimension.str(), "个");
  EXPECT_EQ(b.Specification.str(), "S");
  EXPECT_EQ(b.Quantity.str(), "3");
  EXPECT_DOUBLE_EQ(b.Amount, 0.0) << "\"Amounts\" is not \"Amount\"";
}

// The fields of a goods line in any order (each rotation of the usual order, reversed, mixed),
// element contents of every shape (CDATA, text around a comment or a child element, empty),
// and amounts read exactly as atof reads their text, bit for bit: plain decimals of every
// length up to 15 digits and past it, signs, lone points, exponents, hex, trailing text,
// spaces, and random decimals.
TEST(RecordForms, GoodsLineFieldsInAnyOrderAndAmountsAsAtofReadsThem) {
  // The contents differ in shape on purpose. Text on both sides of a comment or child element is
  // joined, and the child's own text is skipped, so "个<b>x</b>件" reads as "个件".
  const std::vector<std::pair<std::string, std::string>> fields = {{"Item", "一<!--c-->二"},
                                                                   {"Specification", "<![CDATA[S<1>]]>"},
                                                                   {"MeasurementDimension", "个<b>x</b>件"},
                                                                   {"Quantity", ""},
                                                                   {"Price", "10"},
                                                                   {"TaxScheme", "13%"},
                                                                   {"Amount", "10.00"},
                                                                   {"TaxAmount", "1.30"}};
  std::vector<std::vector<size_t>> orders;
  // Builds one order per starting field; starting at 2 gives 2, 3, 4, 5, 6, 7, 0, 1. With the
  // reversed and the mixed order below that makes ten lines.
  for (size_t r = 0; r < fields.size(); ++r) {
    std::vector<size_t> o;
    for (size_t k = 0; k < fields.size(); ++k) o.push_back((r + k) % fields.size());
    orders.push_back(o);
  }
  orders.push_back({7, 6, 5, 4, 3, 2, 1, 0});
  orders.push_back({6, 0, 7, 1, 5, 2, 4, 3});
  std::string xml = R"(<fp:eInvoice xmlns:fp="urn:x"><fp:GoodsInfos>)";
  for (const auto& o : orders) {
    xml += "<fp:GoodsInfo>";
    for (size_t k : o) xml += "<fp:" + fields[k].first + ">" + fields[k].second + "</fp:" + fields[k].first + ">";
    xml += "</fp:GoodsInfo>";
  }
  // The cases sit where a shortcut for plain decimals could part from atof. "12.50abc" reads as
  // 12.5, "1,234.00" stops at the comma and gives 1, "0x1A" is 26, "-0.00" keeps its sign, and
  // 9007199254740993 is 2^53 + 1, which a double cannot hold.
  std::vector<std::string> amounts = {"10000.00",
                                      "-526.00",
                                      "-0.00",
                                      "+5",
                                      ".5",
                                      "7.",
                                      "",
                                      ".",
                                      "-",
                                      "1e3",
                                      "12.50abc",
                                      " 12.5",
                                      "0x1A",
                                      "123456789012345",
                                      "1234567890123456",
                                      "99999999999999.9",
                                      "0.000000000000001",
                                      "1,234.00",
                                      "inf",
                                      "nan",
                                      "1.2.3",
                                      "00012.3400",
                                      "+.25",
                                      "-.",
                                      "9007199254740993",
                                      "0.1",
                                      "0.3",
                                      "2.675",
                                      "1.005",
                                      "4.35"};
  // A fixed seed yields the same texts on every run, so a failure can be repeated. The unsigned
  // arithmetic wraps modulo 2^32 by definition.
  std::uint32_t seed = 99;
  auto next = [&]() { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 3000; ++i) {
    std::string t = next() % 4 == 0 ? "-" : "";
    // Up to 13 whole and 4 fraction digits give at most 17, so the texts fall on both sides of 15
    // digits. With none of either, the text can be empty, a lone sign or a lone point.
    const int whole = static_cast<int>(next() % 14), frac = static_cast<int>(next() % 5);
    for (int k = 0; k < whole; ++k) t += static_cast<char>('0' + next() % 10);
    // A fraction always needs the point; without one the point is left to chance, which also gives
    // texts such as "12.".
    if (frac > 0 || next() % 2) t += '.';
    for (int k = 0; k < frac; ++k) t += static_cast<char>('0' + next() % 10);
    amounts.push_back(t);
  }
  for (const std::string& a : amounts)
    xml += "<fp:GoodsInfo><fp:Amount>" + a + "</fp:Amount><fp:TaxAmount>" + a + "</fp:TaxAmount></fp:GoodsInfo>";
  xml += "</fp:GoodsInfos><fp:TaxInclusiveTotalAmount>-526.00</fp:TaxInclusiveTotalAmount></fp:eInvoice>";
  G_InvoiceInfoData r = ReadRecord(xml);
  // The order lines come first and the amount lines follow, so amount i is found at orders.size()
  // + i below.
  ASSERT_EQ(r.GoodsInfos.GetSize(), static_cast<int>(orders.size() + amounts.size()));
  for (size_t i = 0; i < orders.size(); ++i) {
    const G_GoodsInfosData& line = r.GoodsInfos[static_cast<int>(i)];
    EXPECT_EQ(line.Item.str(), "一二") << i;
    EXPECT_EQ(line.Specification.str(), "S<1>") << i;
    EXPECT_EQ(line.MeasurementDimension.str(), "个件") << i;
    EXPECT_EQ(line.Quantity.str(), "") << i;
    EXPECT_EQ(line.Price.str(), "10") << i;
    EXPECT_EQ(line.TaxScheme.str(), "13%") << i;
    EXPECT_EQ(line.Amount, 10.0) << i;
    EXPECT_EQ(line.TaxAmount, 1.3) << i;
  }
  // Compares the stored bits because == would accept 0.0 for -0.0 and would reject a NaN even
  // against itself.
  auto bits = [](double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  for (size_t i = 0; i < amounts.size(); ++i) {
    const G_GoodsInfosData& line = r.GoodsInfos[static_cast<int>(orders.size() + i)];
    const double want = amounts[i].empty() ? 0.0 : std::atof(amounts[i].c_str());
    EXPECT_EQ(bits(line.Amount), bits(want)) << "'" << amounts[i] << "'";
    EXPECT_EQ(bits(line.TaxAmount), bits(want)) << "'" << amounts[i] << "'";
  }
  // The total stands after the goods lines in the document, so this also shows that reading goes
  // on past them, and it holds a header amount to the same exactness.
  EXPECT_EQ(bits(r.TaxInclusiveTotalAmount), bits(-526.0));
}

}  // namespace
