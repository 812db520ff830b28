// PNG and PDF out.
#include <cairo-pdf.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "render/render.h"

namespace render {

namespace {

// A page in millimetres, used where the document gives no usable size.
constexpr double kA4W = 210, kA4H = 297;

// Cairo calls this with one piece of the PDF after another. closure is the string given when the
// surface was made, so that string has to live until the surface is finished.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// PDF date "D:YYYYMMDD..." from the OFD form "YYYY-MM-DD" (cairo takes the PDF form).
std::string PdfDate(const std::string& d) {
  // Separators are dropped, so "2023-05-17" becomes "D:20230517". Up to 14 digits, down to the
  // seconds, are kept. Parts written without leading zeros, as in "2023-5-7", leave fewer than
  // eight digits and give no date.
  std::string digits;
  for (char c : d)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.size() < 8) return "";
  return "D:" + digits.substr(0, 14);
}

void PngAppend(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// There is nothing to flush in a string, but libpng needs the function: given null it would use
// its default, which takes the io pointer for a FILE.
void PngFlush(png_structp) {}

// An RGB24 surface as an 8-bit RGB PNG with its resolution. Compression is chosen for pages
// (large white areas, thin lines, text): rows unfiltered and deflate level 1. Cairo's own writer
// (every filter tried per row, level 6) took 85% of a page's time; the Up filter at level 1 a
// sixth of that; unfiltered rows are smaller still on the invoice pages (white runs and
// antialiased edges deflate better as they are than as differences) and faster to write
// (bench/README.md).
bool EncodePng(cairo_surface_t* surface, double dpi, std::string& out, std::string* error) {
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // A null info covers the failure of either structure.
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    if (error) *error = "cannot start the PNG writer";
    return false;
  }
  // Built before setjmp so that it is a complete object on the error path as well, and its
  // destructor frees it on both returns.
  std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3);
  // libpng reports errors from the calls below by jumping back here. png and info do not change
  // after this line, so both still hold what has to be destroyed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    if (error) *error = "cannot write the PNG";
    return false;
  }
  out.clear();
  png_set_write_fn(png, &out, PngAppend, PngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // PNG states pixels per metre and an inch is 0.0254 m: 200 dpi become 7874.
  const auto ppm = static_cast<png_uint_32>(std::lround(dpi / 0.0254));
  png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) {
    // RGB24 spends a 32-bit word on a pixel and leaves the top byte unused, so the three colours
    // are shifted out of the word whatever the machine's byte order.
    const auto* in = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      row[3 * x] = static_cast<unsigned char>(in[x] >> 16);
      row[3 * x + 1] = static_cast<unsigned char>(in[x] >> 8);
      row[3 * x + 2] = static_cast<unsigned char>(in[x]);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool Renderer::RenderPng(std::size_t index, double dpi, std::string& png, Warnings& warnings, std::string* error) {
  if (index >= doc_.PageCount()) {
    if (error) *error = "no page " + std::to_string(index + 1);
    return false;
  }
  // A NaN fails both comparisons and would slip through them, hence isfinite.
  if (!std::isfinite(dpi) || dpi < 1 || dpi > 2400) {
    if (error) *error = "resolution must be between 1 and 2400 dpi";
    return false;
  }
  auto [w, h] = PageSize(index);
  if (w <= 0 || h <= 0) {
    warnings.Add("page " + std::to_string(index + 1) + " has no size: drawn on A4");
    w = kA4W, h = kA4H;
  }
  // Pixels per millimetre: 200 dpi give 7.874, and an A4 page becomes 1654 x 2339 pixels after
  // rounding up.
  double scale = dpi / 25.4;
  double pw = std::ceil(w * scale), ph = std::ceil(h * scale);
  // Bounded like everything else: cairo takes sides up to 32767 pixels, and the page buffer
  // is kept to maxPagePixels.
  const double fit =
      std::min({32767 / pw, 32767 / ph, std::sqrt(static_cast<double>(limits_.maxPagePixels) / (pw * ph)), 1.0});
  // The square root spreads an excess of area over both sides: four times too many pixels halve
  // each side. Rounding down then keeps the reduced sides within the limits, while a very thin
  // page still gets one pixel.
  if (fit < 1) {
    scale *= fit;
    pw = std::max(1.0, std::floor(w * scale));
    ph = std::max(1.0, std::floor(h * scale));
    warnings.Add("page " + std::to_string(index + 1) + " is too large for " + std::to_string(static_cast<int>(dpi)) +
                 " dpi: drawn at " + std::to_string(static_cast<int>(scale * 25.4)) + " dpi");
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(pw), static_cast<int>(ph));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    if (error)
      *error = std::string("cannot make the page picture: ") + cairo_status_to_string(cairo_surface_status(surface));
    cairo_surface_destroy(surface);
    return false;
  }
  cairo_t* cr = cairo_create(surface);
  // A new RGB24 surface is black, so the paper is painted before the page. This happens ahead of
  // the clip so that the pixels gained by rounding up are white too.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_scale(cr, scale, scale);
  // Comes after the scaling, so the rectangle is in millimetres; whatever the page draws beyond
  // its edge is cut.
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_clip(cr);
  DrawPage(index, cr, warnings);
  cairo_destroy(cr);
  // The resolution actually drawn, which may be below the requested one, is written to the file so
  // that its physical size stays that of the page.
  const bool ok = EncodePng(surface, scale * 25.4, png, error);
  cairo_surface_destroy(surface);
  return ok;
}

bool Renderer::RenderPdf(const std::vector<std::size_t>& pagesIn, std::string& pdf, Warnings& warnings,
                         std::string* error, const std::string& fallbackTitle) {
  std::vector<std::size_t> pages = pagesIn;
  // An empty list asks for the whole document; the second test then catches a document without
  // pages.
  if (pages.empty())
    for (std::size_t i = 0; i < doc_.PageCount(); ++i) pages.push_back(i);
  if (pages.empty()) {
    if (error) *error = "the document has no pages";
    return false;
  }
  // The indexes are checked before the PDF is begun, so a bad one fails with pdf still untouched.
  for (std::size_t p : pages)
    if (p >= doc_.PageCount()) {
      if (error) *error = "no page " + std::to_string(p + 1);
      return false;
    }
  // PDF surfaces measure in points, 72 to the inch: 210 mm become 595.28.
  constexpr double kPt = 72.0 / 25.4;
  pdf.clear();
  auto size = [&](std::size_t p) {
    auto [w, h] = PageSize(p);
    if (w <= 0 || h <= 0) {
      warnings.Add("page " + std::to_string(p + 1) + " has no size: drawn on A4");
      return std::pair<double, double>{kA4W, kA4H};
    }
    return std::pair<double, double>{w, h};
  };
  auto [w0, h0] = size(pages[0]);
  // The surface needs a size at creation, so the first page's is worked out ahead and reused in
  // the loop; later pages set their own.
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(AppendBytes, &pdf, w0 * kPt, h0 * kPt);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    if (error) *error = std::string("cannot start the PDF: ") + cairo_status_to_string(cairo_surface_status(surface));
    cairo_surface_destroy(surface);
    return false;
  }
  const ofd::DocInfo& info = doc_.docInfo();
  const std::string title = !info.Title.empty() ? info.Title : fallbackTitle;
  if (!title.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
  if (!info.Author.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_AUTHOR, info.Author.c_str());
  if (!info.Subject.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_SUBJECT, info.Subject.c_str());
  std::string keywords;
  for (const std::string& k : info.Keywords) keywords += (keywords.empty() ? "" : ", ") + k;
  // The invoice number and code, where the document's metadata names them, go to the
  // keywords too, so file managers show them.
  for (const char* name : {"发票号码", "发票代码"})
    if (std::optional<std::string> v = doc_.CustomData(name); v && !v->empty())
      keywords += (keywords.empty() ? "" : ", ") + std::string(name) + " " + *v;
  if (!keywords.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_KEYWORDS, keywords.c_str());
  const std::string creator = info.Creator.empty() ? "billtally" : info.Creator;
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, creator.c_str());
  if (std::string d = PdfDate(info.CreationDate); !d.empty())
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, d.c_str());
#if CAIRO_VERSION >= CAIRO_VERSION_ENCODE(1, 18, 0)
  for (const auto& [k, v] : info.CustomDatas)
    if (!k.empty()) cairo_pdf_surface_set_custom_metadata(surface, k.c_str(), v.c_str());
#endif
  cairo_t* cr = cairo_create(surface);
  for (std::size_t k = 0; k < pages.size(); ++k) {
    auto [w, h] = k == 0 ? std::pair<double, double>{w0, h0} : size(pages[k]);
    // A new size takes effect for the current page only while nothing has been drawn on it, so it
    // is set right after the previous cairo_show_page.
    if (k > 0) cairo_pdf_surface_set_size(surface, w * kPt, h * kPt);
    // The restore after the page undoes its scale and clip, which would otherwise pile up from
    // page to page.
    cairo_save(cr);
    cairo_scale(cr, kPt, kPt);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    DrawPage(pages[k], cr, warnings);
    cairo_restore(cr);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Finishing sends the rest of the PDF through AppendBytes. Before it pdf is incomplete, and a
  // late write error shows in the status only afterwards.
  cairo_surface_finish(surface);
  cairo_status_t st = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (st != CAIRO_STATUS_SUCCESS) {
    if (error) *error = std::string("cannot write the PDF: ") + cairo_status_to_string(st);
    return false;
  }
  return true;
}

}  // namespace render
