// libFuzzer target: open a workbook from memory, read every sheet and touch every cell.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "xls.h"

size_t g_sink;  // global, so the reads are not optimised away

namespace {

// strlen reads up to the terminator, so a string without one causes a read past its buffer that a
// sanitizer can report.
void Touch(const char* s) {
  if (s) g_sink += std::strlen(s);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each input is opened once per charset, so that both text conversions run on it.
  for (const char* charset : {"UTF-8", "gb2312"}) {
    xls_error_t error = LIBXLS_OK;
    xlsWorkBook* wb = xls_open_buffer(data, size, charset, &error);
    if (wb == nullptr) {
      Touch(xls_getError(error));
      // Not a return: the second charset still gets its turn.
      continue;
    }
    if (xls_parseWorkBook(wb) == LIBXLS_OK) {
      for (DWORD i = 0; i < wb->fonts.count; ++i) Touch(wb->fonts.font[i].name);
      for (DWORD i = 0; i < wb->formats.count; ++i) Touch(wb->formats.format[i].value);
      for (DWORD i = 0; i < wb->xfs.count; ++i) {
        const xlsFont* font = xls_font(wb, wb->xfs.xf[i].font);
        if (font) Touch(font->name);
        g_sink += xls_getColor(wb->xfs.xf[i].groundcolor, 1);
      }
      for (DWORD s = 0; s < wb->sheets.count; ++s) {
        Touch(wb->sheets.sheet[s].name);
        xlsWorkSheet* ws = xls_getWorkSheet(wb, static_cast<int>(s));
        if (ws == nullptr) continue;
        if (xls_parseWorkSheet(ws) == LIBXLS_OK) {
          for (DWORD c = 0; c < ws->colinfo.count; ++c) g_sink += ws->colinfo.col[c].width;
          for (DWORD m = 0; m < ws->merged.count; ++m) g_sink += ws->merged.range[m].coll;
          // r is wider than the WORD passed on, so the loop ends even when lastrow is 65535; a
          // WORD counter would wrap to 0.
          for (uint32_t r = 0; r <= ws->rows.lastrow; ++r) {
            xlsRow* row = xls_row(ws, static_cast<WORD>(r));
            if (row == nullptr) break;
            g_sink += row->height + row->fcell;
            // Goes one column past lastcol to try the lookup at its edge; a null cell is skipped.
            for (uint32_t col = 0; col <= ws->rows.lastcol + 1u; ++col) {
              xlsCell* cell = xls_cell(ws, static_cast<WORD>(r), static_cast<WORD>(col));
              if (cell == nullptr) continue;
              Touch(cell->str);
              g_sink += cell->xf + cell->colspan + cell->rowspan + cell->isHidden;
              // Reads the double without converting it, as a negative or huge value has no defined
              // size_t. The sum grows by 1, or by 0 for NaN.
              g_sink += static_cast<size_t>(cell->d == cell->d);
            }
          }
        }
        // Reached whether or not the sheet parsed, and before the workbook is closed.
        xls_close_WS(ws);
      }
    }
    xls_close_WB(wb);
  }
  return 0;
}
