// Small owners for workbooks and worksheets in tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "xls/xls.h"

namespace xlstest {

// unique_ptr skips its deleter when it holds null, so a failed open never reaches xls_close_WB.
struct BookCloser {
  void operator()(xlsWorkBook* wb) const { xls_close_WB(wb); }
};
struct SheetCloser {
  void operator()(xlsWorkSheet* ws) const { xls_close_WS(ws); }
};
using Book = std::unique_ptr<xlsWorkBook, BookCloser>;
using Sheet = std::unique_ptr<xlsWorkSheet, SheetCloser>;

// Records no test failure when the open fails: the caller checks for a null Book or reads error,
// which is written on success too.
inline Book OpenBytes(const std::vector<uint8_t>& bytes, const char* charset = "UTF-8", xls_error_t* error = nullptr) {
  xls_error_t e = LIBXLS_OK;
  Book wb(xls_open_buffer(bytes.data(), bytes.size(), charset, &e));
  if (error) *error = e;
  return wb;
}

inline Book OpenPath(const std::string& path, const char* charset = "UTF-8") {
  xls_error_t e = LIBXLS_OK;
  Book wb(xls_open_file(path.c_str(), charset, &e));
  // EXPECT_NE does not end the test, so a caller can still receive a null Book.
  EXPECT_NE(wb, nullptr) << path << ": " << xls_getError(e);
  return wb;
}

// The parsed sheet num, or null (with a test failure) when it does not parse.
inline Sheet ParsedSheet(xlsWorkBook* wb, int num) {
  Sheet ws(xls_getWorkSheet(wb, num));
  if (!ws) {
    ADD_FAILURE() << "no sheet " << num;
    return ws;
  }
  const xls_error_t e = xls_parseWorkSheet(ws.get());
  if (e != LIBXLS_OK) {
    ADD_FAILURE() << "sheet " << num << ": " << xls_getError(e);
    // Leaving here destroys ws, which closes the sheet that failed to parse.
    return nullptr;
  }
  return ws;
}

// A missing cell and a cell without a string both read as "". The casts to WORD wrap, so row 65536
// would read row 0.
inline std::string Text(xlsWorkSheet* ws, int row, int col) {
  const xlsCell* c = xls_cell(ws, static_cast<WORD>(row), static_cast<WORD>(col));
  return c && c->str ? c->str : "";
}

// A file that cannot be opened gives an empty vector, with no test failure.
inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The workbook's XF of a cell, or null.
inline const xlsXF* CellXf(xlsWorkBook* wb, const xlsCell* c) {
  // The result points into wb's own table, so it must not outlive the workbook.
  return c && c->xf < wb->xfs.count ? &wb->xfs.xf[c->xf] : nullptr;
}

// UTF-8 of a text without surrogates.
inline std::string Utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two bytes: U+00E9 gives C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // Three bytes: U+5907 gives E5 A4 87.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

inline std::u16string Repeat(const std::u16string& s, size_t n) {
  std::u16string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace xlstest
