// Every bound the OFD engine applies to untrusted input, in one place.
//
// A package is attacker-controlled data: a zip whose declared sizes may lie, XML that may nest
// without end, numbers that may be NaN or 1e308, pages that may hold millions of objects. The
// reader checks each of these against the values below and answers with an error (open) or an
// empty/partial result (page reads) instead of growing without bound.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ofd {

struct Limits {
  // Bytes inflated from one zip entry. Reading stops here whatever the entry declares.
  std::size_t maxEntryBytes = 64u * 1024u * 1024u;
  // Bytes inflated from all entries of one document together (parts, attachments, signed values).
  std::size_t maxDocumentBytes = 256u * 1024u * 1024u;
  // Size of the package file itself (read into memory before libzip sees it).
  std::size_t maxPackageBytes = 512u * 1024u * 1024u;
  // Zip entries in one package.
  std::size_t maxEntries = 100000;
  // Pages and template pages listed by Document.xml.
  std::size_t maxPages = 10000;
  std::size_t maxTemplates = 10000;
  // Text objects taken from one page (its templates included); later ones are ignored.
  std::size_t maxTextObjectsPerPage = 200000;
  // Glyphs built for one page; objects past this bound are ignored.
  std::size_t maxGlyphsPerPage = 2000000;
  // Characters of one TextCode.
  std::size_t maxGlyphsPerRun = 100000;
  // Nesting of PageBlock inside PageBlock, and of template pages using template pages.
  std::size_t maxBlockDepth = 64;
  std::size_t maxTemplateDepth = 4;
  // Coordinates, sizes and CTM entries above this magnitude (page millimetres or object units)
  // are treated as invalid.
  double maxCoordinate = 1.0e6;
  // Entries listed by Attachments.xml, CustomTags.xml, Signatures.xml, CustomDatas.
  std::size_t maxListEntries = 10000;

  // --- The budget of one document: what it can make the host build in total, whatever the
  // per-page and per-list bounds above allow one part. Pages sharing one content part count it
  // once per page, templates once per page that draws them. Past one of these bounds the
  // document is refused at open with a message naming the bound (BudgetError).

  // Text objects over all pages, template text included. An invoice page holds a few hundred,
  // so a 500-page goods list stays inside. Reading a document costs about 1.2 KB per object
  // (the page-text model and what the plugin derives from it; bench/budget), so this bound
  // keeps a document's reading under ~250 MB.
  std::size_t maxDocumentTextObjects = 200000;
  // Glyphs over all pages (64 bytes each in the page-text model: under ~130 MB). An invoice
  // page has about 1,500.
  std::size_t maxDocumentGlyphs = 2000000;
  // Template references followed over all pages, nested ones included. A page of an invoice
  // draws one template page; a template drawn twice on one page is drawn once.
  std::size_t maxDocumentTemplateUses = 100000;
  // Annotations over all annotation parts. Invoices carry none or a few.
  std::size_t maxDocumentAnnotations = 100000;
  // Signatures of the document, and their stamps (StampAnnot) together. An invoice has one or
  // two signatures with one stamp each; a contract might carry a stamp on every page. A merge
  // keeps each signature's seal face open while it draws (about 0.4 MB each, bench/budget).
  std::size_t maxDocumentSignatures = 100;
  std::size_t maxDocumentStamps = 10000;
  // Resources a merge copies into the new package from all its sources (fonts, images, colour
  // spaces, draw parameters, composite units; identical ones are stored once). An invoice
  // brings about ten.
  std::size_t maxMergeResources = 100000;
  // Bytes a merge may write: this many times the bytes of its source packages, plus
  // maxMergeOutputSlack for the package's own parts. A merged invoice is about as large as its
  // source (the fonts and images are copied once; the page parts are rewritten).
  std::size_t maxMergeOutputRatio = 16;
  std::size_t maxMergeOutputSlack = 16u * 1024u * 1024u;
};

// The limits used when a caller passes none.
inline const Limits& DefaultLimits() {
  static const Limits limits{};
  return limits;
}

}  // namespace ofd
