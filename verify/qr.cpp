// Finds a QR code among the pictures of an OFD document, reads its text and compares an invoice
// payload with the invoice's own fields. FindQrCode walks page and template XML for pictures,
// DecodeImage picks a decoder by the leading bytes, and ReadQrCode runs the detector on the
// result. The decoders share one output form: one grey byte per pixel, 0 black and 255 white, rows
// packed without padding. FindQrCode returns the raw text of the first code it can read, whatever
// it says; ParseInvoiceQr splits such text and CompareQr reports the fields that differ.
#define ZX_USE_UTF8 1
#include "verify/qr.h"

#include <ZXing/ReadBarcode.h>
#include <jbig2.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "ofd/path.h"

namespace verify {

namespace {

// substr clamps to the length of b, so input shorter than the magic compares unequal instead of
// throwing.
bool Starts(std::string_view b, std::string_view magic) { return b.substr(0, magic.size()) == magic; }

std::optional<GrayImage> DecodePng(std::string_view bytes, std::size_t maxPixels, std::string* error) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) {
    if (error) *error = std::string("broken PNG: ") + img.message;
    return std::nullopt;
  }
  // The product is taken in 64 bits: 65536 × 65536 would wrap to 0 in 32 bits and pass the limit.
  // The check comes before the pixel buffer is sized, so a header alone cannot cause a huge
  // allocation.
  if (img.width == 0 || img.height == 0 || static_cast<std::uint64_t>(img.width) * img.height > maxPixels) {
    png_image_free(&img);
    if (error) *error = "PNG picture too large";
    return std::nullopt;
  }
  // libpng converts colour, palette and alpha input to this format, so the buffer needs one byte
  // per pixel; the row stride of 0 passed below means packed rows.
  img.format = PNG_FORMAT_GRAY;
  GrayImage out;
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  out.pixels.resize(PNG_IMAGE_SIZE(img));
  png_color white{255, 255, 255};  // transparent parts read as paper
  if (!png_image_finish_read(&img, &white, out.pixels.data(), 0, nullptr)) {
    if (error) *error = std::string("broken PNG: ") + img.message;
    png_image_free(&img);
    return std::nullopt;
  }
  return out;
}

// mgr has to stay the first member: libjpeg hands back only a pointer to it, which JpegFail casts
// to the whole struct to reach the jump buffer.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg's default error_exit ends the process, and a replacement must not return to the library,
// hence the jump.
void JpegFail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
// Drops libjpeg's warnings and trace output, so data that only causes warnings still yields a
// picture.
void JpegQuiet(j_common_ptr, int) {}

// Plain C state only between setjmp and longjmp: the result buffer is handed in.
bool DecodeJpegInto(std::string_view bytes, std::size_t maxPixels, GrayImage& out) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  err.mgr.emit_message = JpegQuiet;
  // A libjpeg error in the calls below lands here with a nonzero value. The handlers are set and
  // this point is armed before the decompressor is created, since creating it can already report
  // an error.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
      static_cast<std::uint64_t>(cinfo.image_width) * cinfo.image_height > maxPixels || cinfo.image_width == 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Has to be set between reading the header and starting decompression. A source colour space
  // that libjpeg cannot turn into grey ends in JpegFail.
  cinfo.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
  // jpeg_read_scanlines advances output_scanline, which both ends the loop and places the next
  // row.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * out.width;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// jbig2dec's allocations, capped: a JBIG2 stream declares its own page size.
struct CappedAllocator {
  // First member, so that the pointer jbig2dec passes to the callbacks can be cast back to the
  // whole struct.
  Jbig2Allocator base;
  std::size_t used = 0, cap = 0;
};
// Each block is preceded by a header holding its size, which CapFree and CapRealloc need to keep
// the count. The header is as large as max_align_t so that the pointer handed out stays aligned
// for every ordinary type.
void* CapAlloc(Jbig2Allocator* a, std::size_t size) {
  auto* c = reinterpret_cast<CappedAllocator*>(a);
  // used never exceeds cap, so the subtraction cannot wrap, whereas used + size could.
  if (size > c->cap - c->used) return nullptr;
  void* p = std::malloc(size + sizeof(std::max_align_t));
  if (!p) return nullptr;
  *static_cast<std::size_t*>(p) = size;
  c->used += size;
  return static_cast<char*>(p) + sizeof(std::max_align_t);
}
void CapFree(Jbig2Allocator* a, void* p) {
  if (!p) return;
  auto* c = reinterpret_cast<CappedAllocator*>(a);
  char* base = static_cast<char*>(p) - sizeof(std::max_align_t);
  c->used -= *reinterpret_cast<std::size_t*>(base);
  std::free(base);
}
// Old and new block count against the cap together until the copy is done. On failure the old
// block stays valid and still belongs to the caller, as with realloc.
void* CapRealloc(Jbig2Allocator* a, void* p, std::size_t size) {
  if (!p) return CapAlloc(a, size);
  char* base = static_cast<char*>(p) - sizeof(std::max_align_t);
  const std::size_t old = *reinterpret_cast<std::size_t*>(base);
  void* q = CapAlloc(a, size);
  if (!q) return nullptr;
  std::memcpy(q, p, old < size ? old : size);
  CapFree(a, p);
  return q;
}

std::optional<GrayImage> DecodeJbig2(std::string_view bytes, std::size_t maxPixels, std::string* error) {
  // The cap is 64 MiB for the whole decode. alloc must outlive ctx, whose blocks are released
  // through it.
  CappedAllocator alloc{{CapAlloc, CapFree, CapRealloc}, 0, 64u << 20};
  Jbig2Ctx* ctx = jbig2_ctx_new(&alloc.base, static_cast<Jbig2Options>(0), nullptr, nullptr, nullptr);
  if (!ctx) return std::nullopt;
  std::optional<GrayImage> out;
  if (jbig2_data_in(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) >= 0) {
    // Closes a page whose end the stream did not mark, so that jbig2_page_out can return it.
    jbig2_complete_page(ctx);
    if (Jbig2Image* page = jbig2_page_out(ctx)) {
      if (page->width && page->height && static_cast<std::uint64_t>(page->width) * page->height <= maxPixels) {
        GrayImage g;
        g.width = static_cast<int>(page->width);
        g.height = static_cast<int>(page->height);
        g.pixels.resize(static_cast<std::size_t>(g.width) * g.height);
        for (std::uint32_t y = 0; y < page->height; ++y)
          for (std::uint32_t x = 0; x < page->width; ++x) {
            // Pixels are packed eight to a byte, highest bit first, and a set bit is black. For x
            // = 10 that is byte 1 of the row, shifted right by 5.
            const bool black = (page->data[y * page->stride + x / 8] >> (7 - x % 8)) & 1;
            g.pixels[static_cast<std::size_t>(y) * g.width + x] = black ? 0 : 255;
          }
        out = std::move(g);
      }
      jbig2_release_page(ctx, page);
    }
  }
  jbig2_ctx_free(ctx);
  if (!out && error) *error = "broken or oversized JBIG2 picture";
  return out;
}

// A copy with a white margin, each pixel made `scale` × `scale`, and with `threshold` the
// grey cut to black and white: QR pictures in invoices are drawn edge to edge at one or two
// pixels a module (a converted one is a 37 × 37 JPEG, one pixel a module), which the detector
// needs room, size and clean edges for.
GrayImage Framed(const GrayImage& in, int scale, bool threshold) {
  // An eighth of the enlarged longer side plus 8 pixels. A 37 × 37 picture at scale 8 gets a
  // margin of 45 and becomes 386 × 386.
  const int margin = std::max(in.width, in.height) * scale / 8 + 8;
  GrayImage out;
  out.width = in.width * scale + 2 * margin;
  out.height = in.height * scale + 2 * margin;
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, 255);
  for (int y = 0; y < in.height * scale; ++y)
    for (int x = 0; x < in.width * scale; ++x) {
      std::uint8_t v = in.pixels[static_cast<std::size_t>(y / scale) * in.width + x / scale];
      if (threshold) v = v < 128 ? 0 : 255;
      out.pixels[static_cast<std::size_t>(y + margin) * out.width + x + margin] = v;
    }
  return out;
}

// Lets values be compared regardless of punctuation: "2023-02-28" and "20230228" both give
// "20230228". Text without digits gives an empty string.
std::string Digits(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// strchr also finds the terminating zero of its set, so NUL bytes at either end are trimmed along
// with the white space.
std::string Trimmed(std::string_view s) {
  while (!s.empty() && std::strchr(" \t\r\n", s.front())) s.remove_prefix(1);
  while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The whole trimmed text has to be a number: "12.50" is accepted, "12.50x", an empty string, "inf"
// and "nan" are not.
std::optional<double> Number(std::string_view s) {
  std::string t = Trimmed(s);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (!end || *end || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string Money(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

}  // namespace

std::optional<GrayImage> DecodeImage(std::string_view bytes, std::string* error, std::size_t maxPixels) {
  if (Starts(bytes, "\x89PNG")) return DecodePng(bytes, maxPixels, error);
  if (Starts(bytes, "\xFF\xD8\xFF")) {
    GrayImage g;
    if (DecodeJpegInto(bytes, maxPixels, g)) return g;
    if (error) *error = "broken or oversized JPEG picture";
    return std::nullopt;
  }
  if (Starts(bytes, "\x97JB2\r\n\x1A\n")) return DecodeJbig2(bytes, maxPixels, error);
  if (error) *error = "not a PNG, JPEG or JBIG2 picture";
  return std::nullopt;
}

std::optional<std::string> ReadQrCode(const GrayImage& image) {
  if (image.width <= 0 || image.height <= 0) return std::nullopt;
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  hints.setTryRotate(true);
  // As it is, then framed and enlarged (small pictures only, so the cost stays small).
  const int side = std::max(image.width, image.height);
  // Pass 0 takes the picture as it is, pass 1 frames it and triples it when the longer side is
  // under 400, pass 2 enlarges eightfold and thresholds, for sides under 200 only. The first valid
  // result ends the loop.
  for (int pass = 0; pass < 3; ++pass) {
    GrayImage framed;
    if (pass == 1) framed = Framed(image, side < 400 ? 3 : 1, false);
    if (pass == 2) {
      if (side >= 200) break;
      framed = Framed(image, 8, true);
    }
    const GrayImage& img = pass == 0 ? image : framed;
    // The view only points at the pixels, so framed has to live until ReadBarcode is done.
    ZXing::ImageView view(img.pixels.data(), img.width, img.height, ZXing::ImageFormat::Lum);
    ZXing::Result r = ZXing::ReadBarcode(view, hints);
    if (r.isValid()) return r.text();
  }
  return std::nullopt;
}

std::optional<QrPayload> ParseInvoiceQr(std::string_view text) {
  std::vector<std::string> f;
  std::size_t start = 0;
  std::string t = Trimmed(text);
  // Running i up to t.size() inclusive pushes the last field, which no comma follows. Empty fields
  // are kept, since the meaning of a field is its position.
  for (std::size_t i = 0; i <= t.size(); ++i)
    if (i == t.size() || t[i] == ',') {
      f.push_back(Trimmed(std::string_view(t).substr(start, i - start)));
      start = i + 1;
    }
  // Guarantees that the indexes up to f[5] below exist.
  if (f.size() < 6 || f[0] != "01") return std::nullopt;
  // Some fully digital tickets leave the empty code out: "01,10,<20-digit number>,amount,date,...".
  if (Digits(f[2]).size() == 20 && f[2].size() == 20 && f[3].find('.') != std::string::npos)
    f.insert(f.begin() + 2, std::string());
  // With the empty code inserted, "01,10,<20 digits>,100.00,20230228,AB12" gives number f[3],
  // amount "100.00", date "20230228" and check code "AB12", the same positions as in the coded
  // form.
  QrPayload p;
  p.type = f[1];
  p.code = f[2];
  p.number = f[3];
  p.amount = f[4];
  p.date = f[5];
  if (f.size() > 6) p.checkCode = f[6];
  return p;
}

std::vector<QrMismatch> CompareQr(const QrPayload& qr, const InvoiceFields& fields) {
  std::vector<QrMismatch> out;
  // Code and number are compared by digits, but a mismatch carries both texts as they were. If
  // neither side has digits they count as equal.
  if (Digits(qr.code) != Digits(fields.code)) out.push_back({"code", qr.code, fields.code});
  if (Digits(qr.number) != Digits(fields.number)) out.push_back({"number", qr.number, fields.number});
  // The amount: without tax for invoices with a code; for those without, with tax (the
  // fully digital invoices) or without (railway tickets).
  const bool coded = !Digits(qr.code).empty();
  const std::optional<double> inQr = Number(qr.amount);
  // Half a cent absorbs rounding: 100.00 agrees with 100.004 but not with 100.01. A missing or
  // unreadable amount on either side agrees with nothing.
  auto same = [&](const std::optional<double>& v) { return inQr && v && std::fabs(*inQr - *v) <= 0.005; };
  const bool agrees = coded ? same(fields.totalWithoutTax) : same(fields.totalWithTax) || same(fields.totalWithoutTax);
  if (!agrees) {
    // Without a code both totals were tried, but the one with tax is reported; a missing total is
    // shown as empty.
    const std::optional<double>& shown = coded ? fields.totalWithoutTax : fields.totalWithTax;
    out.push_back({"amount", qr.amount, shown ? Money(*shown) : ""});
  }
  if (Digits(qr.date) != Digits(fields.date)) out.push_back({"date", qr.date, fields.date});
  // The check code is in the payload of invoices with a code only (what follows the date of
  // the others is a checksum of the payload).
  if (coded && !qr.checkCode.empty() && Digits(qr.checkCode) != Digits(fields.checkCode))
    out.push_back({"check code", qr.checkCode, fields.checkCode});
  return out;
}

std::optional<FoundQr> FindQrCode(ofd::Document& doc, std::size_t maxImages) {
  std::size_t tried = 0;
  // Both seen and tried are shared by all scans, so a picture used by several pages or templates
  // is decoded once and maxImages holds for the whole document.
  std::set<std::string> seen;
  const ofd::Resources& res = doc.Res();
  auto scan = [&](const pugi::xml_document* x, std::size_t page) -> std::optional<FoundQr> {
    if (!x) return std::nullopt;
    std::vector<pugi::xml_node> stack{x->document_element()};
    std::size_t visited = 0;
    while (!stack.empty() && ++visited < 1000000) {
      pugi::xml_node n = stack.back();
      stack.pop_back();
      // Children are pushed last to first, so they are popped in document order and the first
      // picture in the XML is tried first.
      for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling())
        if (c.type() == pugi::node_element) stack.push_back(c);
      if (std::strcmp(ofd::LocalName(n.name()), "ImageObject") != 0) continue;
      const char* rid = ofd::AttrByLocalName(n, "ResourceID").value();
      const ofd::MultiMedia* m = res.FindMultiMedia(std::strtoull(rid, nullptr, 10));
      // Repeated paths are skipped before the count below, so they use up none of maxImages.
      if (!m || m->mediaFilePath.empty() || !seen.insert(m->mediaFilePath).second) continue;
      // Counted before the file is looked up, so missing, oversized and undecodable pictures use
      // up the limit too.
      if (tried++ >= maxImages) return std::nullopt;
      std::optional<std::string> actual = doc.package().Find(m->mediaFilePath);
      if (!actual) continue;
      ofd::Error e;
      std::optional<std::string> bytes = doc.package().Read(*actual, e);
      if (!bytes || bytes->size() > (8u << 20)) continue;
      // A QR code picture on an invoice is a few hundred pixels a side; 4 megapixels bounds
      // the decoding and the detector's passes over a hostile picture.
      std::optional<GrayImage> img = DecodeImage(*bytes, nullptr, 4u << 20);
      if (!img) continue;
      if (std::optional<std::string> text = ReadQrCode(*img)) return FoundQr{*actual, page, *text};
    }
    return std::nullopt;
  };
  for (std::size_t i = 0; i < doc.PageCount(); ++i) {
    // The page's own content goes before its templates. A code found in a template is reported
    // with the index of the first page that led to it.
    if (auto f = scan(doc.PageXml(i), i)) return f;
    for (const ofd::PageTemplateUse& t : doc.PageTemplates(i))
      if (auto f = scan(doc.TemplateXml(t.TemplateID), i)) return f;
    if (tried >= maxImages) break;
  }
  return std::nullopt;
}

}  // namespace verify
