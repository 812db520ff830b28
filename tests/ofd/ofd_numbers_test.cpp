// Number lists of OFD attributes: the one-pass reader against the standard conversion.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ofd/numbers.h"

namespace {

// The plain reading of a list: tokens between spaces, each converted whole by from_chars.
// `tokens` gets how many tokens the list has, valid or not.
std::optional<std::vector<double>> Reference(std::string_view s, double maxMagnitude, std::size_t& tokens) {
  std::vector<double> out;
  tokens = 0;
  size_t i = 0;
  while (i < s.size()) {
    auto sep = [&](size_t k) { return s[k] == ' ' || s[k] == '\t' || s[k] == '\n' || s[k] == '\r' || s[k] == ','; };
    while (i < s.size() && sep(i)) ++i;
    if (i == s.size()) break;
    size_t j = i;
    while (j < s.size() && !sep(j)) ++j;
    ++tokens;
    std::string token(s.substr(i, j - i));
    if (!token.empty() && token[0] == '+') token.erase(0, 1);
    double v = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    if (ec != std::errc() || end != token.data() + token.size() || !std::isfinite(v) || std::fabs(v) > maxMagnitude) {
      while (j < s.size()) {  // the rest is counted, not read
        while (j < s.size() && sep(j)) ++j;
        if (j == s.size()) break;
        ++tokens;
        while (j < s.size() && !sep(j)) ++j;
      }
      return std::nullopt;
    }
    out.push_back(v);
    i = j;
  }
  return out;
}

// ParseFixed of as many values as the list has tokens: the whole list, or nullopt.
std::optional<std::vector<double>> ReadAll(std::string_view s, std::size_t tokens, double maxMagnitude) {
  std::vector<double> out(tokens);
  if (!ofd::ParseFixed(s, out.data(), tokens, maxMagnitude)) return std::nullopt;
  return out;
}

TEST(OfdNumbers, ListsAsWritten) {
  struct Case {
    const char* text;
    std::vector<double> want;  // empty with valid=false: the list is invalid
    bool valid;
  };
  const Case cases[] = {
      {"0 0 210 140", {0, 0, 210, 140}, true},
      {"  1.5875   -17.4625 ", {1.5875, -17.4625}, true},
      {"1e5 .5 -0.25", {1e5, 0.5, -0.25}, true},
      {"123456.7890123456", {123456.7890123456}, true},  // 16 digits: beyond the fast path
      {"0.35277777777777775", {0.35277777777777775}, true},
      {"1.2.3", {}, false},
      {"12abc", {}, false},
      {"-", {}, false},
      {"nan", {}, false},
      {"1e400", {}, false},
      {"2000000", {}, false},  // beyond the magnitude bound below
  };
  for (const Case& c : cases) {
    std::size_t tokens = 0;
    Reference(c.text, 1.0e6, tokens);
    auto got = ReadAll(c.text, tokens, 1.0e6);
    ASSERT_EQ(got.has_value(), c.valid) << c.text;
    if (c.valid) EXPECT_EQ(*got, c.want) << c.text;
    // One value more than the list holds is never read.
    std::vector<double> more(tokens + 1);
    EXPECT_FALSE(ofd::ParseFixed(c.text, more.data(), tokens + 1, 1.0e6)) << c.text;
  }
  EXPECT_EQ(ofd::ParseNumber(" 3.175 ", 1.0e6), 3.175);
  EXPECT_FALSE(ofd::ParseNumber("", 1.0e6));
  EXPECT_FALSE(ofd::ParseNumber("2000000", 1.0e6));
}

TEST(OfdNumbers, DeltasRepeatWithG) {
  std::vector<double> d = {7};  // cleared first
  ASSERT_TRUE(ofd::ParseDeltasInto("g 3 1.5 2 g 2 -0.5", 100, 1.0e6, d));
  EXPECT_EQ(d, (std::vector<double>{1.5, 1.5, 1.5, 2, -0.5, -0.5}));
  ASSERT_TRUE(ofd::ParseDeltasInto("g 100000000 1", 10, 1.0e6, d));
  EXPECT_EQ(d.size(), 10u);
  EXPECT_FALSE(ofd::ParseDeltasInto("g x 1", 10, 1.0e6, d));
  EXPECT_TRUE(d.empty());
  EXPECT_FALSE(ofd::ParseDeltasInto("1 2 x", 10, 1.0e6, d));
  EXPECT_TRUE(d.empty());
}

TEST(OfdNumbers, AgreesWithTheStandardConversionOnRandomTokens) {
  std::mt19937 rng(20261222);
  // Digits, signs and exponents, every separator, and bytes that are none of them (a form
  // feed, a vertical tab, a NUL, a byte of a UTF-8 sequence).
  const std::string alphabet = std::string("0123456789012345678901234567890123456789.-+eE   \t\n\r,,\f\v\xA0") + '\0';
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    int len = static_cast<int>(rng() % 24);
    for (int k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
    std::size_t tokens = 0;
    auto want = Reference(s, 1.0e6, tokens);
    auto got = ReadAll(s, tokens, 1.0e6);
    ASSERT_EQ(got.has_value(), want.has_value()) << "[" << s << "]";
    if (got) ASSERT_EQ(*got, *want) << "[" << s << "]";
  }
}

}  // namespace
