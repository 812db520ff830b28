#include "textpage/amount.h"

#include "host/short_decimal.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace billtally {

namespace {

using tq::IsThousandsGroup;
bool IsDigit(char c) { return tq::IsDecimalDigit(c); }

// A plain amount (sign, digits with their ",ddd" groups, fraction) when that is all atof would
// read: false for anything after it that atof would go on with (a digit after the groups, a
// second point, an exponent, a hexadecimal prefix).
bool ReadShortAmount(const char* p, double& value) {
  double v;
  const char* end = tq::ReadShortDecimal(p, true, v);
  if (!end) return false;
  const char c = *end;
  if (IsDigit(c) || c == '.' || c == 'e' || c == 'E' || c == 'x' || c == 'X' || c == 'p' || c == 'P') return false;
  value = v;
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

double AmountFromFirstDigit(const char* text) {
  const char* digit = text ? std::strpbrk(text, "0123456789") : nullptr;
  return digit ? SignedAmount(text, digit) : 0.0;
}

}  // namespace billtally
