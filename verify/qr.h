// The invoice's QR code against what the page says.
//
// The QR code is an image object on an invoice page (PNG, JPEG or JBIG2, whatever its file is
// named). Its payload is "01,type,code,number,amount,date,check code,...": the amount is the
// total without tax for invoices with a code, with tax for the fully digital ones (which have
// no code). CompareQr holds the payload against the fields read from the page and names every
// field that disagrees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ofd/document.h"

namespace verify {

struct GrayImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // one byte per pixel, 0 black, row by row
};

// Decodes PNG, JPEG or JBIG2 (told apart by their bytes) to grey; nullopt with the reason when
// the bytes are none of them, are broken, or the picture is larger than `maxPixels`.
std::optional<GrayImage> DecodeImage(std::string_view bytes, std::string* error, std::size_t maxPixels = 16u << 20);

// The text of the QR code in the picture, if it holds one.
std::optional<std::string> ReadQrCode(const GrayImage& image);

struct QrPayload {
  std::string type, code, number, amount, date, checkCode;
};
// The invoice form of a payload ("01,..." with at least six fields); nullopt for anything
// else (a URL, another code).
std::optional<QrPayload> ParseInvoiceQr(std::string_view text);

// What the page says, as the invoice record holds it.
struct InvoiceFields {
  std::string code, number, date, checkCode;  // date as printed ("2020年07月23日", "2020-07-23")
  std::optional<double> totalWithoutTax, totalWithTax;
};

struct QrMismatch {
  std::string field;  // "code", "number", "amount", "date", "check code"
  std::string qr, read;
};
std::vector<QrMismatch> CompareQr(const QrPayload& qr, const InvoiceFields& fields);

struct FoundQr {
  std::string part;      // the picture's entry
  std::size_t page = 0;  // page index
  std::string text;      // the payload as decoded
};
// The first QR code among the image objects of the document's pages (templates included),
// in page order; nullopt when there is none. At most `maxImages` pictures are decoded.
std::optional<FoundQr> FindQrCode(ofd::Document& doc, std::size_t maxImages = 32);

}  // namespace verify
