// Plain decimals read exactly and cheaply. A number of at most 15 digits with an optional
// point is an integer below 2^53 over a power of ten up to 10^15; both are exact doubles, so
// their quotient, rounded once, is the double nearest the decimal: what atof and strtod give
// for it. Callers fall back to atof for anything this does not read.
#pragma once

#include <cstdint>

namespace tq {

inline bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// True when p (at a comma) starts a ",ddd" thousands group not followed by a further digit.
inline bool IsThousandsGroup(const char* p) {
  return p[0] == ',' && IsDecimalDigit(p[1]) && IsDecimalDigit(p[2]) && IsDecimalDigit(p[3]) && !IsDecimalDigit(p[4]);
}

// Reads an optional sign, digits and an optional point with digits after it, from p. With
// `thousandsGroups`, a first run of one to three digits may go on in ",ddd" groups. Gives the
// end of what it read and the value, or nullptr (value untouched) when there is no digit or
// there are more than 15. What follows the number is the caller's to judge.
inline const char* ReadShortDecimal(const char* p, bool thousandsGroups, double& value) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  constexpr int kMaxDigits = 15;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::uint64_t mantissa = 0;
  int digits = 0;
  auto take = [&](char c) {
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
    return ++digits <= kMaxDigits;
  };
  const char* lead = p;
  while (IsDecimalDigit(*p))
    if (!take(*p++)) return nullptr;
  if (thousandsGroups && p - lead >= 1 && p - lead <= 3) {
    while (IsThousandsGroup(p)) {
      for (int i = 1; i <= 3; ++i)
        if (!take(p[i])) return nullptr;
      p += 4;
    }
  }
  int fraction = 0;
  if (*p == '.') {
    ++p;
    while (IsDecimalDigit(*p)) {
      if (!take(*p++)) return nullptr;
      ++fraction;
    }
  }
  if (digits == 0) return nullptr;
  const double v = static_cast<double>(mantissa) / kPowers[fraction];
  value = negative ? -v : v;
  return p;
}

}  // namespace tq
