#include "ofd/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace ofd {

namespace {

bool IsSep(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; }

// Next token of `s` starting at `i`; empty at the end.
std::string_view NextToken(std::string_view s, std::size_t& i) {
  while (i < s.size() && IsSep(s[i])) ++i;
  std::size_t j = i;
  while (j < s.size() && !IsSep(s[j])) ++j;
  std::string_view tok = s.substr(i, j - i);
  i = j;
  return tok;
}

// Plain decimals ("-17.4625", "3.175", "210") with at most 15 significant digits: the digits
// form an exact integer and one division by an exact power of ten rounds correctly, so the
// result equals from_chars' at a fraction of its cost. Anything else goes to from_chars.
bool FastDecimal(std::string_view tok, double& out) {
  static const double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::size_t i = 0;
  bool neg = false;
  if (i < tok.size() && (tok[i] == '-' || tok[i] == '+')) neg = tok[i++] == '-';
  std::uint64_t mant = 0;
  int digits = 0, frac = 0;
  bool dot = false, any = false;
  for (; i < tok.size(); ++i) {
    char c = tok[i];
    if (c >= '0' && c <= '9') {
      any = true;
      if (mant == 0 && c == '0') {
        if (dot) ++frac;
        continue;
      }
      if (++digits > 15) return false;
      mant = mant * 10 + static_cast<std::uint64_t>(c - '0');
      if (dot) ++frac;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  if (!any || frac > 15) return false;
  double v = static_cast<double>(mant) / kPow10[frac];
  out = neg ? -v : v;
  return true;
}

bool ToDouble(std::string_view tok, double maxMagnitude, double& out) {
  if (tok.empty()) return false;
  if (FastDecimal(tok, out)) return std::fabs(out) <= maxMagnitude;
  if (tok.front() == '+') tok.remove_prefix(1);
  const char* first = tok.data();
  const char* last = tok.data() + tok.size();
  auto res = std::from_chars(first, last, out, std::chars_format::general);
  if (res.ec != std::errc() || res.ptr != last) return false;
  return std::isfinite(out) && std::fabs(out) <= maxMagnitude;
}

}  // namespace

std::optional<double> ParseNumber(std::string_view s, double maxMagnitude) {
  std::size_t i = 0;
  std::string_view tok = NextToken(s, i);
  double v;
  if (!ToDouble(tok, maxMagnitude, v)) return std::nullopt;
  return v;
}

std::optional<std::vector<double>> ParseNumbers(std::string_view s, std::size_t maxCount,
                                                double maxMagnitude) {
  std::vector<double> out;
  std::size_t i = 0;
  while (out.size() < maxCount) {
    std::string_view tok = NextToken(s, i);
    if (tok.empty()) break;
    double v;
    if (!ToDouble(tok, maxMagnitude, v)) return std::nullopt;
    out.push_back(v);
  }
  return out;
}

bool ParseFixed(std::string_view s, double* out, std::size_t n, double maxMagnitude) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n; ++k) {
    std::string_view tok = NextToken(s, i);
    if (!ToDouble(tok, maxMagnitude, out[k])) return false;
  }
  return true;
}

bool ParseDeltasInto(std::string_view s, std::size_t maxCount, double maxMagnitude,
                     std::vector<double>& out) {
  out.clear();
  std::size_t i = 0;
  while (out.size() < maxCount) {
    std::string_view tok = NextToken(s, i);
    if (tok.empty()) break;
    if (tok == "g" || tok == "G") {
      std::string_view countTok = NextToken(s, i);
      std::string_view valueTok = NextToken(s, i);
      double count, value;
      if (!ToDouble(countTok, 1e18, count) || !ToDouble(valueTok, maxMagnitude, value) ||
          count < 0 || count != std::floor(count)) {
        out.clear();
        return false;
      }
      std::size_t room = maxCount - out.size();
      std::size_t n = count < static_cast<double>(room) ? static_cast<std::size_t>(count) : room;
      out.insert(out.end(), n, value);
      continue;
    }
    double v;
    if (!ToDouble(tok, maxMagnitude, v)) {
      out.clear();
      return false;
    }
    out.push_back(v);
  }
  return true;
}

std::optional<std::vector<double>> ParseDeltas(std::string_view s, std::size_t maxCount,
                                               double maxMagnitude) {
  std::vector<double> out;
  if (!ParseDeltasInto(s, maxCount, maxMagnitude, out)) return std::nullopt;
  return out;
}

}  // namespace ofd
