// The JSON reader behind TQJsonFactory::ParseJsonString against nlohmann's strict parser
// building the same tree from its events: the same trees for
// the template catalogue, hand-picked texts and mutated ones, and no tree for the same texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/tq_json.h"

namespace {

using ojson = nlohmann::ordered_json;

// nlohmann's events into a tree: a repeated member replaces the earlier value in its place
// (SetObject), nesting deeper than 200 containers is refused.
TQSharedPtr<TQJson> ReferenceParse(const std::string& text) {
  // The events would build the same empty object; this answers without a parse.
  if (text == "{}") return TQJson::NewObject();
  // Rebuilds a TQJson tree from parser events. A callback that returns false stops the parse and
  // makes sax_parse fail, which is how the depth limit and syntax errors both end as a null tree.
  struct Builder : nlohmann::json_sax<ojson> {
    // Containers not yet closed, outermost first; the last one receives the next value.
    std::vector<TQSharedPtr<TQJson>> open;
    // One string is enough despite nesting, because a member's value is attached before an inner
    // key arrives. In {"a":{"b":1}} the inner object is attached under "a", and only then does "b"
    // overwrite the key.
    std::string pendingKey;
    TQSharedPtr<TQJson> root;
    // With no open container the value is the root; otherwise it goes to the end of the innermost
    // array or under the pending key of the innermost object.
    bool Add(TQSharedPtr<TQJson> v) {
      if (open.empty()) {
        root = std::move(v);
        return true;
      }
      TQJson& parent = *open.back();
      if (parent.IsArray())
        parent.InsertArrayItem(-1, std::move(v));
      else
        parent.SetObject(pendingKey.c_str(), std::move(v));
      return true;
    }
    bool Open(TQSharedPtr<TQJson> c) {
      // With 200 containers open, the 201st is refused, whether it is an array or an object.
      if (open.size() >= 200) return false;
      // Attaching comes before pushing, since Add takes the last open container as parent; the
      // other order would insert the container into itself.
      Add(c);
      open.push_back(std::move(c));
      return true;
    }
    bool null() override { return Add(std::make_shared<TQJson>(TQJson::kNull)); }
    bool boolean(bool v) override { return Add(TQJson::NewBool(v)); }
    bool number_integer(number_integer_t v) override { return Add(TQJson::NewInt(v)); }
    // The parser reports non-negative integers here and negative ones to number_integer. Up to
    // 9223372036854775807 the value stays an integer; 9223372036854775808 becomes a double.
    bool number_unsigned(number_unsigned_t v) override {
      if (v > static_cast<uint64_t>(INT64_MAX)) return Add(TQJson::NewDouble(static_cast<double>(v)));
      return Add(TQJson::NewInt(static_cast<int64_t>(v)));
    }
    bool number_float(number_float_t v, const string_t&) override { return Add(TQJson::NewDouble(v)); }
    bool string(string_t& v) override { return Add(TQJson::NewString(CCA_String(std::move(v)))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return Open(TQJson::NewObject()); }
    bool key(string_t& k) override {
      pendingKey = std::move(k);
      return true;
    }
    bool end_object() override {
      open.pop_back();
      return true;
    }
    bool start_array(std::size_t) override { return Open(TQJson::NewArray()); }
    bool end_array() override {
      open.pop_back();
      return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  } builder;
  // The final argument asks for strict parsing, so text after the value fails. Passing a pointer
  // range hands over the full length, zero bytes included.
  if (!ojson::sax_parse(text.data(), text.data() + text.size(), &builder, nlohmann::detail::input_format_t::json, true))
    return nullptr;
  return builder.root;
}

// Where two trees differ ("" when they are the same): kinds, values (doubles bit for bit),
// member names and order, items.
std::string Difference(const TQJson* a, const TQJson* b, const std::string& at = "$") {
  // Two missing nodes are equal; one missing node is a difference.
  if (!a || !b) return a == b ? "" : at + ": one side missing";
  if (a->GetType() != b->GetType())
    return at + ": kind " + std::to_string(a->GetType()) + " vs " + std::to_string(b->GetType());
  switch (a->GetType()) {
    case TQJson::kBool:
    case TQJson::kInt:
      return a->AsInt64() == b->AsInt64() ? "" : at + ": integer";
    case TQJson::kDouble: {
      const double x = a->AsDouble(), y = b->AsDouble();
      // Comparing bytes tells 0.0 from -0.0, which == would call equal, and does not tolerate a
      // last digit rounded differently.
      return std::memcmp(&x, &y, sizeof x) == 0 ? "" : at + ": double";
    }
    case TQJson::kString:
      return a->StringView() == b->StringView() ? "" : at + ": string";
    case TQJson::kObject: {
      const auto& ma = a->Members();
      const auto& mb = b->Members();
      // Equal counts are checked first so that the loop can index both member lists safely.
      if (ma.size() != mb.size()) return at + ": member count";
      for (size_t i = 0; i < ma.size(); ++i) {
        if (ma[i].first != mb[i].first) return at + ": member name " + std::to_string(i);
        std::string d = Difference(ma[i].second.get(), mb[i].second.get(), at + "." + ma[i].first);
        if (!d.empty()) return d;
      }
      return "";
    }
    case TQJson::kArray: {
      if (a->GetArraySize() != b->GetArraySize()) return at + ": item count";
      for (int i = 0; i < a->GetArraySize(); ++i) {
        std::string d =
            Difference(a->GetArrayItem(i).get(), b->GetArrayItem(i).get(), at + "[" + std::to_string(i) + "]");
        if (!d.empty()) return d;
      }
      return "";
    }
    // What is left, such as null, carries no value to compare, and the kinds are already known to
    // match.
    default:
      return "";
  }
}

// Empty when the reader and the reference agree on text (both no tree, or the same tree).
std::string Disagreement(const std::string& text) {
  // The length is passed explicitly so that a text containing zero bytes is offered to the reader
  // in full, as it is to the reference.
  TQSharedPtr<TQJson> ours = TQJsonFactory::ParseJsonString(text.data(), static_cast<int>(text.size()));
  TQSharedPtr<TQJson> reference = ReferenceParse(text);
  if (!ours || !reference) {
    if (!ours && !reference) return "";
    return ours ? "read, the reference refuses it" : "refused, the reference reads it";
  }
  return Difference(ours.get(), reference.get());
}

// Keeps printable ASCII and writes other bytes as \xNN, so a failure message shows control bytes
// and broken UTF-8. The loop variable is unsigned because a negative char would print as a
// sign-extended number.
std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// Compares the whole file first, then its prefixes of 0, 97, 194 and so on bytes. Such cuts can
// fall inside a string, a number or a multi-byte character. Binary mode keeps the bytes as stored.
TEST(JsonReader, TheTemplateCatalogueGivesTheSameTree) {
  std::ifstream in(std::string(BILLTALLY_SOURCE_DIR) + "/data/plugins/invoice/FDEITemplate.ini", std::ios::binary);
  ASSERT_TRUE(in) << "the template catalogue is missing";
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  TQSharedPtr<TQJson> ours = TQJsonFactory::ParseJsonString(text.c_str());
  ASSERT_NE(ours, nullptr);
  // Without a filled TemplateFiles array the comparison could succeed on a file that holds no
  // templates.
  ASSERT_NE(ours->GetArray("TemplateFiles"), nullptr);
  EXPECT_GT(ours->GetArray("TemplateFiles")->GetArraySize(), 0);
  EXPECT_EQ(Difference(ours.get(), ReferenceParse(text).get()), "");
  // Cut anywhere, it is refused as the reference refuses it.
  for (size_t cut = 0; cut < text.size(); cut += 97) EXPECT_EQ(Disagreement(text.substr(0, cut)), "") << cut;
}

TEST(JsonReader, EdgeCasesAsTheReference) {
  // No expected result is listed, since the reference decides whether a text is valid and what it
  // means. A new case is just its text. Cases with a zero byte need the std::string constructor
  // with a length, because conversion from a plain literal stops at the first zero; the length
  // counts bytes, so "[1]\0" takes 4.
  const std::vector<std::string> cases = {
      // whitespace, byte order mark, what may follow the value
      "",
      " ",
      "\t\n\r 1 \r\n\t",
      "\xEF\xBB\xBF{\"a\":1}",
      "\xEF\xBB\xBF",
      "\xEF\xBB{}",
      "\xEF{}",
      " \xEF\xBB\xBF{}",
      "\xEF\xBB\xBF\xEF\xBB\xBF{}",
      std::string("{}\0junk", 7),
      std::string("[1]\0", 4),
      std::string("\0", 1),
      std::string("12\0ab", 5),
      std::string(" 12 \0", 5),
      "[1] x",
      "1 2",
      "{} {}",
      "\x0B 1",
      "\f1",
      // literals
      "true",
      "false",
      "null",
      "tru",
      "nul",
      "trUe",
      "truex",
      "[true,false,null]",
      "[truefalse]",
      "[1true]",
      "NaN",
      "Infinity",
      "-Infinity",
      // numbers
      "0",
      "-0",
      "-0.0",
      "00",
      "01",
      "-01",
      "1.",
      ".5",
      "+1",
      "1e",
      "1e+",
      "1E-2",
      "1e+2",
      "-",
      "--1",
      "0x10",
      "9223372036854775807",
      "9223372036854775808",
      "-9223372036854775808",
      "-9223372036854775809",
      "18446744073709551615",
      "18446744073709551616",
      "123456789012345678901234567890",
      "-123456789012345678901234567890",
      "1e308",
      "1.7976931348623157e308",
      "1.7976931348623159e308",
      "1e309",
      "-1e309",
      "1e400",
      "1e99999999999",
      "4.9406564584124654e-324",
      "2.4703282292062328e-324",
      "2.4703282292062327e-324",
      "3e-324",
      "2e-324",
      "1e-400",
      "-1e-400",
      "0e99999",
      "0.000e-99999",
      "0.0000000000000000000000000000001e-300",
      "1000000000000000000000e-330",
      "2.2250738585072011e-308",
      "2.2250738585072014e-308",
      "0.1",
      "0.30000000000000004",
      "1.5e-10",
      "123.456e7",
      "[1,2.5,-3e2,4E+1]",
      "[1.0]",
      "[-]",
      "[1,]",
      "[,1]",
      // strings and escapes
      "\"\"",
      "\"abc\"",
      "\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"",
      "\"\\u0041\\u00e9\\u4E2D\"",
      "\"\\u0000\"",
      "\"a\\u0000b\"",
      "\"\\uD834\\uDD1E\"",
      "\"\\ud83d\\ude00\"",
      "\"\\uD834\"",
      "\"\\uD834x\"",
      "\"\\uD834\\u0041\"",
      "\"\\uDD1E\"",
      "\"\\uDC00\"",
      "\"\\uDFFF\"",
      "\"\\uD800\\uDC00\"",
      "\"\\uDBFF\\uDFFF\"",
      "\"\\uD7FF\\uE000\"",
      "\"\\uDD1E\\uD834\"",
      "\"\\uD834\\uDBFF\"",
      "\"\\uD834\\uE000\"",
      "\"\\u12\"",
      "\"\\u12G4\"",
      "\"\\x41\"",
      "\"\\a\"",
      "\"\\'\"",
      "\"abc",
      "\"abc\\",
      "\"\\",
      "\"a\tb\"",
      "\"a\nb\"",
      "\"\x1F\"",
      "\"\x7F\"",
      std::string("\"a\0b\"", 5),
      "\"中文\"",
      "\"\xC2\xA0\"",
      "\"\xC0\x80\"",
      "\"\xC1\xBF\"",
      "\"\xE0\x80\x80\"",
      "\"\xE0\xA0\x80\"",
      "\"\xED\x9F\xBF\"",
      "\"\xED\xA0\x80\"",
      "\"\xEF\xBF\xBF\"",
      "\"\xF0\x8F\xBF\xBF\"",
      "\"\xF0\x90\x80\x80\"",
      "\"\xF4\x8F\xBF\xBF\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xF5\x80\x80\x80\"",
      "\"\x80\"",
      "\"\xBF\"",
      "\"\xFF\"",
      "\"\xE4\xB8\"",
      "\"\xE4\xB8",
      "\"\xF0\x9F\x98\"",
      // objects and arrays
      "{",
      "}",
      "[",
      "]",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\" 1}",
      "{\"a\":1,}",
      "{,\"a\":1}",
      "{a:1}",
      "{'a':1}",
      "{\"a\":1 \"b\":2}",
      "{1:2}",
      "[[[]]]",
      "[{}]",
      "{\"a\":{\"b\":[1,{\"c\":null}]}}",
      " [ 1 , [ ] , { } ] ",
      "{\"a\":1,\"b\":2,\"a\":3}",
      "{\"a\":[1],\"a\":{\"x\":1},\"b\":0,\"a\":\"s\"}",
      "{\"\":1,\"\":2}",
      "{\"a\\u0000b\":1,\"a\":2}",
      "{\"k\\u0000\":1}",
      "{\"\\uD834\\uDD1E\":true}",
      "/* c */ {}",
      "{} // c",
      "[1 /*x*/]",
  };
  for (const std::string& c : cases) EXPECT_EQ(Disagreement(c), "") << Printable(c);
}

TEST(JsonReader, NestingAsTheReference) {
  // The depths sit on both sides of the limit of 200, with 5000 well beyond it.
  for (int depth : {1, 199, 200, 201, 202, 5000}) {
    std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(Disagreement(arrays), "") << depth;
    std::string objects;
    // The innermost object stays empty: depth 3 gives {"k":{"k":{}}}.
    for (int i = 0; i < depth; ++i) objects += i + 1 < depth ? "{\"k\":" : "{";
    objects += std::string(depth, '}');
    EXPECT_EQ(Disagreement(objects), "") << depth;
  }
  // Agreement alone would still hold if both limits moved together, so these two lines pin the
  // boundary itself at 200.
  EXPECT_NE(TQJsonFactory::ParseJsonString((std::string(200, '[') + std::string(200, ']')).c_str()), nullptr);
  EXPECT_EQ(TQJsonFactory::ParseJsonString((std::string(201, '[') + std::string(201, ']')).c_str()), nullptr);
}

TEST(JsonReader, RandomNumbersAsTheReference) {
  // The fixed seed repeats the same texts on every run. The code takes rng() % n and not a
  // standard distribution, whose results may differ between libraries.
  std::mt19937_64 rng(20261223);
  // Returns n random digits. With leadNonZero the first is 1 to 9, because JSON does not allow a
  // leading zero before further digits and the text would be refused for its form, leaving the
  // number conversion untested.
  auto digits = [&](int n, bool leadNonZero) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + (i == 0 && leadNonZero ? 1 + rng() % 9 : rng() % 10));
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string s = rng() % 3 == 0 ? "-" : "";
    // Up to 25 digits goes past the 19 of the largest int64, so the integers drawn fall on both
    // sides of the switch to double.
    const int intDigits = 1 + static_cast<int>(rng() % 25);
    s += rng() % 5 == 0 ? "0" : digits(intDigits, true);
    if (rng() % 2) s += "." + digits(1 + static_cast<int>(rng() % 25), false);
    if (rng() % 2) {
      s += rng() % 2 ? "e" : "E";
      const int sign = static_cast<int>(rng() % 3);
      if (sign == 1) s += "+";
      if (sign == 2) s += "-";
      // Exponents around the ends of the double range as well as small ones.
      const int kind = static_cast<int>(rng() % 3);
      // The three ranges are 0 to 19, 280 to 339 and 0 to 399. Doubles end near 1.8e308 and
      // 4.9e-324, so the middle range crosses both limits, helped by the up to 25 digits before
      // the point.
      const unsigned e = kind == 0 ? rng() % 20 : kind == 1 ? 280 + rng() % 60 : rng() % 400;
      s += std::to_string(e);
    }
    // Alone, the number ends with the text; in brackets it ends at a following character. The
    // reader must find the end of the number in both situations.
    ASSERT_EQ(Disagreement(s), "") << s;
    ASSERT_EQ(Disagreement("[" + s + "]"), "") << s;
  }
}

TEST(JsonReader, MutatedTextsAsTheReference) {
  const std::string seed =
      "\xEF\xBB\xBF{\"Name\": \"\\u4E2D\\uD834\\uDD1E\xE6\x96\x87 \\\"q\\\" \\\\ \\/\", \"N\": [0, -1, 2.5e-3, 1E2, "
      "9223372036854775808, -0.0, true, false, null], \"O\": {\"a\": {}, \"b\": [], \"a\": [1, {\"c\": \"d\"}]}}";
  // The unchanged seed has to agree first; otherwise failures of the mutated texts would say
  // nothing about the mutations.
  ASSERT_EQ(Disagreement(seed), "");
  // Bytes that matter to the grammar, plus pieces of UTF-8 sequences. The character after \0 must
  // not be an octal digit, or it would become part of that escape.
  static const char kBytes[] = "{}[]\",:\\/-+.eE0123456789 \t\n\r\0tfnrulsabu\xEF\xBB\xBF\xC2\xA0\xED\xF4";
  // Subtracting 1 drops the literal's own terminator; constructing from the pointer alone would
  // stop at the inner zero byte.
  const std::string alphabet(kBytes, sizeof kBytes - 1);  // with the zero byte inside
  std::mt19937_64 rng(7);
  for (int i = 0; i < 30000; ++i) {
    // Starting from the seed again keeps a text at most four edits away from valid JSON, so much
    // of it still gets parsed.
    std::string s = seed;
    const int edits = 1 + static_cast<int>(rng() % 4);
    // Truncation or erasure can empty the text, and rng() % s.size() would then divide by zero.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const size_t at = rng() % s.size();
      switch (rng() % 4) {
        case 0:
          s[at] = alphabet[rng() % alphabet.size()];
          break;
        case 1:
          // erase stops at the end of the string, so a count of 3 on the last byte removes one
          // byte.
          s.erase(at, 1 + rng() % 3);
          break;
        case 2:
          s.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        default:
          s.resize(at);
          break;
      }
    }
    ASSERT_EQ(Disagreement(s), "") << Printable(s);
  }
}

}  // namespace
