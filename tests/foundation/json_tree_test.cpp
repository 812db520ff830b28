// The host's JSON tree: parsing, shared children, limits.
#include <gtest/gtest.h>

#include <string>

#include "host/tq_json.h"

namespace {

// The marker "(none)" is not JSON text, so a refused input cannot be mistaken for a parsed null,
// which prints as null.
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

TEST(JsonTree, NestingIsBounded) {
  // Builds depth brackets opened and closed again; nested(2) is "[[]]".
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_NE(TQJsonFactory::ParseJsonString(nested(200).c_str()), nullptr);
  EXPECT_EQ(TQJsonFactory::ParseJsonString(nested(201).c_str()), nullptr);
  // Far past the limit the answer must still be a plain refusal, not a stack overflow from
  // recursion that follows the input.
  EXPECT_EQ(TQJsonFactory::ParseJsonString(nested(100000).c_str()), nullptr);
}

// Nodes are attached while still empty and filled afterwards. The later writes show up in the
// root's text because a parent holds the very node it was given, not a copy.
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
  // This compares pointers, so an equal copy would not pass.
  EXPECT_EQ(root->GetArray("Invoices")->GetArrayItem(0), inv);
}

}  // namespace
