#include "textpage/amount.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace billtally {

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when p (at a comma) starts a ",ddd" group that is not followed by a further digit.
bool IsThousandsGroup(const char* p) {
  return p[0] == ',' && IsDigit(p[1]) && IsDigit(p[2]) && IsDigit(p[3]) && !IsDigit(p[4]);
}

// Reads an optional sign, digits (with their ",ddd" groups) and an optional fraction, when
// that is all atof would read and there are at most 15 digits: then the digits as an integer
// and the power of ten are both exact doubles, and their quotient, rounded once, is the double
// nearest the decimal, which is what atof gives. False (value untouched) for anything else:
// no digit, more digits, an exponent, a hexadecimal prefix, a second point.
bool ReadShortAmount(const char* p, double& value) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  constexpr int kMaxDigits = 15;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint64_t mantissa = 0;
  int digits = 0;
  auto take = [&](char c) {
    mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
    return ++digits <= kMaxDigits;
  };
  const char* lead = p;
  while (IsDigit(*p))
    if (!take(*p++)) return false;
  const size_t leadDigits = static_cast<size_t>(p - lead);
  if (leadDigits >= 1 && leadDigits <= 3 && IsThousandsGroup(p)) {
    while (IsThousandsGroup(p)) {
      for (int i = 1; i <= 3; ++i)
        if (!take(p[i])) return false;
      p += 4;
    }
  }
  int fraction = 0;
  if (*p == '.') {
    ++p;
    while (IsDigit(*p)) {
      if (!take(*p++)) return false;
      ++fraction;
    }
  }
  if (digits == 0) return false;
  const char c = *p;
  if (IsDigit(c) || c == '.' || c == 'e' || c == 'E' || c == 'x' || c == 'X' || c == 'p' || c == 'P') return false;
  const double v = static_cast<double>(mantissa) / kPowers[fraction];
  value = negative ? -v : v;
  return true;
}

}  // namespace

double ReadAmount(const char* text) {
  if (!text) return 0.0;
  const char* p = text;
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (double value; ReadShortAmount(p, value)) return value;
  std::string number;
  if (*p == '+' || *p == '-') number += *p++;
  const char* digits = p;
  while (IsDigit(*p)) number += *p++;
  size_t lead = static_cast<size_t>(p - digits);
  if (lead >= 1 && lead <= 3 && IsThousandsGroup(p)) {
    while (IsThousandsGroup(p)) {
      number.append(p + 1, 3);
      p += 4;
    }
  }
  // The rest (fraction, exponent, whatever follows) is left to atof, which stops where the
  // number stops.
  number += p;
  return std::atof(number.c_str());
}

bool MinusBeforeFirstDigit(const char* text) {
  if (!text) return false;
  const char* p = text;
  while (*p && !IsDigit(*p)) ++p;
  if (!*p) return false;
  // Walk back over white space and currency signs to the character before them.
  while (p > text) {
    const unsigned char c = static_cast<unsigned char>(p[-1]);
    if (c == ' ' || c == '\t') {
      --p;
    } else if (p - text >= 2 && static_cast<unsigned char>(p[-2]) == 0xC2 && c == 0xA5) {
      p -= 2;  // ¥ U+00A5
    } else if (p - text >= 3 && static_cast<unsigned char>(p[-3]) == 0xEF &&
               static_cast<unsigned char>(p[-2]) == 0xBF && c == 0xA5) {
      p -= 3;  // ￥ U+FFE5
    } else {
      break;
    }
  }
  if (p > text && p[-1] == '-') return true;
  if (p - text >= 3) {
    const unsigned char a = static_cast<unsigned char>(p[-3]), b = static_cast<unsigned char>(p[-2]),
                        c = static_cast<unsigned char>(p[-1]);
    if (a == 0xEF && b == 0xBC && c == 0x8D) return true;  // － U+FF0D
    if (a == 0xE2 && b == 0x88 && c == 0x92) return true;  // − U+2212
  }
  return false;
}

double SignedAmount(const char* text, const char* fromFirstDigit) {
  const double value = ReadAmount(fromFirstDigit);
  return MinusBeforeFirstDigit(text) ? -value : value;
}

}  // namespace billtally
