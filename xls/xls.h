// Reader for Excel 97-2003 workbooks (BIFF8 inside an OLE2 compound document).
//
// The calls and structures follow the shape of libxls so that code written against that library
// reads the same way here. All memory handed out (structures, strings) belongs to the workbook or
// worksheet it came from and stays valid until xls_close_WB / xls_close_WS. xls_parseWorkSheet
// needs the sheet's workbook to be open; once parsed, a worksheet's data does not depend on the
// workbook any more, so the two may be closed in either order. A workbook and its worksheets are
// meant for one thread at a time.
//
// Texts (sheet names, cell texts, font names, number formats) come out zero-terminated in the
// charset named at open time: "UTF-8" (also the default for a null or unknown name), or any name of
// the GB family ("gb2312", "gbk", "cp936", "gb18030"), which produces GB18030. GB18030 is a superset
// of GB2312 and GBK, so every character of those is encoded exactly as they encode it, and no
// character is lost. Other names are passed to iconv; characters the target cannot hold become "?".
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;

typedef enum {
  LIBXLS_OK = 0,
  LIBXLS_ERROR_OPEN,    // the file could not be opened
  LIBXLS_ERROR_SEEK,    // a position in the file lies outside it
  LIBXLS_ERROR_READ,    // the file ends before the data it describes
  LIBXLS_ERROR_PARSE,   // the compound document or the BIFF records are malformed or unsupported
  LIBXLS_ERROR_MALLOC,  // out of memory
  LIBXLS_ERROR_NULL_ARGUMENT,
  LIBXLS_ERROR_LIMIT  // the sheet is larger than this reader builds (see xls.cpp)
} xls_error_t;

// Record types; a cell's `id` is the type of the record that produced it.
enum : WORD {
  XLS_RECORD_FORMULA = 0x0006,
  XLS_RECORD_EOF = 0x000A,
  XLS_RECORD_CONTINUE = 0x003C,
  XLS_RECORD_CODEPAGE = 0x0042,
  XLS_RECORD_DEFCOLWIDTH = 0x0055,
  XLS_RECORD_FONT = 0x0031,
  XLS_RECORD_COLINFO = 0x007D,
  XLS_RECORD_BOUNDSHEET = 0x0085,
  XLS_RECORD_MULRK = 0x00BD,
  XLS_RECORD_MULBLANK = 0x00BE,
  XLS_RECORD_RSTRING = 0x00D6,
  XLS_RECORD_XF = 0x00E0,
  XLS_RECORD_MERGEDCELLS = 0x00E5,
  XLS_RECORD_SST = 0x00FC,
  XLS_RECORD_LABELSST = 0x00FD,
  XLS_RECORD_DIMENSION = 0x0200,
  XLS_RECORD_BLANK = 0x0201,
  XLS_RECORD_NUMBER = 0x0203,
  XLS_RECORD_LABEL = 0x0204,
  XLS_RECORD_BOOLERR = 0x0205,
  XLS_RECORD_STRING = 0x0207,
  XLS_RECORD_ROW = 0x0208,
  XLS_RECORD_DEFAULTROWHEIGHT = 0x0225,
  XLS_RECORD_RK = 0x027E,
  XLS_RECORD_FORMAT = 0x041E,
  XLS_RECORD_BOF = 0x0809
};

// Sheet types of `st_sheet_data::type` (the BOUNDSHEET sheet type).
enum : BYTE {
  XLS_SHEET_WORKSHEET = 0,  // also dialog sheets
  XLS_SHEET_MACRO = 1,      // Excel 4.0 macro sheet
  XLS_SHEET_CHART = 2,
  XLS_SHEET_VBMODULE = 6
};

// Sheet visibility of `st_sheet_data::visibility`.
enum : BYTE { XLS_SHEET_VISIBLE = 0, XLS_SHEET_HIDDEN = 1, XLS_SHEET_VERY_HIDDEN = 2 };

struct st_sheet_data {
  DWORD filepos;    // offset of the sheet's BOF record in the Workbook stream
  BYTE visibility;  // XLS_SHEET_VISIBLE, _HIDDEN, _VERY_HIDDEN
  BYTE type;        // XLS_SHEET_WORKSHEET, _MACRO, _CHART, _VBMODULE
  char* name;       // never null; "" when the record has no name
};

struct st_font_data {
  WORD height;      // in twips (1/20 point)
  WORD flag;        // BIFF option bits: 0x02 italic, 0x08 struck out, 0x10 outline, 0x20 shadow
  WORD color;       // palette index (0x7FFF: automatic)
  WORD bold;        // weight: 400 normal, 700 bold
  WORD escapement;  // 0 none, 1 superscript, 2 subscript
  BYTE underline;   // 0 none, 1 single, 2 double, 0x21 single accounting, 0x22 double accounting
  BYTE family;      // 0 none, 1 roman, 2 swiss, 3 modern, 4 script, 5 decorative
  BYTE charset;     // Windows character set (134: GB2312)
  BYTE italic;      // 1 when flag has the italic bit
  char* name;       // never null
};

struct st_xf_data {
  WORD font;    // raw BIFF font index: 0-3 are FONT records 0-3, 4 does not exist,
                // n > 4 is FONT record n - 1; see xls_font()
  WORD format;  // number format index
  WORD type;    // protection / style bits and parent style
  BYTE align;   // horizontal (bits 0-2), wrap (bit 3), vertical (bits 4-6)
  BYTE rotation;
  BYTE ident;  // indent (bits 0-3), shrink, reading order
  BYTE usedattr;
  DWORD linestyle;   // left, right, top, bottom line styles (4 bits each), left/right colours
  DWORD linecolor;   // top, bottom, diagonal colours, diagonal style, fill pattern (bits 26-31)
  WORD groundcolor;  // pattern (foreground) colour index of the fill: low 7 bits of the fill word
  WORD backcolor;    // pattern background colour index: bits 7-13 of the fill word
  BYTE fillpattern;  // fill pattern: 0 none, 1 solid, ...
};

struct st_format_data {
  WORD index;
  char* value;
};

struct st_sst_string {
  char* str;
};

struct st_sheet {
  DWORD count;
  st_sheet_data* sheet;
};
struct st_font {
  DWORD count;
  st_font_data* font;
};
struct st_xf {
  DWORD count;
  st_xf_data* xf;
};
struct st_format {
  DWORD count;
  st_format_data* format;
};
struct st_sst {
  DWORD count;
  st_sst_string* string;
};

struct xlsWorkBookPrivate;

struct xlsWorkBook {
  WORD type;      // BOF substream type of the globals (5)
  WORD codepage;  // CODEPAGE record (1200 for BIFF8)
  BYTE is1904;    // date system
  BYTE is5ver;    // always 0: only BIFF8 is read
  WORD activeSheetIdx;
  char* charset;  // the charset texts are given in ("UTF-8", "GB18030", ...)
  st_sheet sheets;
  st_sst sst;
  st_xf xfs;
  st_font fonts;
  st_format formats;
  xlsWorkBookPrivate* priv;
};

struct st_cell_data {
  WORD id;  // record type (XLS_RECORD_LABELSST, _NUMBER, _RK, _MULRK, _BLANK, ...);
            // XLS_RECORD_BLANK for a place of the grid that no record fills
  WORD row;
  WORD col;
  WORD xf;        // XF index; for a place no record fills, the row's or column's default
                  // XF, or 15. Not checked against xfs.count in a damaged file.
  char* str;      // text: the string of a text cell, the text form of a number ("%.15g"),
                  // "TRUE"/"FALSE", an error such as "#DIV/0!", a formula's cached result;
                  // null for blank cells
  double d;       // number value; for a boolean or error the value or error code
  int32_t l;      // BOOLERR: the value or error code; FORMULA: 0 when the cached result is a
                  // number, 0xFFFF otherwise (text, boolean, error, empty); else 0
  WORD colspan;   // on the top-left cell of a merged area: its width; otherwise 0
  WORD rowspan;   // on the top-left cell of a merged area: its height; otherwise 0
  BYTE isHidden;  // 1 on the other cells of a merged area
};

struct st_cell {
  DWORD count;         // = lcell of the row
  st_cell_data* cell;  // cell[c] for c in [0, count)
};

struct st_row_data {
  WORD index;
  WORD fcell;   // first column with a cell record (0 when none)
  WORD lcell;   // one past the last column with a cell record (0 when none)
  WORD height;  // twips; the sheet's default row height when the row has no ROW record
  WORD flags;   // ROW option flags (0x20 hidden, 0x40 height set, 0x80 row has a format)
  WORD xf;      // row format, when flags has 0x80
  BYTE xfflags;
  st_cell cells;
};

struct st_row {
  WORD lastcol;      // highest column index in use (cells or dimensions)
  WORD lastrow;      // highest row index in use; rows.row has lastrow + 1 entries after parsing
  st_row_data* row;  // null before xls_parseWorkSheet succeeds
};

struct st_colinfo_data {
  WORD first;
  WORD last;
  WORD width;  // in 1/256 of the width of the digit 0 of the default font
  WORD xf;
  WORD flags;  // 0x01 hidden, 0x0700 outline level, 0x1000 collapsed
};

struct st_colinfo {
  DWORD count;
  st_colinfo_data* col;
};

struct st_merged_data {
  WORD rowf, rowl;  // first and last row, inclusive
  WORD colf, coll;  // first and last column, inclusive
};

struct st_merged {
  DWORD count;
  st_merged_data* range;
};

struct xlsWorkSheetPrivate;

struct xlsWorkSheet {
  DWORD filepos;
  WORD defcolwidth;   // DEFCOLWIDTH, in characters (8 when absent)
  WORD defrowheight;  // DEFAULTROWHEIGHT, in twips (255 when absent)
  st_row rows;
  xlsWorkBook* workbook;
  st_colinfo colinfo;
  st_merged merged;
  WORD maxcol;
  xlsWorkSheetPrivate* priv;
};

typedef st_cell_data xlsCell;
typedef st_row_data xlsRow;
typedef st_font_data xlsFont;
typedef st_xf_data xlsXF;

// Opens a workbook and reads its global records (sheet list, fonts, XFs, formats, shared strings).
// Returns null and sets *outError (when given) for a file that cannot be read or is not a BIFF8
// workbook. A file that cannot be opened at all is also reported on stderr as File "path" not found.
xlsWorkBook* xls_open_file(const char* path, const char* charset, xls_error_t* outError);
// Same from memory; the data is copied, the buffer need not outlive the call.
xlsWorkBook* xls_open_buffer(const unsigned char* data, size_t size, const char* charset, xls_error_t* outError);
// The open calls have read the global records already; this returns the result of that reading.
xls_error_t xls_parseWorkBook(xlsWorkBook* pWB);
// A new, unparsed worksheet for sheet number num (0-based), null when num is out of range.
xlsWorkSheet* xls_getWorkSheet(xlsWorkBook* pWB, int num);
// Reads the sheet's records. On failure the sheet is left without rows.
xls_error_t xls_parseWorkSheet(xlsWorkSheet* pWS);
// Row `row`, or null when the row lies beyond rows.lastrow or the sheet is not parsed.
xlsRow* xls_row(xlsWorkSheet* pWS, WORD row);
// The cell, or null when the row is missing or col >= the row's lcell. Columns of a row before
// its first record give a blank cell (id XLS_RECORD_BLANK, str null).
xlsCell* xls_cell(xlsWorkSheet* pWS, WORD row, WORD col);
// The FONT record an XF's font index names (index 4 does not exist), or null.
xlsFont* xls_font(xlsWorkBook* pWB, WORD fontIndex);
// RGB value 0xRRGGBB of a colour index in the default BIFF8 palette: indexes 8 to 63 are palette
// entries 0 to 55, indexes 0 to 7 the same as 8 to 15; any other index gives palette entry
// `fallback` (black when fallback is not an entry of the palette).
DWORD xls_getColor(WORD index, WORD fallback);
void xls_close_WS(xlsWorkSheet* pWS);
void xls_close_WB(xlsWorkBook* pWB);
const char* xls_getError(xls_error_t code);
