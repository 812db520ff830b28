#include "ofd/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace ofd {

namespace {

// Separators: whitespace and ','. One table load per byte instead of five comparisons (the
// separator loops run over every byte between numbers).
struct SeparatorTable {
  bool sep[256] = {};
  constexpr SeparatorTable() { sep[' '] = sep['\t'] = sep['\r'] = sep['\n'] = sep[','] = true; }
};
constexpr SeparatorTable kSeparators;

inline bool IsSep(char c) { return kSeparators.sep[static_cast<unsigned char>(c)]; }

// Reading works on a cursor [p, end) and scans each token once: the fast decimal below reads
// the digits while it looks for the token's end (a separate tokenising pass before the
// conversion doubled the work per character; number lists are most of the bytes of a page).

// Skips separators; false at the end of the text.
bool SkipSeps(const char*& p, const char* end) {
  while (p != end && IsSep(*p)) ++p;
  return p != end;
}

const char* TokenEnd(const char* p, const char* end) {
  while (p != end && !IsSep(*p)) ++p;
  return p;
}

// Plain decimals ("-17.4625", "3.175", "210") with at most 15 significant digits: the digits
// form an exact integer and one division by an exact power of ten rounds correctly, so the
// result equals from_chars' at a fraction of its cost. Anything else (exponents, long
// mantissas, stray characters) goes to from_chars over the whole token.
//
// Reads one token starting at `p` (not a separator) and leaves `p` after it. False when the
// token is not a finite number within `maxMagnitude`.
// Inline into each list reader: the call cost about a quarter of a short number's read.
[[gnu::always_inline]] inline bool ReadNumber(const char*& p, const char* end, double maxMagnitude, double& out) {
  static const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* const first = p;
  const char* q = p;
  bool neg = false;
  if (q != end && (*q == '-' || *q == '+')) neg = *q++ == '-';
  // Digit loops without a separator test per character: the token's end is checked once,
  // where the digits stop. Every digit counts toward the 15 (leading zeros too, which only
  // sends a few more tokens to from_chars, whose result is the same), so the loops do no more
  // than accumulate.
  std::uint64_t mant = 0;
  const char* const int0 = q;
  for (; q != end && static_cast<unsigned char>(*q - '0') < 10; ++q)
    mant = mant * 10 + static_cast<std::uint64_t>(*q - '0');
  std::ptrdiff_t digits = q - int0, frac = 0;
  if (q != end && *q == '.') {
    const char* const frac0 = ++q;
    for (; q != end && static_cast<unsigned char>(*q - '0') < 10; ++q)
      mant = mant * 10 + static_cast<std::uint64_t>(*q - '0');
    frac = q - frac0;
    digits += frac;
  }
  const bool any = digits > 0;
  const bool fast = digits <= 15 && (q == end || IsSep(*q));
  if (fast && any && frac <= 15) {
    p = q;
    const double v = static_cast<double>(mant) / kPow10[frac];
    out = neg ? -v : v;
    return std::fabs(out) <= maxMagnitude;
  }
  const char* last = TokenEnd(q, end);
  p = last;
  const char* from = first;
  if (*from == '+') ++from;
  if (from == last) return false;
  auto res = std::from_chars(from, last, out, std::chars_format::general);
  if (res.ec != std::errc() || res.ptr != last) return false;
  return std::isfinite(out) && std::fabs(out) <= maxMagnitude;
}

// The next token as a number; false at the end of the text or when it is not a number.
// Inline as well: ParseFixed and ParseNumber call it for every value of a box, matrix, size
// and pen position, and the call's register saves cost a fifth of a short number's read.
[[gnu::always_inline]] inline bool NextNumber(const char*& p, const char* end, double maxMagnitude, double& out) {
  return SkipSeps(p, end) && ReadNumber(p, end, maxMagnitude, out);
}

}  // namespace

std::optional<double> ParseNumber(std::string_view s, double maxMagnitude) {
  const char* p = s.data();
  double v;
  if (!NextNumber(p, p + s.size(), maxMagnitude, v)) return std::nullopt;
  return v;
}

bool ParseFixed(std::string_view s, double* out, std::size_t n, double maxMagnitude) {
  const char* p = s.data();
  const char* const end = p + s.size();
  for (std::size_t k = 0; k < n; ++k)
    if (!NextNumber(p, end, maxMagnitude, out[k])) return false;
  return true;
}

bool ParseDeltasInto(std::string_view s, std::size_t maxCount, double maxMagnitude, std::vector<double>& out) {
  out.clear();
  const char* p = s.data();
  const char* const end = p + s.size();
  while (out.size() < maxCount && SkipSeps(p, end)) {
    if ((*p == 'g' || *p == 'G') && (p + 1 == end || IsSep(p[1]))) {
      ++p;
      double count, value;
      if (!NextNumber(p, end, 1e18, count) || !NextNumber(p, end, maxMagnitude, value) || count < 0 ||
          count != std::floor(count)) {
        out.clear();
        return false;
      }
      std::size_t room = maxCount - out.size();
      std::size_t n = count < static_cast<double>(room) ? static_cast<std::size_t>(count) : room;
      out.insert(out.end(), n, value);
      continue;
    }
    double v;
    if (!ReadNumber(p, end, maxMagnitude, v)) {
      out.clear();
      return false;
    }
    out.push_back(v);
  }
  return true;
}

}  // namespace ofd
