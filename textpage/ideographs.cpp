// Kangxi radicals and CJK compatibility ideographs as the unified ideographs they stand for.
#include "textpage/ideographs.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace billtally {
namespace {

// Rewrites a UTF-8 string so that variant code points of an ideograph become the ordinary one,
// which lets text from different encodings of a character compare equal. UnifyIdeographs first
// scans for byte pairs that could start such a code point and returns early if there are none.
// Otherwise it walks the string, decodes the three-byte sequences that could matter, and asks Find
// for a replacement in the sorted constant table. The output string is started only at the first
// replacement and swapped into the argument at the end. Nothing is kept between calls.
struct Mapping {
  // The search key. Entries must stay in strictly ascending order of this field, because Find does
  // a binary search and could miss entries around one that is out of place. A new key must also
  // lie in the ranges that UnifyIdeographs scans for: one whose UTF-8 form starts with a byte
  // other than E2 or EF would never be looked up, and one such as U+2E80 (E2 BA 80) would not pass
  // the first scan on its own.
  char32_t from;
  // Zero-terminated, since it is appended as a C string. The length is not fixed: 0x2F00 gives
  // three bytes, while 0xFA6C gives the four bytes F0 A4 8B AE, so the text can grow. Several keys
  // may share one value, as 0x2FA6 and 0xF90A both give E9 87 91, so the original code point
  // cannot be recovered from the result.
  const char* to;  // UTF-8
};

// The NFKC form of every assigned code point of U+2F00-U+2FDF (Kangxi radicals) and
// U+F900-U+FAFF (CJK compatibility ideographs) that maps to one character (Unicode 14.0.0, made
// with Python's unicodedata), in code point order.
constexpr Mapping kMappings[] = {
    {0x2F00, "\xE4\xB8\x80"},     {0x2F01, "\xE4\xB8\xA8"},     {0x2F02, "\xE4\xB8\xB6"},
    {0x2F03, "\xE4\xB8\xBF"},     {0x2F04, "\xE4\xB9\x99"},     {0x2F05, "\xE4\xBA\x85"},
    {0x2F06, "\xE4\xBA\x8C"},     {0x2F07, "\xE4\xBA\xA0"},     {0x2F08, "\xE4\xBA\xBA"},
    {0x2F09, "\xE5\x84\xBF"},     {0x2F0A, "\xE5\x85\xA5"},     {0x2F0B, "\xE5\x85\xAB"},
    {0x2F0C, "\xE5\x86\x82"},     {0x2F0D, "\xE5\x86\x96"},     {0x2F0E, "\xE5\x86\xAB"},
    {0x2F0F, "\xE5\x87\xA0"},     {0x2F10, "\xE5\x87\xB5"},     {0x2F11, "\xE5\x88\x80"},
    {0x2F12, "\xE5\x8A\x9B"},     {0x2F13, "\xE5\x8B\xB9"},     {0x2F14, "\xE5\x8C\x95"},
    {0x2F15, "\xE5\x8C\x9A"},     {0x2F16, "\xE5\x8C\xB8"},     {0x2F17, "\xE5\x8D\x81"},
    {0x2F18, "\xE5\x8D\x9C"},     {0x2F19, "\xE5\x8D\xA9"},     {0x2F1A, "\xE5\x8E\x82"},
    {0x2F1B, "\xE5\x8E\xB6"},     {0x2F1C, "\xE5\x8F\x88"},     {0x2F1D, "\xE5\x8F\xA3"},
    {0x2F1E, "\xE5\x9B\x97"},     {0x2F1F, "\xE5\x9C\x9F"},     {0x2F20, "\xE5\xA3\xAB"},
    {0x2F21, "\xE5\xA4\x82"},     {0x2F22, "\xE5\xA4\x8A"},     {0x2F23, "\xE5\xA4\x95"},
    {0x2F24, "\xE5\xA4\xA7"},     {0x2F25, "\xE5\xA5\xB3"},     {0x2F26, "\xE5\xAD\x90"},
    {0x2F27, "\xE5\xAE\x80"},     {0x2F28, "\xE5\xAF\xB8"},     {0x2F29, "\xE5\xB0\x8F"},
    {0x2F2A, "\xE5\xB0\xA2"},     {0x2F2B, "\xE5\xB0\xB8"},     {0x2F2C, "\xE5\xB1\xAE"},
    {0x2F2D, "\xE5\xB1\xB1"},     {0x2F2E, "\xE5\xB7\x9B"},     {0x2F2F, "\xE5\xB7\xA5"},
    {0x2F30, "\xE5\xB7\xB1"},     {0x2F31, "\xE5\xB7\xBE"},     {0x2F32, "\xE5\xB9\xB2"},
    {0x2F33, "\xE5\xB9\xBA"},     {0x2F34, "\xE5\xB9\xBF"},     {0x2F35, "\xE5\xBB\xB4"},
    {0x2F36, "\xE5\xBB\xBE"},     {0x2F37, "\xE5\xBC\x8B"},     {0x2F38, "\xE5\xBC\x93"},
    {0x2F39, "\xE5\xBD\x90"},     {0x2F3A, "\xE5\xBD\xA1"},     {0x2F3B, "\xE5\xBD\xB3"},
    {0x2F3C, "\xE5\xBF\x83"},     {0x2F3D, "\xE6\x88\x88"},     {0x2F3E, "\xE6\x88\xB6"},
    {0x2F3F, "\xE6\x89\x8B"},     {0x2F40, "\xE6\x94\xAF"},     {0x2F41, "\xE6\x94\xB4"},
    {0x2F42, "\xE6\x96\x87"},     {0x2F43, "\xE6\x96\x97"},     {0x2F44, "\xE6\x96\xA4"},
    {0x2F45, "\xE6\x96\xB9"},     {0x2F46, "\xE6\x97\xA0"},     {0x2F47, "\xE6\x97\xA5"},
    {0x2F48, "\xE6\x9B\xB0"},     {0x2F49, "\xE6\x9C\x88"},     {0x2F4A, "\xE6\x9C\xA8"},
    {0x2F4B, "\xE6\xAC\xA0"},     {0x2F4C, "\xE6\xAD\xA2"},     {0x2F4D, "\xE6\xAD\xB9"},
    {0x2F4E, "\xE6\xAE\xB3"},     {0x2F4F, "\xE6\xAF\x8B"},     {0x2F50, "\xE6\xAF\x94"},
    {0x2F51, "\xE6\xAF\x9B"},     {0x2F52, "\xE6\xB0\x8F"},     {0x2F53, "\xE6\xB0\x94"},
    {0x2F54, "\xE6\xB0\xB4"},     {0x2F55, "\xE7\x81\xAB"},     {0x2F56, "\xE7\x88\xAA"},
    {0x2F57, "\xE7\x88\xB6"},     {0x2F58, "\xE7\x88\xBB"},     {0x2F59, "\xE7\x88\xBF"},
    {0x2F5A, "\xE7\x89\x87"},     {0x2F5B, "\xE7\x89\x99"},     {0x2F5C, "\xE7\x89\x9B"},
    {0x2F5D, "\xE7\x8A\xAC"},     {0x2F5E, "\xE7\x8E\x84"},     {0x2F5F, "\xE7\x8E\x89"},
    {0x2F60, "\xE7\x93\x9C"},     {0x2F61, "\xE7\x93\xA6"},     {0x2F62, "\xE7\x94\x98"},
    {0x2F63, "\xE7\x94\x9F"},     {0x2F64, "\xE7\x94\xA8"},     {0x2F65, "\xE7\x94\xB0"},
    {0x2F66, "\xE7\x96\x8B"},     {0x2F67, "\xE7\x96\x92"},     {0x2F68, "\xE7\x99\xB6"},
    {0x2F69, "\xE7\x99\xBD"},     {0x2F6A, "\xE7\x9A\xAE"},     {0x2F6B, "\xE7\x9A\xBF"},
    {0x2F6C, "\xE7\x9B\xAE"},     {0x2F6D, "\xE7\x9F\x9B"},     {0x2F6E, "\xE7\x9F\xA2"},
    {0x2F6F, "\xE7\x9F\xB3"},     {0x2F70, "\xE7\xA4\xBA"},     {0x2F71, "\xE7\xA6\xB8"},
    {0x2F72, "\xE7\xA6\xBE"},     {0x2F73, "\xE7\xA9\xB4"},     {0x2F74, "\xE7\xAB\x8B"},
    {0x2F75, "\xE7\xAB\xB9"},     {0x2F76, "\xE7\xB1\xB3"},     {0x2F77, "\xE7\xB3\xB8"},
    {0x2F78, "\xE7\xBC\xB6"},     {0x2F79, "\xE7\xBD\x91"},     {0x2F7A, "\xE7\xBE\x8A"},
    {0x2F7B, "\xE7\xBE\xBD"},     {0x2F7C, "\xE8\x80\x81"},     {0x2F7D, "\xE8\x80\x8C"},
    {0x2F7E, "\xE8\x80\x92"},     {0x2F7F, "\xE8\x80\xB3"},     {0x2F80, "\xE8\x81\xBF"},
    {0x2F81, "\xE8\x82\x89"},     {0x2F82, "\xE8\x87\xA3"},     {0x2F83, "\xE8\x87\xAA"},
    {0x2F84, "\xE8\x87\xB3"},     {0x2F85, "\xE8\x87\xBC"},     {0x2F86, "\xE8\x88\x8C"},
    {0x2F87, "\xE8\x88\x9B"},     {0x2F88, "\xE8\x88\x9F"},     {0x2F89, "\xE8\x89\xAE"},
    {0x2F8A, "\xE8\x89\xB2"},     {0x2F8B, "\xE8\x89\xB8"},     {0x2F8C, "\xE8\x99\x8D"},
    {0x2F8D, "\xE8\x99\xAB"},     {0x2F8E, "\xE8\xA1\x80"},     {0x2F8F, "\xE8\xA1\x8C"},
    {0x2F90, "\xE8\xA1\xA3"},     {0x2F91, "\xE8\xA5\xBE"},     {0x2F92, "\xE8\xA6\x8B"},
    {0x2F93, "\xE8\xA7\x92"},     {0x2F94, "\xE8\xA8\x80"},     {0x2F95, "\xE8\xB0\xB7"},
    {0x2F96, "\xE8\xB1\x86"},     {0x2F97, "\xE8\xB1\x95"},     {0x2F98, "\xE8\xB1\xB8"},
    {0x2F99, "\xE8\xB2\x9D"},     {0x2F9A, "\xE8\xB5\xA4"},     {0x2F9B, "\xE8\xB5\xB0"},
    {0x2F9C, "\xE8\xB6\xB3"},     {0x2F9D, "\xE8\xBA\xAB"},     {0x2F9E, "\xE8\xBB\x8A"},
    {0x2F9F, "\xE8\xBE\x9B"},     {0x2FA0, "\xE8\xBE\xB0"},     {0x2FA1, "\xE8\xBE\xB5"},
    {0x2FA2, "\xE9\x82\x91"},     {0x2FA3, "\xE9\x85\x89"},     {0x2FA4, "\xE9\x87\x86"},
    {0x2FA5, "\xE9\x87\x8C"},     {0x2FA6, "\xE9\x87\x91"},     {0x2FA7, "\xE9\x95\xB7"},
    {0x2FA8, "\xE9\x96\x80"},     {0x2FA9, "\xE9\x98\x9C"},     {0x2FAA, "\xE9\x9A\xB6"},
    {0x2FAB, "\xE9\x9A\xB9"},     {0x2FAC, "\xE9\x9B\xA8"},     {0x2FAD, "\xE9\x9D\x91"},
    {0x2FAE, "\xE9\x9D\x9E"},     {0x2FAF, "\xE9\x9D\xA2"},     {0x2FB0, "\xE9\x9D\xA9"},
    {0x2FB1, "\xE9\x9F\x8B"},     {0x2FB2, "\xE9\x9F\xAD"},     {0x2FB3, "\xE9\x9F\xB3"},
    {0x2FB4, "\xE9\xA0\x81"},     {0x2FB5, "\xE9\xA2\xA8"},     {0x2FB6, "\xE9\xA3\x9B"},
    {0x2FB7, "\xE9\xA3\x9F"},     {0x2FB8, "\xE9\xA6\x96"},     {0x2FB9, "\xE9\xA6\x99"},
    {0x2FBA, "\xE9\xA6\xAC"},     {0x2FBB, "\xE9\xAA\xA8"},     {0x2FBC, "\xE9\xAB\x98"},
    {0x2FBD, "\xE9\xAB\x9F"},     {0x2FBE, "\xE9\xAC\xA5"},     {0x2FBF, "\xE9\xAC\xAF"},
    {0x2FC0, "\xE9\xAC\xB2"},     {0x2FC1, "\xE9\xAC\xBC"},     {0x2FC2, "\xE9\xAD\x9A"},
    {0x2FC3, "\xE9\xB3\xA5"},     {0x2FC4, "\xE9\xB9\xB5"},     {0x2FC5, "\xE9\xB9\xBF"},
    {0x2FC6, "\xE9\xBA\xA5"},     {0x2FC7, "\xE9\xBA\xBB"},     {0x2FC8, "\xE9\xBB\x83"},
    {0x2FC9, "\xE9\xBB\x8D"},     {0x2FCA, "\xE9\xBB\x91"},     {0x2FCB, "\xE9\xBB\xB9"},
    {0x2FCC, "\xE9\xBB\xBD"},     {0x2FCD, "\xE9\xBC\x8E"},     {0x2FCE, "\xE9\xBC\x93"},
    {0x2FCF, "\xE9\xBC\xA0"},     {0x2FD0, "\xE9\xBC\xBB"},     {0x2FD1, "\xE9\xBD\x8A"},
    {0x2FD2, "\xE9\xBD\x92"},     {0x2FD3, "\xE9\xBE\x8D"},     {0x2FD4, "\xE9\xBE\x9C"},
    {0x2FD5, "\xE9\xBE\xA0"},     {0xF900, "\xE8\xB1\x88"},     {0xF901, "\xE6\x9B\xB4"},
    {0xF902, "\xE8\xBB\x8A"},     {0xF903, "\xE8\xB3\x88"},     {0xF904, "\xE6\xBB\x91"},
    {0xF905, "\xE4\xB8\xB2"},     {0xF906, "\xE5\x8F\xA5"},     {0xF907, "\xE9\xBE\x9C"},
    {0xF908, "\xE9\xBE\x9C"},     {0xF909, "\xE5\xA5\x91"},     {0xF90A, "\xE9\x87\x91"},
    {0xF90B, "\xE5\x96\x87"},     {0xF90C, "\xE5\xA5\x88"},     {0xF90D, "\xE6\x87\xB6"},
    {0xF90E, "\xE7\x99\xA9"},     {0xF90F, "\xE7\xBE\x85"},     {0xF910, "\xE8\x98\xBF"},
    {0xF911, "\xE8\x9E\xBA"},     {0xF912, "\xE8\xA3\xB8"},     {0xF913, "\xE9\x82\x8F"},
    {0xF914, "\xE6\xA8\x82"},     {0xF915, "\xE6\xB4\x9B"},     {0xF916, "\xE7\x83\x99"},
    {0xF917, "\xE7\x8F\x9E"},     {0xF918, "\xE8\x90\xBD"},     {0xF919, "\xE9\x85\xAA"},
    {0xF91A, "\xE9\xA7\xB1"},     {0xF91B, "\xE4\xBA\x82"},     {0xF91C, "\xE5\x8D\xB5"},
    {0xF91D, "\xE6\xAC\x84"},     {0xF91E, "\xE7\x88\x9B"},     {0xF91F, "\xE8\x98\xAD"},
    {0xF920, "\xE9\xB8\x9E"},     {0xF921, "\xE5\xB5\x90"},     {0xF922, "\xE6\xBF\xAB"},
    {0xF923, "\xE8\x97\x8D"},     {0xF924, "\xE8\xA5\xA4"},     {0xF925, "\xE6\x8B\x89"},
    {0xF926, "\xE8\x87\x98"},     {0xF927, "\xE8\xA0\x9F"},     {0xF928, "\xE5\xBB\x8A"},
    {0xF929, "\xE6\x9C\x97"},     {0xF92A, "\xE6\xB5\xAA"},     {0xF92B, "\xE7\x8B\xBC"},
    {0xF92C, "\xE9\x83\x8E"},     {0xF92D, "\xE4\xBE\x86"},     {0xF92E, "\xE5\x86\xB7"},
    {0xF92F, "\xE5\x8B\x9E"},     {0xF930, "\xE6\x93\x84"},     {0xF931, "\xE6\xAB\x93"},
    {0xF932, "\xE7\x88\x90"},     {0xF933, "\xE7\x9B\xA7"},     {0xF934, "\xE8\x80\x81"},
    {0xF935, "\xE8\x98\x86"},     {0xF936, "\xE8\x99\x9C"},     {0xF937, "\xE8\xB7\xAF"},
    {0xF938, "\xE9\x9C\xB2"},     {0xF939, "\xE9\xAD\xAF"},     {0xF93A, "\xE9\xB7\xBA"},
    {0xF93B, "\xE7\xA2\x8C"},     {0xF93C, "\xE7\xA5\xBF"},     {0xF93D, "\xE7\xB6\xA0"},
    {0xF93E, "\xE8\x8F\x89"},     {0xF93F, "\xE9\x8C\x84"},     {0xF940, "\xE9\xB9\xBF"},
    {0xF941, "\xE8\xAB\x96"},     {0xF942, "\xE5\xA3\x9F"},     {0xF943, "\xE5\xBC\x84"},
    {0xF944, "\xE7\xB1\xA0"},     {0xF945, "\xE8\x81\xBE"},     {0xF946, "\xE7\x89\xA2"},
    {0xF947, "\xE7\xA3\x8A"},     {0xF948, "\xE8\xB3\x82"},     {0xF949, "\xE9\x9B\xB7"},
    {0xF94A, "\xE5\xA3\x98"},     {0xF94B, "\xE5\xB1\xA2"},     {0xF94C, "\xE6\xA8\x93"},
    {0xF94D, "\xE6\xB7\x9A"},     {0xF94E, "\xE6\xBC\x8F"},     {0xF94F, "\xE7\xB4\xAF"},
    {0xF950, "\xE7\xB8\xB7"},     {0xF951, "\xE9\x99\x8B"},     {0xF952, "\xE5\x8B\x92"},
    {0xF953, "\xE8\x82\x8B"},     {0xF954, "\xE5\x87\x9C"},     {0xF955, "\xE5\x87\x8C"},
    {0xF956, "\xE7\xA8\x9C"},     {0xF957, "\xE7\xB6\xBE"},     {0xF958, "\xE8\x8F\xB1"},
    {0xF959, "\xE9\x99\xB5"},     {0xF95A, "\xE8\xAE\x80"},     {0xF95B, "\xE6\x8B\x8F"},
    {0xF95C, "\xE6\xA8\x82"},     {0xF95D, "\xE8\xAB\xBE"},     {0xF95E, "\xE4\xB8\xB9"},
    {0xF95F, "\xE5\xAF\xA7"},     {0xF960, "\xE6\x80\x92"},     {0xF961, "\xE7\x8E\x87"},
    {0xF962, "\xE7\x95\xB0"},     {0xF963, "\xE5\x8C\x97"},     {0xF964, "\xE7\xA3\xBB"},
    {0xF965, "\xE4\xBE\xBF"},     {0xF966, "\xE5\xBE\xA9"},     {0xF967, "\xE4\xB8\x8D"},
    {0xF968, "\xE6\xB3\x8C"},     {0xF969, "\xE6\x95\xB8"},     {0xF96A, "\xE7\xB4\xA2"},
    {0xF96B, "\xE5\x8F\x83"},     {0xF96C, "\xE5\xA1\x9E"},     {0xF96D, "\xE7\x9C\x81"},
    {0xF96E, "\xE8\x91\x89"},     {0xF96F, "\xE8\xAA\xAA"},     {0xF970, "\xE6\xAE\xBA"},
    {0xF971, "\xE8\xBE\xB0"},     {0xF972, "\xE6\xB2\x88"},     {0xF973, "\xE6\x8B\xBE"},
    {0xF974, "\xE8\x8B\xA5"},     {0xF975, "\xE6\x8E\xA0"},     {0xF976, "\xE7\x95\xA5"},
    {0xF977, "\xE4\xBA\xAE"},     {0xF978, "\xE5\x85\xA9"},     {0xF979, "\xE5\x87\x89"},
    {0xF97A, "\xE6\xA2\x81"},     {0xF97B, "\xE7\xB3\xA7"},     {0xF97C, "\xE8\x89\xAF"},
    {0xF97D, "\xE8\xAB\x92"},     {0xF97E, "\xE9\x87\x8F"},     {0xF97F, "\xE5\x8B\xB5"},
    {0xF980, "\xE5\x91\x82"},     {0xF981, "\xE5\xA5\xB3"},     {0xF982, "\xE5\xBB\xAC"},
    {0xF983, "\xE6\x97\x85"},     {0xF984, "\xE6\xBF\xBE"},     {0xF985, "\xE7\xA4\xAA"},
    {0xF986, "\xE9\x96\xAD"},     {0xF987, "\xE9\xA9\xAA"},     {0xF988, "\xE9\xBA\x97"},
    {0xF989, "\xE9\xBB\x8E"},     {0xF98A, "\xE5\x8A\x9B"},     {0xF98B, "\xE6\x9B\x86"},
    {0xF98C, "\xE6\xAD\xB7"},     {0xF98D, "\xE8\xBD\xA2"},     {0xF98E, "\xE5\xB9\xB4"},
    {0xF98F, "\xE6\x86\x90"},     {0xF990, "\xE6\x88\x80"},     {0xF991, "\xE6\x92\x9A"},
    {0xF992, "\xE6\xBC\xA3"},     {0xF993, "\xE7\x85\x89"},     {0xF994, "\xE7\x92\x89"},
    {0xF995, "\xE7\xA7\x8A"},     {0xF996, "\xE7\xB7\xB4"},     {0xF997, "\xE8\x81\xAF"},
    {0xF998, "\xE8\xBC\xA6"},     {0xF999, "\xE8\x93\xAE"},     {0xF99A, "\xE9\x80\xA3"},
    {0xF99B, "\xE9\x8D\x8A"},     {0xF99C, "\xE5\x88\x97"},     {0xF99D, "\xE5\x8A\xA3"},
    {0xF99E, "\xE5\x92\xBD"},     {0xF99F, "\xE7\x83\x88"},     {0xF9A0, "\xE8\xA3\x82"},
    {0xF9A1, "\xE8\xAA\xAA"},     {0xF9A2, "\xE5\xBB\x89"},     {0xF9A3, "\xE5\xBF\xB5"},
    {0xF9A4, "\xE6\x8D\xBB"},     {0xF9A5, "\xE6\xAE\xAE"},     {0xF9A6, "\xE7\xB0\xBE"},
    {0xF9A7, "\xE7\x8D\xB5"},     {0xF9A8, "\xE4\xBB\xA4"},     {0xF9A9, "\xE5\x9B\xB9"},
    {0xF9AA, "\xE5\xAF\xA7"},     {0xF9AB, "\xE5\xB6\xBA"},     {0xF9AC, "\xE6\x80\x9C"},
    {0xF9AD, "\xE7\x8E\xB2"},     {0xF9AE, "\xE7\x91\xA9"},     {0xF9AF, "\xE7\xBE\x9A"},
    {0xF9B0, "\xE8\x81\x86"},     {0xF9B1, "\xE9\x88\xB4"},     {0xF9B2, "\xE9\x9B\xB6"},
    {0xF9B3, "\xE9\x9D\x88"},     {0xF9B4, "\xE9\xA0\x98"},     {0xF9B5, "\xE4\xBE\x8B"},
    {0xF9B6, "\xE7\xA6\xAE"},     {0xF9B7, "\xE9\x86\xB4"},     {0xF9B8, "\xE9\x9A\xB8"},
    {0xF9B9, "\xE6\x83\xA1"},     {0xF9BA, "\xE4\xBA\x86"},     {0xF9BB, "\xE5\x83\x9A"},
    {0xF9BC, "\xE5\xAF\xAE"},     {0xF9BD, "\xE5\xB0\xBF"},     {0xF9BE, "\xE6\x96\x99"},
    {0xF9BF, "\xE6\xA8\x82"},     {0xF9C0, "\xE7\x87\x8E"},     {0xF9C1, "\xE7\x99\x82"},
    {0xF9C2, "\xE8\x93\xBC"},     {0xF9C3, "\xE9\x81\xBC"},     {0xF9C4, "\xE9\xBE\x8D"},
    {0xF9C5, "\xE6\x9A\x88"},     {0xF9C6, "\xE9\x98\xAE"},     {0xF9C7, "\xE5\x8A\x89"},
    {0xF9C8, "\xE6\x9D\xBB"},     {0xF9C9, "\xE6\x9F\xB3"},     {0xF9CA, "\xE6\xB5\x81"},
    {0xF9CB, "\xE6\xBA\x9C"},     {0xF9CC, "\xE7\x90\x89"},     {0xF9CD, "\xE7\x95\x99"},
    {0xF9CE, "\xE7\xA1\xAB"},     {0xF9CF, "\xE7\xB4\x90"},     {0xF9D0, "\xE9\xA1\x9E"},
    {0xF9D1, "\xE5\x85\xAD"},     {0xF9D2, "\xE6\x88\xAE"},     {0xF9D3, "\xE9\x99\xB8"},
    {0xF9D4, "\xE5\x80\xAB"},     {0xF9D5, "\xE5\xB4\x99"},     {0xF9D6, "\xE6\xB7\xAA"},
    {0xF9D7, "\xE8\xBC\xAA"},     {0xF9D8, "\xE5\xBE\x8B"},     {0xF9D9, "\xE6\x85\x84"},
    {0xF9DA, "\xE6\xA0\x97"},     {0xF9DB, "\xE7\x8E\x87"},     {0xF9DC, "\xE9\x9A\x86"},
    {0xF9DD, "\xE5\x88\xA9"},     {0xF9DE, "\xE5\x90\x8F"},     {0xF9DF, "\xE5\xB1\xA5"},
    {0xF9E0, "\xE6\x98\x93"},     {0xF9E1, "\xE6\x9D\x8E"},     {0xF9E2, "\xE6\xA2\xA8"},
    {0xF9E3, "\xE6\xB3\xA5"},     {0xF9E4, "\xE7\x90\x86"},     {0xF9E5, "\xE7\x97\xA2"},
    {0xF9E6, "\xE7\xBD\xB9"},     {0xF9E7, "\xE8\xA3\x8F"},     {0xF9E8, "\xE8\xA3\xA1"},
    {0xF9E9, "\xE9\x87\x8C"},     {0xF9EA, "\xE9\x9B\xA2"},     {0xF9EB, "\xE5\x8C\xBF"},
    {0xF9EC, "\xE6\xBA\xBA"},     {0xF9ED, "\xE5\x90\x9D"},     {0xF9EE, "\xE7\x87\x90"},
    {0xF9EF, "\xE7\x92\x98"},     {0xF9F0, "\xE8\x97\xBA"},     {0xF9F1, "\xE9\x9A\xA3"},
    {0xF9F2, "\xE9\xB1\x97"},     {0xF9F3, "\xE9\xBA\x9F"},     {0xF9F4, "\xE6\x9E\x97"},
    {0xF9F5, "\xE6\xB7\x8B"},     {0xF9F6, "\xE8\x87\xA8"},     {0xF9F7, "\xE7\xAB\x8B"},
    {0xF9F8, "\xE7\xAC\xA0"},     {0xF9F9, "\xE7\xB2\x92"},     {0xF9FA, "\xE7\x8B\x80"},
    {0xF9FB, "\xE7\x82\x99"},     {0xF9FC, "\xE8\xAD\x98"},     {0xF9FD, "\xE4\xBB\x80"},
    {0xF9FE, "\xE8\x8C\xB6"},     {0xF9FF, "\xE5\x88\xBA"},     {0xFA00, "\xE5\x88\x87"},
    {0xFA01, "\xE5\xBA\xA6"},     {0xFA02, "\xE6\x8B\x93"},     {0xFA03, "\xE7\xB3\x96"},
    {0xFA04, "\xE5\xAE\x85"},     {0xFA05, "\xE6\xB4\x9E"},     {0xFA06, "\xE6\x9A\xB4"},
    {0xFA07, "\xE8\xBC\xBB"},     {0xFA08, "\xE8\xA1\x8C"},     {0xFA09, "\xE9\x99\x8D"},
    {0xFA0A, "\xE8\xA6\x8B"},     {0xFA0B, "\xE5\xBB\x93"},     {0xFA0C, "\xE5\x85\x80"},
    {0xFA0D, "\xE5\x97\x80"},     {0xFA10, "\xE5\xA1\x9A"},     {0xFA12, "\xE6\x99\xB4"},
    {0xFA15, "\xE5\x87\x9E"},     {0xFA16, "\xE7\x8C\xAA"},     {0xFA17, "\xE7\x9B\x8A"},
    {0xFA18, "\xE7\xA4\xBC"},     {0xFA19, "\xE7\xA5\x9E"},     {0xFA1A, "\xE7\xA5\xA5"},
    {0xFA1B, "\xE7\xA6\x8F"},     {0xFA1C, "\xE9\x9D\x96"},     {0xFA1D, "\xE7\xB2\xBE"},
    {0xFA1E, "\xE7\xBE\xBD"},     {0xFA20, "\xE8\x98\x92"},     {0xFA22, "\xE8\xAB\xB8"},
    {0xFA25, "\xE9\x80\xB8"},     {0xFA26, "\xE9\x83\xBD"},     {0xFA2A, "\xE9\xA3\xAF"},
    {0xFA2B, "\xE9\xA3\xBC"},     {0xFA2C, "\xE9\xA4\xA8"},     {0xFA2D, "\xE9\xB6\xB4"},
    {0xFA2E, "\xE9\x83\x9E"},     {0xFA2F, "\xE9\x9A\xB7"},     {0xFA30, "\xE4\xBE\xAE"},
    {0xFA31, "\xE5\x83\xA7"},     {0xFA32, "\xE5\x85\x8D"},     {0xFA33, "\xE5\x8B\x89"},
    {0xFA34, "\xE5\x8B\xA4"},     {0xFA35, "\xE5\x8D\x91"},     {0xFA36, "\xE5\x96\x9D"},
    {0xFA37, "\xE5\x98\x86"},     {0xFA38, "\xE5\x99\xA8"},     {0xFA39, "\xE5\xA1\x80"},
    {0xFA3A, "\xE5\xA2\xA8"},     {0xFA3B, "\xE5\xB1\xA4"},     {0xFA3C, "\xE5\xB1\xAE"},
    {0xFA3D, "\xE6\x82\x94"},     {0xFA3E, "\xE6\x85\xA8"},     {0xFA3F, "\xE6\x86\x8E"},
    {0xFA40, "\xE6\x87\xB2"},     {0xFA41, "\xE6\x95\x8F"},     {0xFA42, "\xE6\x97\xA2"},
    {0xFA43, "\xE6\x9A\x91"},     {0xFA44, "\xE6\xA2\x85"},     {0xFA45, "\xE6\xB5\xB7"},
    {0xFA46, "\xE6\xB8\x9A"},     {0xFA47, "\xE6\xBC\xA2"},     {0xFA48, "\xE7\x85\xAE"},
    {0xFA49, "\xE7\x88\xAB"},     {0xFA4A, "\xE7\x90\xA2"},     {0xFA4B, "\xE7\xA2\x91"},
    {0xFA4C, "\xE7\xA4\xBE"},     {0xFA4D, "\xE7\xA5\x89"},     {0xFA4E, "\xE7\xA5\x88"},
    {0xFA4F, "\xE7\xA5\x90"},     {0xFA50, "\xE7\xA5\x96"},     {0xFA51, "\xE7\xA5\x9D"},
    {0xFA52, "\xE7\xA6\x8D"},     {0xFA53, "\xE7\xA6\x8E"},     {0xFA54, "\xE7\xA9\x80"},
    {0xFA55, "\xE7\xAA\x81"},     {0xFA56, "\xE7\xAF\x80"},     {0xFA57, "\xE7\xB7\xB4"},
    {0xFA58, "\xE7\xB8\x89"},     {0xFA59, "\xE7\xB9\x81"},     {0xFA5A, "\xE7\xBD\xB2"},
    {0xFA5B, "\xE8\x80\x85"},     {0xFA5C, "\xE8\x87\xAD"},     {0xFA5D, "\xE8\x89\xB9"},
    {0xFA5E, "\xE8\x89\xB9"},     {0xFA5F, "\xE8\x91\x97"},     {0xFA60, "\xE8\xA4\x90"},
    {0xFA61, "\xE8\xA6\x96"},     {0xFA62, "\xE8\xAC\x81"},     {0xFA63, "\xE8\xAC\xB9"},
    {0xFA64, "\xE8\xB3\x93"},     {0xFA65, "\xE8\xB4\x88"},     {0xFA66, "\xE8\xBE\xB6"},
    {0xFA67, "\xE9\x80\xB8"},     {0xFA68, "\xE9\x9B\xA3"},     {0xFA69, "\xE9\x9F\xBF"},
    {0xFA6A, "\xE9\xA0\xBB"},     {0xFA6B, "\xE6\x81\xB5"},     {0xFA6C, "\xF0\xA4\x8B\xAE"},
    {0xFA6D, "\xE8\x88\x98"},     {0xFA70, "\xE4\xB8\xA6"},     {0xFA71, "\xE5\x86\xB5"},
    {0xFA72, "\xE5\x85\xA8"},     {0xFA73, "\xE4\xBE\x80"},     {0xFA74, "\xE5\x85\x85"},
    {0xFA75, "\xE5\x86\x80"},     {0xFA76, "\xE5\x8B\x87"},     {0xFA77, "\xE5\x8B\xBA"},
    {0xFA78, "\xE5\x96\x9D"},     {0xFA79, "\xE5\x95\x95"},     {0xFA7A, "\xE5\x96\x99"},
    {0xFA7B, "\xE5\x97\xA2"},     {0xFA7C, "\xE5\xA1\x9A"},     {0xFA7D, "\xE5\xA2\xB3"},
    {0xFA7E, "\xE5\xA5\x84"},     {0xFA7F, "\xE5\xA5\x94"},     {0xFA80, "\xE5\xA9\xA2"},
    {0xFA81, "\xE5\xAC\xA8"},     {0xFA82, "\xE5\xBB\x92"},     {0xFA83, "\xE5\xBB\x99"},
    {0xFA84, "\xE5\xBD\xA9"},     {0xFA85, "\xE5\xBE\xAD"},     {0xFA86, "\xE6\x83\x98"},
    {0xFA87, "\xE6\x85\x8E"},     {0xFA88, "\xE6\x84\x88"},     {0xFA89, "\xE6\x86\x8E"},
    {0xFA8A, "\xE6\x85\xA0"},     {0xFA8B, "\xE6\x87\xB2"},     {0xFA8C, "\xE6\x88\xB4"},
    {0xFA8D, "\xE6\x8F\x84"},     {0xFA8E, "\xE6\x90\x9C"},     {0xFA8F, "\xE6\x91\x92"},
    {0xFA90, "\xE6\x95\x96"},     {0xFA91, "\xE6\x99\xB4"},     {0xFA92, "\xE6\x9C\x97"},
    {0xFA93, "\xE6\x9C\x9B"},     {0xFA94, "\xE6\x9D\x96"},     {0xFA95, "\xE6\xAD\xB9"},
    {0xFA96, "\xE6\xAE\xBA"},     {0xFA97, "\xE6\xB5\x81"},     {0xFA98, "\xE6\xBB\x9B"},
    {0xFA99, "\xE6\xBB\x8B"},     {0xFA9A, "\xE6\xBC\xA2"},     {0xFA9B, "\xE7\x80\x9E"},
    {0xFA9C, "\xE7\x85\xAE"},     {0xFA9D, "\xE7\x9E\xA7"},     {0xFA9E, "\xE7\x88\xB5"},
    {0xFA9F, "\xE7\x8A\xAF"},     {0xFAA0, "\xE7\x8C\xAA"},     {0xFAA1, "\xE7\x91\xB1"},
    {0xFAA2, "\xE7\x94\x86"},     {0xFAA3, "\xE7\x94\xBB"},     {0xFAA4, "\xE7\x98\x9D"},
    {0xFAA5, "\xE7\x98\x9F"},     {0xFAA6, "\xE7\x9B\x8A"},     {0xFAA7, "\xE7\x9B\x9B"},
    {0xFAA8, "\xE7\x9B\xB4"},     {0xFAA9, "\xE7\x9D\x8A"},     {0xFAAA, "\xE7\x9D\x80"},
    {0xFAAB, "\xE7\xA3\x8C"},     {0xFAAC, "\xE7\xAA\xB1"},     {0xFAAD, "\xE7\xAF\x80"},
    {0xFAAE, "\xE7\xB1\xBB"},     {0xFAAF, "\xE7\xB5\x9B"},     {0xFAB0, "\xE7\xB7\xB4"},
    {0xFAB1, "\xE7\xBC\xBE"},     {0xFAB2, "\xE8\x80\x85"},     {0xFAB3, "\xE8\x8D\x92"},
    {0xFAB4, "\xE8\x8F\xAF"},     {0xFAB5, "\xE8\x9D\xB9"},     {0xFAB6, "\xE8\xA5\x81"},
    {0xFAB7, "\xE8\xA6\x86"},     {0xFAB8, "\xE8\xA6\x96"},     {0xFAB9, "\xE8\xAA\xBF"},
    {0xFABA, "\xE8\xAB\xB8"},     {0xFABB, "\xE8\xAB\x8B"},     {0xFABC, "\xE8\xAC\x81"},
    {0xFABD, "\xE8\xAB\xBE"},     {0xFABE, "\xE8\xAB\xAD"},     {0xFABF, "\xE8\xAC\xB9"},
    {0xFAC0, "\xE8\xAE\x8A"},     {0xFAC1, "\xE8\xB4\x88"},     {0xFAC2, "\xE8\xBC\xB8"},
    {0xFAC3, "\xE9\x81\xB2"},     {0xFAC4, "\xE9\x86\x99"},     {0xFAC5, "\xE9\x89\xB6"},
    {0xFAC6, "\xE9\x99\xBC"},     {0xFAC7, "\xE9\x9B\xA3"},     {0xFAC8, "\xE9\x9D\x96"},
    {0xFAC9, "\xE9\x9F\x9B"},     {0xFACA, "\xE9\x9F\xBF"},     {0xFACB, "\xE9\xA0\x8B"},
    {0xFACC, "\xE9\xA0\xBB"},     {0xFACD, "\xE9\xAC\x92"},     {0xFACE, "\xE9\xBE\x9C"},
    {0xFACF, "\xF0\xA2\xA1\x8A"}, {0xFAD0, "\xF0\xA2\xA1\x84"}, {0xFAD1, "\xF0\xA3\x8F\x95"},
    {0xFAD2, "\xE3\xAE\x9D"},     {0xFAD3, "\xE4\x80\x98"},     {0xFAD4, "\xE4\x80\xB9"},
    {0xFAD5, "\xF0\xA5\x89\x89"}, {0xFAD6, "\xF0\xA5\xB3\x90"}, {0xFAD7, "\xF0\xA7\xBB\x93"},
    {0xFAD8, "\xE9\xBD\x83"},     {0xFAD9, "\xE9\xBE\x8E"},
};

// Returns the table entry for a code point, or null when there is none, which is an ordinary
// outcome for the caller and not an error. The pointer refers to the constant table, so it stays
// valid and needs no release.
const Mapping* Find(char32_t cp) {
  const Mapping* end = std::end(kMappings);
  // Finds the first entry whose key is not below cp, in around ten comparisons. The comparator
  // takes the entry first and the plain code point second, as lower_bound calls it. For a key that
  // is present this is the entry itself; for 0xFA0E, which lies in a gap between 0xFA0D and
  // 0xFA10, it is the entry of 0xFA10.
  const Mapping* m =
      std::lower_bound(std::begin(kMappings), end, cp, [](const Mapping& a, char32_t c) { return a.from < c; });
  // The end test must come first, because a code point above the last key, 0xFAD9, yields end,
  // which must not be dereferenced. The full-width comma U+FF0C is such a case. The equality test
  // then rejects a neighbour found for a gap, so 0xFA0E gives null and not the replacement of
  // 0xFA10.
  return m != end && m->from == cp ? m : nullptr;
}

}  // namespace

// Works in place and returns true only if at least one character was replaced; on false the text
// is byte for byte what it was, including when it is empty. One pass is enough: no replacement in
// the table starts with E2 or EF, so a result is never itself a key, and a second call on the same
// string returns false. Bytes that are not valid UTF-8 are carried over as they are.
bool UnifyIdeographs(std::string& text) {
  // Both ranges are three-byte forms led by E2 BC-BF (U+2F00-U+2FFF) or EF A4-AB
  // (U+F900-U+FAFF): a text without such a pair is left alone.
  const char* const end = text.data() + text.size();
  // Tells whether the text holds the byte lead directly followed by a byte from low to high, both
  // ends included. It looks only at these two bytes, so it can say yes for a character that has no
  // entry, but it cannot miss one that has.
  auto has = [&](char lead, unsigned char low, unsigned char high) {
    // memchr jumps to the next lead byte, so long stretches of other text cost little. The loop
    // ends when there is no further lead byte or when the one found is the last byte of the text,
    // which has no second byte to read. The ++p steps past a lead byte that did not match; without
    // it the same byte would be found again forever.
    for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, lead, end - p))) && p + 1 < end;
         ++p) {
      // Where char is signed, a byte such as 0xBC reads as a negative number and would fail the
      // comparison with low. The cast keeps the range test on values from 0 to 255.
      const unsigned char n = static_cast<unsigned char>(p[1]);
      // The second byte is what keeps common punctuation out. The em dash is E2 80 94 and the
      // full-width comma EF BC 8C: both have a lead byte of interest, but 80 is outside BC-BF and
      // BC is outside A4-AB, so the scan moves on.
      if (n >= low && n <= high) return true;
    }
    return false;
  };
  // Each lead byte needs its own range, hence two scans. One range for both would let the
  // full-width comma through, since BC is valid after E2 but not after EF. The return is taken
  // only if both scans find nothing, and it comes before any output string is built.
  if (!has('\xE2', 0xBC, 0xBF) && !has('\xEF', 0xA4, 0xAB)) return false;
  std::string out;
  // Also tells whether out is in use. While it is false, out is empty and the bytes passed so far
  // exist only in text; from the first replacement on, out holds the converted form of everything
  // before i.
  bool changed = false;
  // The step is chosen in the body: three bytes after a replacement, one byte otherwise. An
  // increment in the loop header as well would skip input.
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Past the end the byte is taken as 0, which is not a continuation byte. A text cut off after
    // E2 BC therefore fails the test below, and its last bytes are copied unchanged without a read
    // beyond the string. The same holds for c2.
    const unsigned char c1 = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    const unsigned char c2 = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    // E2 and EF are the lead bytes of all keys in the table, so other characters skip decoding.
    // Continuation bytes have the form 10xxxxxx, which the mask C0 checks. If a stray E2 is
    // followed by plain letters, as in E2 41 42, the test fails and only the E2 is passed over, so
    // the letters are still examined on their own.
    if ((c == 0xE2 || c == 0xEF) && (c1 & 0xC0) == 0x80 && (c2 & 0xC0) == 0x80) {
      // Joins four bits of the lead byte and six of each following byte. For E2 BC 80 that is
      // 0x2000 + 0xF00 + 0 = 0x2F00, and for EF A4 8A it is 0xF000 + 0x900 + 0xA = 0xF90A.
      const char32_t cp = (char32_t(c & 0x0F) << 12) | (char32_t(c1 & 0x3F) << 6) | char32_t(c2 & 0x3F);
      // A null result is normal here, for instance for an em dash in a text that passed the first
      // scan because of another character. Control then drops to the byte copy below.
      if (const Mapping* m = Find(cp)) {
        // Copies the untouched part before the first replacement in one go. This has to happen
        // before changed is set, or the prefix would be lost. With "ab" followed by E2 BC 80, i is
        // 2: out becomes "ab", then E4 B8 80 is appended, and the walk goes on at 5.
        if (!changed) out.assign(text, 0, i);
        changed = true;
        out += m->to;
        // Three is the length of the sequence read, whatever the length of the replacement, so it
        // also holds for the four-byte values. A shorter step would leave the old continuation
        // bytes to be copied after the new character.
        i += 3;
        continue;
      }
    }
    // Copying one byte at a time is enough for longer characters too. In valid UTF-8 the bytes
    // after a lead byte lie between 80 and BF, so none of them can be taken for E2 or EF, and
    // decoding never starts inside a character. Before the first replacement nothing is copied,
    // because the prefix copy above will take these bytes if it is ever needed.
    if (changed) out += text[i];
    ++i;
  }
  // The test is needed because the first scan can succeed without a replacement: U+2FFF passes it
  // but has no entry, and swapping then would leave the caller with an empty string. The swap
  // hands over the new buffer without copying it. Pointers and iterators the caller took from text
  // before the call must not be used for its new content, as the old buffer goes away with out.
  if (changed) text.swap(out);
  return changed;
}

}  // namespace billtally
