// The host's JSON tree: parsing, shared children, limits.
#include <gtest/gtest.h>

#include <string>

#include "host/tq_json.h"

namespace {

std::string Text(const TQSharedPtr<TQJson>& j) { return j ? TQJsonFactory::BuildJsonString(j).str() : "(none)"; }

TEST(JsonTree, ParsingAndPrinting) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      // A member given twice keeps its first place and its last value.
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"([1,2.5,"x",null,true,{}])", R"([1,2.5,"x",null,true,{}])"},
      {R"( {"k" : "漢字"} )", R"({"k":"漢字"})"},
      {"18446744073709551615", "1.8446744073709552e+19"},  // beyond int64: a double
      {R"({"a":)", "(none)"},
      {"[1] x", "(none)"},  // trailing text
      {"", "(none)"},
      {"{'a':1}", "(none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(TQJsonFactory::ParseJsonString(c.in)), c.out) << c.in;
}

TEST(JsonTree, NumbersReadAsIntStayInRangeOrGiveTheDefault) {
  struct Case {
    const char* json;
    int want;
  };
  const Case cases[] = {
      {"2.9", 2},
      {"-2.9", -2},
      {"2147483647.5", 2147483647},
      {"-2147483648.9", -2147483648},
      {"2147483648.0", -7},
      {"-2147483649.0", -7},
      {"1e308", -7},
      {"-1e308", -7},
  };
  for (const Case& c : cases) {
    TQSharedPtr<TQJson> v = TQJsonFactory::ParseJsonString((std::string("{\"n\":") + c.json + "}").c_str());
    ASSERT_NE(v, nullptr) << c.json;
    EXPECT_EQ(v->GetInt("n", -7), c.want) << c.json;
  }
}

TEST(JsonTree, NestingIsBounded) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_NE(TQJsonFactory::ParseJsonString(nested(200).c_str()), nullptr);
  EXPECT_EQ(TQJsonFactory::ParseJsonString(nested(201).c_str()), nullptr);
  EXPECT_EQ(TQJsonFactory::ParseJsonString(nested(100000).c_str()), nullptr);
}

TEST(JsonTree, ChildrenStayLiveInTheirParent) {
  TQSharedPtr<TQJson> root = TQJsonFactory::ParseJsonString("{}");
  TQSharedPtr<TQJson> list = root->AddArray("Invoices");
  TQSharedPtr<TQJson> inv = TQJsonFactory::ParseJsonString("{}");
  list->InsertArrayItem(-1, inv);
  TQSharedPtr<TQJson> seller = TQJson::NewObject();
  inv->SetObject("Seller", seller);
  seller->SetString("SellerName", "甲");
  inv->SetString("PageRange", "0,1");
  EXPECT_EQ(Text(root), R"({"Invoices":[{"Seller":{"SellerName":"甲"},"PageRange":"0,1"}]})");
  EXPECT_EQ(root->GetArray("Invoices")->GetArrayItem(0), inv);
}

}  // namespace

namespace {

// AppendMember writes what SetObject writes into a node that lacks the name: on a new object,
// a null node (which becomes an object), with a null value, with names longer than a short
// string's buffer; a node of another kind keeps its value.
TEST(JsonTree, AppendMemberWritesWhatSetObjectWritesForANewName) {
  const char* names[] = {"a", "MeasurementDimension", "TaxExclusiveTotalAmount", "", "漢字"};
  for (bool startNull : {false, true}) {
    auto appended = startNull ? std::make_shared<TQJson>() : TQJson::NewObject();
    auto set = startNull ? std::make_shared<TQJson>() : TQJson::NewObject();
    int k = 0;
    for (const char* name : names) {
      TQSharedPtr<TQJson> value = k % 2 ? TQJson::NewString(CCA_String(name)) : TQJson::NewInt(k);
      if (k == 3) value = nullptr;
      appended->AppendMember(name, value);
      set->SetObject(name, value);
      ++k;
    }
    EXPECT_EQ(Text(appended), Text(set));
    EXPECT_EQ(Text(appended),
              R"({"a":0,"MeasurementDimension":"MeasurementDimension","TaxExclusiveTotalAmount":2,"":null,"漢字":4})");
    // The members read back by name, the children live.
    auto child = TQJson::NewArray();
    appended->AppendMember("list", child);
    child->InsertArrayItem(-1, TQJson::NewInt(7));
    EXPECT_EQ(appended->GetInt("TaxExclusiveTotalAmount", -1), 2);
    EXPECT_EQ(Text(appended->GetMember("list")), "[7]");
  }
  for (auto other : {TQJson::NewString(CCA_String("s")), TQJson::NewArray(), TQJson::NewInt(3)}) {
    const std::string before = Text(other);
    other->AppendMember("a", TQJson::NewInt(1));
    EXPECT_EQ(Text(other), before);
    EXPECT_EQ(other->MemberCount(), 0);
  }
}

}  // namespace
