// JSON text of host trees: the writer must give exactly the text nlohmann's dump gives for the
// same values, compact and indented, since stored outputs and callers compare it byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "host/tq_json.h"

namespace {

using ojson = nlohmann::ordered_json;

// Copies a host tree recursively into an ordered_json, whose dump then serves as the expected
// text. The ordered type matters: plain nlohmann::json sorts members by name, while the host tree
// keeps insertion order. A null pointer becomes a JSON null at any level.
ojson Reference(const TQJson* j) {
  if (!j) return ojson();
  switch (j->GetType()) {
    case TQJson::kObject: {
      ojson o = ojson::object();
      for (const auto& m : j->Members()) o[m.first] = Reference(m.second.get());
      return o;
    }
    case TQJson::kArray: {
      ojson a = ojson::array();
      for (int i = 0; i < j->GetArraySize(); ++i) a.push_back(Reference(j->GetArrayItem(i).get()));
      return a;
    }
    case TQJson::kString:
      return j->AsString().str();
    case TQJson::kBool:
      return j->AsBool();
    case TQJson::kInt:
      return j->AsInt64();
    case TQJson::kDouble:
      // JSON has no notation for NaN or infinity, so both are expected as null.
      return std::isfinite(j->AsDouble()) ? ojson(j->AsDouble()) : ojson();
    default:
      return ojson();
  }
}

// An indent of -1 gives one compact line, while 0 breaks lines without indenting them. Non-ASCII
// text stays as UTF-8 because the escaping flag is false. The replace handler writes U+FFFD for
// invalid UTF-8; the default handler would throw on the broken strings below.
void ExpectSameText(const TQSharedPtr<TQJson>& tree, const char* what) {
  for (int indent : {-1, 0, 2, 4}) {
    const std::string ours = TQJsonHelper::ToString(tree, indent).str();
    const std::string theirs = Reference(tree.get()).dump(indent, ' ', false, ojson::error_handler_t::replace);
    EXPECT_EQ(ours, theirs) << what << ", indent " << indent;
  }
}

TEST(JsonText, EqualsTheReferenceDumpForEveryKindOfValue) {
  // Strings with a zero byte carry an explicit length, since a plain literal would end there. The
  // invalid lead byte case is split into two literals because c and d are hex digits, and "\xFFcd"
  // would be read as a single escape.
  const std::vector<std::pair<const char*, std::string>> strings = {
      {"empty", ""},
      {"ascii", "InvoiceNo"},
      {"cjk", "*信息技术服务*技术服务费"},
      {"quotes and backslashes", "a\"b\\c\"\\"},
      {"named escapes", "\b\t\n\f\r"},
      {"other control characters", std::string("\x01\x1f\x7f x", 5)},
      {"nul inside", std::string("a\0b", 3)},
      {"four-byte sequence", "\xF0\x9F\x98\x80 ok"},
      {"invalid lead byte",
       "ab\xFF"
       "cd"},
      {"truncated sequence", "\xE4\xB8"},
      {"overlong form", "\xC0\xAF"},
      {"surrogate", "\xED\xA0\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80"},
      {"lead byte past F4", "\xF5\x80\x80\x80"},
      {"stray continuation byte", "a\x80"},
      {"GBK bytes", "\xB7\xA2\xC6\xB1"},
  };
  for (const auto& [what, s] : strings) {
    auto o = TQJson::NewObject();
    o->SetString(s.c_str(), CCA_String(s));  // as a key (up to a NUL) and as a value
    // The same string is also written as an array item, so escaping is checked for a key, a member
    // value and an item.
    auto a = TQJson::NewArray();
    a->InsertArrayItem(-1, TQJson::NewString(CCA_String(s)));
    o->SetObject("in an array", a);
    ExpectSameText(o, what);
  }

  // The values cover signed zero, whole numbers that must keep a fraction (1.0 prints as "1.0"),
  // sums needing 17 digits (0.1 + 0.2 prints as 0.30000000000000004), very large and small
  // magnitudes, and the non-finite values.
  const double doubles[] = {0.0,
                            -0.0,
                            1.0,
                            -1.5,
                            4197.17,
                            251.83,
                            4449.0,
                            0.1 + 0.2,
                            1.0 / 3,
                            1e15,
                            1e16,
                            1e21,
                            1e-4,
                            1e-5,
                            123456789.125,
                            5e-324,
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()};
  auto numbers = TQJson::NewArray();
  for (double d : doubles) numbers->InsertArrayItem(-1, TQJson::NewDouble(d));
  // 9007199254740993 is 2 to the power 53 plus 1, which no double can represent, so a writer that
  // went through double would print a different integer.
  for (int64_t i : {int64_t{0}, int64_t{-7}, int64_t{9007199254740993}, INT64_MIN, INT64_MAX})
    numbers->InsertArrayItem(-1, TQJson::NewInt(i));
  numbers->InsertArrayItem(-1, TQJson::NewBool(true));
  numbers->InsertArrayItem(-1, TQJson::NewBool(false));
  // A node of kind null and a missing node are different things in the tree, yet both must print
  // as null.
  numbers->InsertArrayItem(-1, std::make_shared<TQJson>(TQJson::kNull));
  numbers->InsertArrayItem(-1, nullptr);
  ExpectSameText(numbers, "numbers and literals");

  // Nesting, empty containers, a member replaced in place, a shared node written twice.
  auto root = TQJson::NewObject();
  root->SetString("first", CCA_String("1"));
  root->SetObject("empty object", TQJson::NewObject());
  root->AddArray("empty array");
  auto shared = TQJson::NewObject();
  shared->SetDouble("Amount", 4197.17);
  // AddArray and AddArrayObject return the node they create, so the chain writes into the new line
  // object inside shared.
  shared->AddArray("Lines")->AddArrayObject()->SetString("Item", CCA_String("技术服务费"));
  auto list = root->AddArray("Invoices");
  list->InsertArrayItem(-1, shared);
  // The second insertion adds the same node again; the writer must print it in full at both
  // places.
  list->InsertArrayItem(-1, shared);
  list->InsertArrayItem(-1, TQJson::NewArray());
  // The member was set before the others, so "replaced" must appear at the front of the object and
  // not at its end.
  root->SetString("first", CCA_String("replaced"));
  root->SetObject("null member", nullptr);
  ExpectSameText(root, "nested tree");
  // A root need not be a container: a lone string must come out quoted at every indent.
  ExpectSameText(TQJson::NewString(CCA_String("top-level string")), "scalar root");
}

}  // namespace
