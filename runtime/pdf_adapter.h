// PDF documents (host document type 3) through the PDF module, and the converter from PDF to
// OFD (pdf_adapter.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "runtime/tq_host.h"

namespace pdfmodule {
class PdfDocument;
}

namespace ofdhost {

// True when data starts like a PDF ("%PDF-" within its first kilobyte).
bool LooksLikePdf(const char* data, std::size_t size);

// A host document over the PDF in bytes, or null with code and message when it cannot be
// opened (no PDF module in the host's folder, not a PDF, encrypted, no text on any page).
// On success message is empty, or says what MuPDF had to repair to open it.
std::unique_ptr<IG_Document> OpenPdfDocument(const std::string& bytes, TQErrorCode& code, std::string& message);

// The file bytes of a PDF host document (as OpenPdfDocument was given them); null for any
// other document.
const std::string* PdfFileBytes(IG_Document* doc);

// The PDF module's document under a PDF host document; null for any other document.
pdfmodule::PdfDocument* PdfModuleDocument(IG_Document* doc);

// GetConverter(3, 2): Convert writes the OFD package of a PDF file.
std::unique_ptr<ITQApiConverter> MakePdfToOfdConverter();

}  // namespace ofdhost
