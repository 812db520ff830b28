// The host's JSON reader and writer against nlohmann's own parse: the same tree (written back
// as text, integers exact to 64 bits) for every valid text, and no tree for every text
// nlohmann refuses or that nests deeper than the host allows.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "host/tq_json.h"

namespace {

using ojson = nlohmann::ordered_json;

// What the host's parse must give: nlohmann's value written back, or "" when it refuses.
std::string Reference(const std::string& text) {
  if (!ojson::accept(text)) return "";
  return ojson::parse(text).dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::string Host(const std::string& text) {
  TQSharedPtr<TQJson> tree = TQJsonFactory::ParseJsonString(text.c_str(), static_cast<int>(text.size()), nullptr);
  return tree ? TQJsonFactory::BuildJsonString(tree).str() : "";
}

TEST(JsonParse, SameTreeOrSameRefusalAsNlohmann) {
  const std::string cases[] = {
      // Shapes.
      "{}",
      "[]",
      " \t\r\n{ } ",
      "{\"a\":{\"b\":[1,[2,[3]],{}]},\"c\":[]}",
      "[true,false,null]",
      "\"text\"",
      "7",
      "{\"a\":1,\"a\":2,\"b\":3}",  // a repeated member keeps its first place
      // Strings: escapes, UTF-8, control bytes.
      "[\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"]",
      "[\"\\u00e9\\u4e2d\"]",
      "[\"\\ud83d\\ude00\"]",
      "[\"\\ud83d\"]",
      "[\"\\x\"]",
      "[\"\xe5\x8f\x91\xe7\xa5\xa8\"]",
      "[\"\xf0\x9f\x98\x80\"]",
      "[\"\x7f\"]",
      "[\"\xc0\x80\"]",
      "[\"\xed\xa0\x80\"]",
      "[\"\xf5\x80\x80\x80\"]",
      "[\"\xe4\xb8\"]",
      "[\"\xe4\xb8\"",
      "[\"\x80\"]",
      "[\"a\x01\"]",
      "[\"a\nb\"]",
      "[\"open",
      // Numbers.
      "[0,-0,12,-12,0.5,-0.5,1e5,1E+5,-1.5e-3,123.456e2]",
      "[01]",
      "[1.]",
      "[.5]",
      "[1e]",
      "[-]",
      "[+1]",
      "[9223372036854775807,-9223372036854775808]",
      "[9007199254740993]",
      "[18446744073709551616]",
      "[-9223372036854775809]",
      "[1e400]",
      "[4.9e-324]",
      "[1e-400]",
      "[0.1,0.2,0.30000000000000004]",
      "[154.0,16.3,3.28,36.0]",
      // Literals and structure errors.
      "[tru]",
      "[nul]",
      "[true false]",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{a:1}",
      "{\"a\":1",
      "",
      "   ",
      "{} x",
      "{}{}",
      "\xef\xbb\xbf{\"a\":1}",
      "[1]\n",
      "[1, 2 ,3 ]",
      "{\"\":\"\"}",
      std::string("[\"a\0b\"]", 7),
      std::string("[1]\0", 4),
  };
  for (const std::string& text : cases) EXPECT_EQ(Host(text), Reference(text)) << "text: " << text;
}

TEST(JsonParse, IntegersBeyondInt64BecomeDoubles) {
  // The tree holds signed 64-bit integers; larger unsigned ones are kept as the nearest double.
  EXPECT_EQ(Host("[9223372036854775808]"), "[9.223372036854776e+18]");
  EXPECT_EQ(Host("[18446744073709551615]"), "[1.8446744073709552e+19]");
}

TEST(JsonParse, NestingLimitHoldsOnEveryPath) {
  auto nested = [](int depth, const char* open, const char* close, const char* inner) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  for (const char* inner : {"1", "\"\\u0041\""}) {
    EXPECT_EQ(Host(nested(200, "[", "]", inner)), Reference(nested(200, "[", "]", inner))) << inner;
    EXPECT_EQ(Host(nested(201, "[", "]", inner)), "") << inner;
    EXPECT_EQ(Host(nested(201, "{\"k\":", "}", inner)), "") << inner;
  }
}

TEST(JsonParse, ShippedTemplateCatalogueReadsTheSame) {
  std::ifstream in(std::string(BILLTALLY_SOURCE_DIR) + "/data/plugins/invoice/FDEITemplate.ini", std::ios::binary);
  ASSERT_TRUE(in) << "the shipped template catalogue is missing";
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  std::string want = Reference(text);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(Host(text), want);
}

}  // namespace
