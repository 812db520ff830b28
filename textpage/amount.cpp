#include "textpage/amount.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace billtally {

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when p (at a comma) starts a ",ddd" group that is not followed by a further digit.
bool IsThousandsGroup(const char* p) {
  return p[0] == ',' && IsDigit(p[1]) && IsDigit(p[2]) && IsDigit(p[3]) && !IsDigit(p[4]);
}
}  // namespace

double ReadAmount(const char* text) {
  if (!text) return 0.0;
  const char* p = text;
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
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

}  // namespace billtally
