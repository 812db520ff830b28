#include "ofd/numbers.h"

#include <charconv>
#include <cmath>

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

bool ToDouble(std::string_view tok, double maxMagnitude, double& out) {
  if (tok.empty()) return false;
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

std::optional<std::vector<double>> ParseDeltas(std::string_view s, std::size_t maxCount,
                                               double maxMagnitude) {
  std::vector<double> out;
  std::size_t i = 0;
  while (out.size() < maxCount) {
    std::string_view tok = NextToken(s, i);
    if (tok.empty()) break;
    if (tok == "g" || tok == "G") {
      std::string_view countTok = NextToken(s, i);
      std::string_view valueTok = NextToken(s, i);
      double count, value;
      if (!ToDouble(countTok, 1e18, count) || !ToDouble(valueTok, maxMagnitude, value) ||
          count < 0 || count != std::floor(count))
        return std::nullopt;
      std::size_t room = maxCount - out.size();
      std::size_t n = count < static_cast<double>(room) ? static_cast<std::size_t>(count) : room;
      out.insert(out.end(), n, value);
      continue;
    }
    double v;
    if (!ToDouble(tok, maxMagnitude, v)) return std::nullopt;
    out.push_back(v);
  }
  return out;
}

}  // namespace ofd
