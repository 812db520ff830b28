/*
 * Turns the bytes of a picture into a cairo image surface that belongs to the caller. DecodeImage
 * asks SniffImage for the kind and hands the bytes to the decoder for it. The decoders share one
 * shape: learn the size, pass it through SizeOk, get a surface from NewSurface, and fill it row by
 * row between a cairo flush and mark_dirty, without which cairo could work from stale pixels.
 * Pixels are written as native 32-bit words with alpha on top. LuminanceMask is a separate later
 * step on a decoded surface and leaves its input to the caller.
 */
#include "render/images.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <jpeglib.h>
}
#include <jbig2.h>
#include <png.h>

namespace render {

namespace {

bool StartsWith(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(0, p.size()) == p; }

// Cairo hands back an error object instead of null when it cannot make a surface. The status is
// tested and that object released here, so that callers need to test for null only.
cairo_surface_t* NewSurface(int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

// ARGB32 holds colours already multiplied by alpha: a = 128 and r = 200 give 200 * 128 / 255 = 100
// in integer division. The arguments must lie in 0 to 255, or they spill into the neighbouring
// byte.
inline std::uint32_t Pack(unsigned a, unsigned r, unsigned g, unsigned b) {
  if (a != 255) {
    r = r * a / 255;
    g = g * a / 255;
    b = b * a / 255;
  }
  return (static_cast<std::uint32_t>(a) << 24) | (r << 16) | (g << 8) | b;
}

// The sides come in as 64 bits and are bounded before they are multiplied, so the largest product
// formed is 32767 * 32767 and cannot overflow.
bool SizeOk(std::uint64_t w, std::uint64_t h, std::size_t maxPixels, std::string* error) {
  if (w == 0 || h == 0 || w > 32767 || h > 32767 || w * h > maxPixels) {
    if (error) *error = "picture of " + std::to_string(w) + " x " + std::to_string(h) + " pixels is empty or too large";
    return false;
  }
  return true;
}

// Uses libpng's simplified API in two steps: the first reads the header, so that an oversized
// picture is refused before its pixels are allocated; the second converts the file's own colour
// type to the requested one.
cairo_surface_t* DecodePng(std::string_view bytes, std::size_t maxPixels, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    if (error) *error = std::string("broken PNG: ") + image.message;
    return nullptr;
  }
  if (!SizeOk(image.width, image.height, maxPixels, error)) {
    // The read has begun and holds memory inside image, which this early exit has to give back.
    png_image_free(&image);
    return nullptr;
  }
  image.format = PNG_FORMAT_BGRA;  // byte order of ARGB32 on little-endian machines
  // PNG_IMAGE_SIZE works from image.format, so the format is set first. With four bytes per pixel,
  // 10 x 5 pixels take 200 bytes.
  std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    if (error) *error = std::string("broken PNG: ") + image.message;
    png_image_free(&image);
    return nullptr;
  }
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  cairo_surface_t* s = NewSurface(w, h);
  if (!s) return nullptr;
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    const unsigned char* in = rgba.data() + static_cast<std::size_t>(y) * w * 4;
    // libpng delivers bytes in the order B, G, R, A with alpha not yet multiplied in, hence the
    // indexes counting down from 3 and the call to Pack.
    for (int x = 0; x < w; ++x) row[x] = Pack(in[4 * x + 3], in[4 * x + 2], in[4 * x + 1], in[4 * x]);
  }
  cairo_surface_mark_dirty(s);
  return s;
}

// mgr has to stay the first member: libjpeg keeps a pointer to it alone, and JpegExit casts that
// pointer back to the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that this handler does not return. It formats the message while cinfo is still
// intact, then jumps to the setjmp in DecodeJpeg, whose frame is still on the stack.
void JpegExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void JpegQuiet(j_common_ptr, int) {}

// Kept out of the function that calls setjmp, so no local there is changed after it.
struct JpegJob {
  jpeg_decompress_struct cinfo;
  JpegError err;
  // The surface and the row buffer live here and not in JpegRun because longjmp leaves that
  // function without running destructors; DecodeJpeg can still release them.
  cairo_surface_t* surface = nullptr;
  std::vector<unsigned char> row;
  // Set from a normal return of JpegRun, so after a jump it is still false and the half-filled
  // surface is dropped.
  bool ok = false;
};

bool JpegRun(JpegJob& job, std::string_view bytes, std::size_t maxPixels, std::string* error) {
  jpeg_decompress_struct& cinfo = job.cinfo;
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (!SizeOk(cinfo.image_width, cinfo.image_height, maxPixels, error)) return false;
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  // libjpeg turns YCCK into CMYK but not CMYK into RGB, so four-ink pictures are taken as CMYK and
  // converted in the loop below. The choice must be made between reading the header and starting
  // the decompression.
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  // The output sizes and output_components are filled in by jpeg_start_decompress.
  const int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
  job.surface = NewSurface(w, h);
  if (!job.surface) return false;
  cairo_surface_flush(job.surface);
  unsigned char* data = cairo_image_surface_get_data(job.surface);
  const int stride = cairo_image_surface_get_stride(job.surface);
  job.row.resize(static_cast<std::size_t>(w) * cinfo.output_components);
  // Adobe writes CMYK JPEGs inverted; the saved marker says so.
  const bool inverted = cmyk && cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < cinfo.output_height) {
    // Read before jpeg_read_scanlines, which moves output_scanline on.
    const int y = static_cast<int>(cinfo.output_scanline);
    unsigned char* rowp = job.row.data();
    jpeg_read_scanlines(&cinfo, &rowp, 1);
    auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      if (cmyk) {
        unsigned c = rowp[4 * x], m = rowp[4 * x + 1], yy = rowp[4 * x + 2], k = rowp[4 * x + 3];
        // From here on 255 means no ink, so a colour is its channel times k: c = 255 with k = 128
        // gives 255 * 128 / 255 = 128.
        if (!inverted) c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
        out[x] = Pack(255, c * k / 255, m * k / 255, yy * k / 255);
      } else {
        out[x] = Pack(255, rowp[3 * x], rowp[3 * x + 1], rowp[3 * x + 2]);
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  cairo_surface_mark_dirty(job.surface);
  return true;
}

cairo_surface_t* DecodeJpeg(std::string_view bytes, std::size_t maxPixels, std::string* error) {
  auto job = std::make_unique<JpegJob>();
  job->cinfo.err = jpeg_std_error(&job->err.mgr);
  job->err.mgr.error_exit = JpegExit;
  job->err.mgr.emit_message = JpegQuiet;
  jpeg_create_decompress(&job->cinfo);
  if (setjmp(job->err.jump) == 0) {
    job->ok = JpegRun(*job, bytes, maxPixels, error);
  } else if (error) {
    *error = std::string("broken JPEG: ") + job->err.message;
  }
  // Reached after a normal return and after a jump alike, so the decoder is released once on
  // either path.
  jpeg_destroy_decompress(&job->cinfo);
  if (!job->ok && job->surface) {
    cairo_surface_destroy(job->surface);
    job->surface = nullptr;
  }
  return job->surface;
}

struct Jbig2Messages {
  std::string first;
};

void Jbig2Error(void* data, const char* msg, Jbig2Severity severity, uint32_t) {
  auto* m = static_cast<Jbig2Messages*>(data);
  // Keeps the first fatal message for the error text; later ones and lesser severities are
  // dropped.
  if (severity == JBIG2_SEVERITY_FATAL && m->first.empty() && msg) m->first = msg;
}

cairo_surface_t* DecodeJbig2(std::string_view bytes, std::size_t maxPixels, std::string* error) {
  Jbig2Messages messages;
  // A file with the JBIG2 file header is read as a file; anything else as the embedded
  // stream form (segments without the header).
  const bool file = StartsWith(bytes, std::string_view("\x97JB2\r\n\x1a\n", 8));
  Jbig2Ctx* ctx = jbig2_ctx_new(nullptr, file ? static_cast<Jbig2Options>(0) : JBIG2_OPTIONS_EMBEDDED, nullptr,
                                Jbig2Error, &messages);
  if (!ctx) {
    if (error) *error = "cannot start the JBIG2 decoder";
    return nullptr;
  }
  cairo_surface_t* s = nullptr;
  jbig2_data_in(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // Stands in for an end-of-page segment when the stream carries none; without it such a page
  // would not be handed out.
  jbig2_complete_page(ctx);
  Jbig2Image* page = jbig2_page_out(ctx);
  if (!page) {
    if (error) *error = "broken JBIG2" + (messages.first.empty() ? std::string() : ": " + messages.first);
  } else if (SizeOk(page->width, page->height, maxPixels, error)) {
    const int w = static_cast<int>(page->width), h = static_cast<int>(page->height);
    s = NewSurface(w, h);
    if (s) {
      cairo_surface_flush(s);
      unsigned char* data = cairo_image_surface_get_data(s);
      const int stride = cairo_image_surface_get_stride(s);
      for (int y = 0; y < h; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        const unsigned char* in = page->data + static_cast<std::size_t>(y) * page->stride;
        for (int x = 0; x < w; ++x) {
          // Eight pixels share a byte, the leftmost in the highest bit, and 1 is black: x = 10
          // reads byte 1, bit 5.
          const bool black = (in[x >> 3] >> (7 - (x & 7))) & 1;
          out[x] = black ? 0xFF000000u : 0xFFFFFFFFu;
        }
      }
      cairo_surface_mark_dirty(s);
    }
  }
  // The page came from the context's allocator, so it goes back before the context is freed.
  if (page) jbig2_release_page(ctx, page);
  jbig2_ctx_free(ctx);
  return s;
}

// Builds the value byte by byte, which works on any byte order and alignment. The top byte is
// widened first because 128 or more shifted by 24 does not fit a signed int.
std::uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Uncompressed BMP: 1, 4, 8 bits with a palette, 24 and 32 bits.
cairo_surface_t* DecodeBmp(std::string_view bytes, std::size_t maxPixels, std::string* error) {
  auto fail = [&](const char* why) -> cairo_surface_t* {
    if (error) *error = std::string("BMP: ") + why;
    return nullptr;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // 54 bytes are the 14-byte file header and the 40-byte info header, which covers the fixed
  // offsets read below.
  if (n < 54) return fail("too short");
  const std::uint32_t offset = Le32(p + 10), header = Le32(p + 14);
  if (header < 40 || 14 + static_cast<std::uint64_t>(header) > n) return fail("unknown header");
  const std::int32_t width = static_cast<std::int32_t>(Le32(p + 18));
  const std::int32_t rawHeight = static_cast<std::int32_t>(Le32(p + 22));
  const unsigned bits = Le16(p + 28);
  const std::uint32_t compression = Le32(p + 30);
  if (compression != 0 && !(compression == 3 && (bits == 32 || bits == 16))) return fail("compressed BMP is not read");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return fail("unsupported bit depth");
  if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) return fail("bad size");
  const bool topDown = rawHeight < 0;
  // A negative height marks rows stored from top to bottom; it is widened before its sign is
  // turned.
  const std::int64_t height = topDown ? -static_cast<std::int64_t>(rawHeight) : rawHeight;
  if (!SizeOk(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), maxPixels, error)) return nullptr;
  // Rows are padded to four bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8 words,
  // so 32 bytes.
  const std::uint64_t rowBytes = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
  // offset is compared first so that n - offset cannot wrap around.
  if (offset > n || rowBytes * static_cast<std::uint64_t>(height) > n - offset) return fail("truncated");
  std::uint32_t colours = Le32(p + 46);
  // A count of zero stands for the full palette, and a count beyond what the depth can index is
  // cut to it, 16 for 4 bits.
  if (bits <= 8 && (colours == 0 || colours > (1u << bits))) colours = 1u << bits;
  const std::uint64_t paletteAt = 14 + static_cast<std::uint64_t>(header);
  // The palette has to end before the pixels begin. As offset is already known to lie within the
  // input, this bounds the palette reads too.
  if (bits <= 8 && paletteAt + 4ull * colours > offset) return fail("truncated palette");
  cairo_surface_t* s = NewSurface(width, static_cast<int>(height));
  if (!s) return nullptr;
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (std::int64_t y = 0; y < height; ++y) {
    // Bottom-up files hold the last row first: output row 0 of a 100-row picture comes from input
    // row 99.
    const unsigned char* in = p + offset + rowBytes * static_cast<std::uint64_t>(topDown ? y : height - 1 - y);
    auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (std::int32_t x = 0; x < width; ++x) {
      // Indexes are packed from the high bits down: at 4 bits, pixel 0 is the high half of byte 0
      // and pixel 1 the low half.
      if (bits <= 8) {
        unsigned idx;
        if (bits == 8)
          idx = in[x];
        else if (bits == 4)
          idx = (in[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
        else
          idx = (in[x >> 3] >> (7 - (x & 7))) & 1;
        // A short palette may not cover each index the depth allows; such a pixel takes entry 0
        // and does not read beyond the palette.
        if (idx >= colours) idx = 0;
        const unsigned char* c = p + paletteAt + 4 * idx;
        out[x] = Pack(255, c[2], c[1], c[0]);
      } else if (bits == 24) {
        out[x] = Pack(255, in[3 * x + 2], in[3 * x + 1], in[3 * x]);
      } else {
        out[x] = Pack(255, in[4 * x + 2], in[4 * x + 1], in[4 * x]);
      }
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

}  // namespace

std::string SniffImage(std::string_view b) {
  if (StartsWith(b, "\x89PNG\r\n\x1a\n")) return "png";
  if (StartsWith(b, "\xFF\xD8\xFF")) return "jpeg";
  if (StartsWith(b, std::string_view("\x97JB2\r\n\x1a\n", 8))) return "jbig2";
  if (StartsWith(b, "BM")) return "bmp";
  if (StartsWith(b, "GIF8")) return "gif";
  if (StartsWith(b, "II*") || StartsWith(b, "MM")) return "tiff";
  return "";
}

cairo_surface_t* DecodeImage(std::string_view bytes, std::size_t maxPixels, std::string* error) {
  const std::string kind = SniffImage(bytes);
  if (kind == "png") return DecodePng(bytes, maxPixels, error);
  if (kind == "jpeg") return DecodeJpeg(bytes, maxPixels, error);
  if (kind == "bmp") return DecodeBmp(bytes, maxPixels, error);
  if (kind == "jbig2" || kind.empty()) {
    // Embedded JBIG2 streams have no signature of their own: try them when nothing else fits.
    cairo_surface_t* s = DecodeJbig2(bytes, maxPixels, error);
    // For bytes without a signature the JBIG2 decoder's own message would mislead, so it is
    // replaced.
    if (!s && kind.empty() && error) *error = "unknown picture format";
    return s;
  }
  // GIF and TIFF are recognised just so that the message can name them.
  if (error) *error = kind + " pictures are not read";
  return nullptr;
}

// Expects an image surface with 32-bit pixels. Transparent pixels count as black, since their
// stored colours are already multiplied by alpha.
cairo_surface_t* LuminanceMask(cairo_surface_t* image) {
  const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(mask);
    return nullptr;
  }
  cairo_surface_flush(image);
  cairo_surface_flush(mask);
  const unsigned char* in = cairo_image_surface_get_data(image);
  unsigned char* out = cairo_image_surface_get_data(mask);
  const int is = cairo_image_surface_get_stride(image), os = cairo_image_surface_get_stride(mask);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(in + static_cast<std::size_t>(y) * is);
    for (int x = 0; x < w; ++x) {
      const std::uint32_t v = row[x];
      const unsigned r = (v >> 16) & 255, g = (v >> 8) & 255, b = v & 255;
      // The weights add up to 1000, so white gives 255 and the result fits a byte; pure red gives
      // 255 * 299 / 1000 = 76.
      out[static_cast<std::size_t>(y) * os + x] = static_cast<unsigned char>((r * 299 + g * 587 + b * 114) / 1000);
    }
  }
  cairo_surface_mark_dirty(mask);
  return mask;
}

}  // namespace render
