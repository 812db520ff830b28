// The PDF engine: a PDF document read with MuPDF, its pages' sizes and text in the OFD
// engine's page-text model (ofd::PageText), and its metadata.
//
// Geometry follows the OFD engine so that every region read written over ofd::PageText applies
// unchanged: page millimetres, origin at the top left of the page's crop box, y down; glyph
// boxes as wide as the glyph's advance, from 0.9 of the font size above the baseline to 0.1
// below it (page_text.cpp). MuPDF's own error handling (fz_try / fz_catch) stays inside the
// engine: nothing here throws, failures come back as an Error.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ofd/text.h"

namespace pdf {

enum class ErrorCode {
  kNone = 0,
  kIo,         // the file cannot be read
  kNotPdf,     // not a PDF, or one MuPDF cannot open even after repairing it
  kEncrypted,  // the document needs a password
  kTooLarge,   // a bound of Limits was reached
  kNoText,     // no page has any text (a scanned document)
  kPage,       // a page cannot be read
};

struct Error {
  ErrorCode code = ErrorCode::kNone;
  std::string message;
  bool Failed() const { return code != ErrorCode::kNone; }
};

// The bounds applied to untrusted input, the OFD engine's where they mean the same.
struct Limits {
  std::size_t maxFileBytes = 512u * 1024u * 1024u;
  // Memory MuPDF may hold for one document at a time (its allocator answers "out of memory"
  // past this, which MuPDF reports as an error).
  std::size_t maxMemoryBytes = 1024u * 1024u * 1024u;
  std::size_t maxPages = 10000;
  std::size_t maxTextObjectsPerPage = 200000;
  std::size_t maxGlyphsPerPage = 2000000;
  // Page sides (mm) and coordinates above this are invalid, as in the OFD engine.
  double maxCoordinate = 1.0e6;
};

const Limits& DefaultLimits();

struct PageSize {
  double width = 0, height = 0;  // mm, the crop box
};

class Document {
 public:
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Opens a PDF held in memory. Null with the reason in error when it cannot be opened: not a
  // PDF, encrypted, too many pages. A document MuPDF had to repair opens, with Repaired() set.
  static std::unique_ptr<Document> OpenMemory(std::string bytes, Error& error, const Limits& limits = DefaultLimits());
  static std::unique_ptr<Document> Open(const std::string& path, Error& error, const Limits& limits = DefaultLimits());

  std::size_t PageCount() const;
  // The crop box of page index in millimetres; {0, 0} for an unreadable page or a bad index.
  PageSize Size(std::size_t index);
  // The page's text, read once and kept. An empty page text for a page that cannot be read
  // (PageError tells why).
  const ofd::PageText& Text(std::size_t index);
  // Whether page index was read without an error (its text, possibly empty).
  bool PageReadable(std::size_t index);
  const std::string& PageError(std::size_t index);
  // True when some page has text. Reads pages until it finds one.
  bool HasText();

  // MuPDF rebuilt the cross-reference table (a damaged or truncated file).
  bool Repaired() const;

  // Metadata, name -> text, in a fixed order: the info dictionary's entries under the names
  // the OFD engine gives its DocInfo fields ("Title", "Author", "Subject", "Keywords",
  // "Creator", "Producer", "CreationDate", "ModDate"), then, when the XMP holds an invoice XML
  // (an "eInvoice" element), its leaf elements under their local names, parties' fields
  // unprefixed ("BuyerName", "SellerTaxID") as the English metadata scheme names them.
  const std::vector<std::pair<std::string, std::string>>& Metadata();
  std::optional<std::string> MetadataValue(const std::string& name);
  // The XMP packet as stored (empty when there is none).
  const std::string& Xmp();

  // The bytes the document was opened from.
  const std::string& Bytes() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Reads an invoice XML packet (the XMP's "eInvoice" element) into metadata entries; exposed for
// tests. Leaf elements give one entry each, named by local name; an element repeated (goods
// lines) keeps its first value.
std::vector<std::pair<std::string, std::string>> InvoiceXmlEntries(const std::string& xmp);

}  // namespace pdf
