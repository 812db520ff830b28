// The names of the invoice kinds, by the kind codes of InvoiceTypeInfo::MainType: the
// "InvoiceMainType" texts of check's output and of the Excel template lists.
#pragma once

#include <string>

#include "host/tq_types.h"

constexpr int kTQLastInvoiceKind = 11;  // kinds are 1 .. kTQLastInvoiceKind; 0 is "Unknown"

// The name of kind ("Standard" for 1); "Unknown" for 0 and any code outside the table.
TQ_API const char* TQInvoiceKindName(int kind);
// The kind whose name is name, letter case aside; 0 when no kind has it ("Unknown" included).
TQ_API int TQInvoiceKindFromName(const std::string& name);
// Every kind's name in code order, ", " between them, for messages.
TQ_API std::string TQInvoiceKindList();
