// Library folder lookup and page range parsing.
#pragma once

#include "host/ca_array.h"
#include "host/ca_string.h"

// Folder of the loaded library whose file name is lib<libraryName>.so (or libraryName
// itself), ending with a separator; "" when no such library is loaded.
TQ_API CCA_String GetDllPath(const char* libraryName);

// Page range texts.
//
//   range   := "ALL" | part ("," part)*
//   part    := N | N "-" M           (closed range, N <= M; spaces allowed around tokens)
//
// ParsePageIndexRange reads N and M as zero-based page indexes, ParsePageNumberRange as
// one-based page numbers. Both fill out with zero-based indexes in the order written, without
// duplicates; the parts of a range beyond the document (or before its first page) are
// dropped. "ALL" (any case) selects every page. A text that does not follow the syntax selects
// nothing. Returns the number of indexes in out. flags is reserved (0).
TQ_API int ParsePageIndexRange(const char* text, int pageCount, CCA_ArrayTemplate<int>& out, int flags = 0);
TQ_API int ParsePageNumberRange(const char* text, int pageCount, CCA_ArrayTemplate<int>& out, int flags = 0);

// The same syntax, read as page numbers (numbers) or page indexes, for a text a person typed:
// out is replaced by the zero-based indexes. A text that does not follow the syntax, or a part
// naming a page the document does not have, selects nothing: false, with *error saying which
// part is wrong and what is expected.
TQ_API bool ParsePageRangeChecked(const char* text, int pageCount, bool numbers, CCA_ArrayTemplate<int>& out,
                                  CCA_String* error);
