// Opening documents from the file system or from memory, as the host applications do: a
// regular file of a usual size is read whole (one open, fstat, read and close) and opened
// from memory; anything unusual is left to the engine's own file reader and its limits.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "runtime/tq_host.h"

enum class TQQuickRead { kRead, kDirectory, kUnsure };

struct TQFileBuffer {
  std::unique_ptr<char[]> data;  // not zero-filled before the read
  size_t size = 0;
};

// Reads a regular file of at most 16 MiB whole. kUnsure: not read (cannot be opened, empty,
// special, large, short read). A FIFO is never waited for.
TQ_API TQQuickRead TQReadWholeFile(const std::string& path, TQFileBuffer& bytes);

// A document opened on a new context of the host, or why not.
struct TQOpenedDocument {
  TQContext* ctx = nullptr;  // close with TQCloseDocument
  std::string error;
  TQErrorCode code = 0;
  bool unsupported = false;  // a PDF the host cannot read: its message stands alone
};

// The document at path. Only regular files are read: a device would be read without end, a
// FIFO waited for; a name that does not exist is TQ_ERR_NOT_FOUND "no such file".
TQ_API TQOpenedDocument TQOpenDocumentFile(TQHost& host, const std::string& path);
// The document in data (size bytes); the engine keeps its own copy.
TQ_API TQOpenedDocument TQOpenDocumentBytes(TQHost& host, const char* data, size_t size);
// Closes the document and releases its context; ctx is null afterwards.
TQ_API void TQCloseDocument(TQHost& host, TQContext*& ctx);

// The invoice interface registered for the type of ctx's document (PDFs are type 3); the OFD
// one when there is none for it.
TQ_API ITQApiInvoice_Dev* TQInvoiceInterfaceFor(const TQHost& host, ITQApiContext* ctx);

// The pages of an open document that cannot be read, as "page N" or "pages N, M and K more"
// (one-based numbers, the first limit pages only when limit >= 0); "" when every page reads.
TQ_API std::string TQUnreadablePages(ITQApiContext* ctx, int limit = -1);
// The message for a document whose pages (as TQUnreadablePages says) could not be read.
TQ_API std::string TQPagesUnreadableMessage(const std::string& pages);

// One document's invoices read with GetInvoiceData (params as it takes them).
struct TQInvoiceReading {
  TQSharedPtr<TQJson> data;      // what GetInvoiceData returned; null when the document failed
  TQSharedPtr<TQJson> invoices;  // its "Invoices" array (an empty one when it had none)
  TQErrorCode code = 0;          // when failed: the cause
  std::string error;
  // Read, but some pages could not be: "page 3 cannot be read (...); the invoices of its other
  // pages are listed". A document whose pages could not be read and that gives no invoice
  // failed instead, with TQ_ERR_FORMAT.
  std::string warning;
  bool failed() const { return !data; }
};
TQ_API TQInvoiceReading TQReadInvoices(ITQApiInvoice_Dev* invoice, TQContext* ctx, const TQSharedPtr<TQJson>& params);
