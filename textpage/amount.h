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

// Whether the first digit of text is preceded by a minus sign ("-", full-width "－" or "−"),
// with only white space and currency signs ("¥", "￥") between them: "¥-526.00", "-¥526.00",
// "价税合计 －526.00". Red-letter (credit) invoices print their totals this way.
bool MinusBeforeFirstDigit(const char* text);

// The amount of a text printed with a label or currency sign in front: `fromFirstDigit` is the
// text from its first digit on (as cut by the page reader) and is read with ReadAmount; the
// amount is negative when the whole text has a minus sign before that digit. Cutting at the
// first digit alone would read a credit invoice's "¥-526.00" as 526.00.
double SignedAmount(const char* text, const char* fromFirstDigit);

// The amount printed in text from its first digit on (SignedAmount of the text and its first
// digit), whatever label or yen sign stands before it; 0 when text holds no digit.
double AmountFromFirstDigit(const char* text);

}  // namespace billtally
