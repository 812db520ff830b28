// Reference resolution, UTF-8 decoding and ID values against plain models of their rules, on
// tables of cases and on random inputs built from the pieces that matter to each rule.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ofd/path.h"
#include "ofd/text.h"
#include "unicode/utf_convert.h"

namespace {

// --- paths: "\" is "/", surrounding whitespace trimmed, empty and "." segments dropped, ".."
// removes the previous one (failing at the root), a leading "/" starts from the root, a NUL
// or an empty result resolves to nothing.
bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimModel(std::string_view s) {
  while (!s.empty() && Space(s.front())) s.remove_prefix(1);
  while (!s.empty() && Space(s.back())) s.remove_suffix(1);
  return s;
}

bool WalkModel(std::string_view path, std::vector<std::string>& segs) {
  std::string seg;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    const char c = i < path.size() ? path[i] : '/';
    if (c != '/' && c != '\\') {
      seg.push_back(c);
      continue;
    }
    if (seg == "..") {
      if (segs.empty()) return false;
      segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    seg.clear();
  }
  return true;
}

std::optional<std::string> JoinModel(const std::vector<std::string>& segs) {
  if (segs.empty()) return std::nullopt;
  std::string out;
  for (const std::string& s : segs) out += (out.empty() ? "" : "/") + s;
  return out;
}

std::optional<std::string> ResolveModel(std::string_view folder, std::string_view ref) {
  ref = TrimModel(ref);
  if (ref.empty() || ref.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> segs;
  if (ref.front() != '/' && ref.front() != '\\' && !WalkModel(folder, segs)) return std::nullopt;
  if (!WalkModel(ref, segs)) return std::nullopt;
  return JoinModel(segs);
}

std::optional<std::string> NormalizeModel(std::string_view path) {
  path = TrimModel(path);
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> segs;
  if (!WalkModel(path, segs)) return std::nullopt;
  return JoinModel(segs);
}

std::string Show(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "none"; }

TEST(OfdDecode, PathsResolveAsTheSegmentRulesSay) {
  // Paths already in normal form, and the smallest departures from it.
  const std::pair<const char*, const char*> cases[] = {
      {"Doc_0", "Pages/Page_0/Content.xml"},
      {"", "Doc_0/Document.xml"},
      {"Doc_0", "Tpls/./T.xml"},
      {"Doc_0", "Tpls//T.xml"},
      {"Doc_0", "Tpls/T.xml/"},
      {"Doc_0", "./T.xml"},
      {"Doc_0", "../x"},
      {"Doc_0", "../../x"},
      {"Doc_0", ".x/..y/...z"},
      {"Doc_0", "a\\b"},
      {"Doc_0", " a/b"},
      {"Doc_0", "a b/c d"},
      {"Doc_0", "/Doc_1/x"},
      {"Doc_0/..", "x"},
      {"..", "x"},
      {"a//b", "c"},
      {"a/./b", "c"},
      {"a", "."},
      {"a", ".."},
      {"", "."},
  };
  for (const auto& [folder, ref] : cases) {
    EXPECT_EQ(Show(ofd::ResolveInFolder(folder, ref)), Show(ResolveModel(folder, ref)))
        << "[" << folder << "] + [" << ref << "]";
    EXPECT_EQ(Show(ofd::NormalizePath(ref)), Show(NormalizeModel(ref))) << "[" << ref << "]";
  }
  EXPECT_FALSE(ofd::NormalizePath(std::string_view("a\0b", 3)));
  EXPECT_FALSE(ofd::ResolveInFolder("Doc_0", std::string_view("a\0b", 3)));
}

TEST(OfdDecode, RandomPathsResolveAsTheSegmentRulesSay) {
  std::mt19937 rng(20261222);
  const std::string_view pieces[] = {
      "a", "Doc_0", ".", "..", "...", ".a", "/", "\\", " ", "\n", "x y", "//", std::string_view("\0", 1)};
  auto make = [&]() {
    std::string s;
    const int n = static_cast<int>(rng() % 7);
    for (int k = 0; k < n; ++k) s += pieces[rng() % std::size(pieces)];
    return s;
  };
  for (int n = 0; n < 40000; ++n) {
    const std::string folder = make(), ref = make();
    ASSERT_EQ(Show(ofd::ResolveInFolder(folder, ref)), Show(ResolveModel(folder, ref)))
        << "[" << folder << "] + [" << ref << "]";
    ASSERT_EQ(Show(ofd::NormalizePath(ref)), Show(NormalizeModel(ref))) << "[" << ref << "]";
  }
}

// --- UTF-8: a well-formed sequence is its code point; anything else (a stray continuation
// byte, a lead byte without its continuations, an overlong form, a surrogate, a value past
// U+10FFFF) is U+FFFD for its first byte, and decoding goes on at the next byte.
std::u32string DecodeModel(std::string_view s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      ok = (cc >> 6) == 2;
      cp = (cp << 6) | (cc & 0x3F);
    }
    const char32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : len == 4 ? 0x10000 : 0;
    ok = ok && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    out.push_back(ok ? cp : char32_t(0xFFFD));
    i += ok ? len : 1;
  }
  return out;
}

TEST(OfdDecode, Utf8DecodesAsItsRulesSay) {
  const std::string cases[] = {
      "",
      "abc",
      "\xE5\x8F\x91\xE7\xA5\xA8",  // 发票
      "\xEF\xBF\xA5"
      "12.5",              // ￥12.5
      "\xF0\x9F\x98\x80",  // U+1F600
      "\xC3\xA9",          // é
      "\x80",              // stray continuation
      "\xE5\x8F",          // cut three-byte form
      "\xE5\x8F"
      "a",                     // continuation missing before ASCII
      "\xC0\xAF",              // overlong "/"
      "\xE0\x80\xAF",          // overlong "/"
      "\xED\xA0\x80",          // surrogate
      "\xF4\x90\x80\x80",      // past U+10FFFF
      "\xF8\x88\x80\x80\x80",  // five-byte form
      "\xFF",
  };
  for (const std::string& s : cases) {
    EXPECT_EQ(unicode::Utf8ToUtf32(s), DecodeModel(s)) << testing::PrintToString(s);
  }
}

TEST(OfdDecode, RandomBytesDecodeAsTheRulesSayAndWriteNoFurther) {
  std::mt19937 rng(7);
  // Bytes that make well-formed, cut and malformed sequences alike.
  const unsigned char bytes[] = {'a',  '1',  ' ',  0x7F, 0x80, 0x8F, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                 0xDF, 0xE0, 0xE5, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFF};
  for (int n = 0; n < 30000; ++n) {
    std::string s;
    const int len = static_cast<int>(rng() % 12);
    for (int k = 0; k < len; ++k) s.push_back(static_cast<char>(bytes[rng() % std::size(bytes)]));
    // One slot past the room the caller gives: it must stay untouched.
    std::vector<char32_t> out(s.size() + 1, U'#');
    const std::size_t written = unicode::Utf8ToUtf32(s, out.data());
    const std::u32string want = DecodeModel(s);
    ASSERT_EQ(std::u32string(out.data(), written), want) << testing::PrintToString(s);
    ASSERT_EQ(out[s.size()], U'#') << testing::PrintToString(s);
  }
}

TEST(OfdDecode, IdsStopAtANul) {
  struct Case {
    std::string_view value;
    std::uint64_t want;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"62"sv, 62},
      {" 62\t"sv, 62},
      {"62\0junk"sv, 62},
      {" 7 \0 8"sv, 7},
      {"\0 12"sv, 0},
      {" \0 12"sv, 0},
      {"1\0"sv, 1},
      {"12a"sv, 0},
      {"12 3"sv, 0},
      {""sv, 0},
      {"  "sv, 0},
      {"-1"sv, 0},
      {"99999999999999999999"sv, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ofd::ParseId(c.value), c.want) << testing::PrintToString(std::string(c.value));
}

}  // namespace
