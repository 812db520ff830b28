// Reading amounts printed on the page.
#pragma once

#include "host/ca_string.h"

namespace billtally {

// The number at the start of text, read like the C runtime's atof (leading white space, an
// optional sign, digits, a fraction, an exponent; the number ends at the first character that
// cannot continue it), except that commas grouping the integer part by thousands are skipped:
// "1,234.00" is 1234.00 where atof would stop at the comma and give 1. A comma counts as a
// thousands separator only when the digits before the first comma are one to three and every
// comma is followed by exactly three digits; any other comma ends the number ("12,34" is 12).
double ReadAmount(const char* text);

}  // namespace billtally
