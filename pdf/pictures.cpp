// Grey pictures of a page (pictures.h). The images are collected by a MuPDF device that keeps
// every image the page's contents draw; MuPDF's errors (longjmps) stay inside the helpers
// below, whose locals are plain C, and the device's callbacks only keep references.
#include "pdf/pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pdf/engine.h"

namespace pdf {

namespace {

constexpr int kMaxCaptured = 64;

// Keeps the images drawn, in order, each once, up to kMaxCaptured.
struct ImageCapture {
  fz_device super;
  fz_image* images[kMaxCaptured];
  bool stencil[kMaxCaptured];
  int count;
};

void Keep(fz_context* ctx, ImageCapture* dev, fz_image* image, bool stencil) {
  if (!image || dev->count >= kMaxCaptured) return;
  for (int i = 0; i < dev->count; ++i)
    if (dev->images[i] == image) return;
  dev->images[dev->count] = fz_keep_image(ctx, image);
  dev->stencil[dev->count] = stencil;
  ++dev->count;
}

void FillImage(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix, float, fz_color_params) {
  Keep(ctx, reinterpret_cast<ImageCapture*>(dev), image, false);
}

void FillImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix, fz_colorspace*, const float*, float,
                   fz_color_params) {
  Keep(ctx, reinterpret_cast<ImageCapture*>(dev), image, true);
}

void DropCaptured(fz_context* ctx, ImageCapture* dev) {
  for (int i = 0; i < dev->count; ++i) fz_drop_image(ctx, dev->images[i]);
  dev->count = 0;
}

// Runs the contents of page index through dev. False with the reason in message.
bool RunContents(fz_context* ctx, pdf_document* doc, int index, fz_device* dev, char* message, std::size_t size) {
  fz_page* page = nullptr;
  volatile bool ok = true;
  fz_var(page);
  fz_try(ctx) {
    page = fz_load_page(ctx, &doc->super, index);
    fz_run_page_contents(ctx, page, dev, fz_identity, nullptr);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) { fz_drop_page(ctx, page); }
  fz_catch(ctx) {
    ok = false;
    std::snprintf(message, size, "%s", fz_caught_message(ctx));
  }
  return ok;
}

// The image in grey at its own resolution, a stencil mask as its paint (dark) on white. Null
// when MuPDF cannot decode it.
fz_pixmap* GrayPixmap(fz_context* ctx, fz_image* image, bool stencil) {
  fz_pixmap* pix = nullptr;
  fz_pixmap* out = nullptr;
  fz_var(pix);
  fz_var(out);
  fz_try(ctx) {
    pix = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
    if (stencil) {
      out = fz_new_pixmap(ctx, fz_device_gray(ctx), fz_pixmap_width(ctx, pix), fz_pixmap_height(ctx, pix), nullptr, 0);
      const int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
      const int sn = fz_pixmap_components(ctx, pix);  // the coverage is the last component
      const unsigned char* src = fz_pixmap_samples(ctx, pix);
      unsigned char* dst = fz_pixmap_samples(ctx, out);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          dst[static_cast<std::size_t>(y) * fz_pixmap_stride(ctx, out) + x] = static_cast<unsigned char>(
              255 - src[static_cast<std::size_t>(y) * fz_pixmap_stride(ctx, pix) + static_cast<std::size_t>(x) * sn +
                        (sn - 1)]);
    } else {
      out = fz_convert_pixmap(ctx, pix, fz_device_gray(ctx), nullptr, nullptr, fz_default_color_params, 0);
    }
  }
  fz_always(ctx) { fz_drop_pixmap(ctx, pix); }
  fz_catch(ctx) {
    fz_drop_pixmap(ctx, out);
    out = nullptr;
  }
  return out;
}

// The page rendered in grey through ctm, on white. Null with the reason in message.
fz_pixmap* Render(fz_context* ctx, pdf_document* doc, int index, fz_matrix ctm, char* message, std::size_t size) {
  fz_page* page = nullptr;
  fz_pixmap* pix = nullptr;
  fz_var(page);
  fz_var(pix);
  fz_try(ctx) {
    page = fz_load_page(ctx, &doc->super, index);
    pix = fz_new_pixmap_from_page(ctx, page, ctm, fz_device_gray(ctx), 0);
  }
  fz_always(ctx) { fz_drop_page(ctx, page); }
  fz_catch(ctx) {
    fz_drop_pixmap(ctx, pix);
    pix = nullptr;
    std::snprintf(message, size, "%s", fz_caught_message(ctx));
  }
  return pix;
}

// A grey pixmap without alpha into picture.
void CopyOut(fz_context* ctx, fz_pixmap* pix, GrayPicture& out) {
  out.width = fz_pixmap_width(ctx, pix);
  out.height = fz_pixmap_height(ctx, pix);
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  const unsigned char* src = fz_pixmap_samples(ctx, pix);
  const std::size_t stride = static_cast<std::size_t>(fz_pixmap_stride(ctx, pix));
  for (int y = 0; y < out.height; ++y)
    std::copy(src + y * stride, src + y * stride + out.width,
              out.pixels.begin() + static_cast<std::ptrdiff_t>(y) * out.width);
}

bool SetError(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

}  // namespace

std::vector<GrayPicture> PageImages(Document& doc, std::size_t index, std::size_t maxImages, std::size_t maxPixels,
                                    std::string* error) {
  std::vector<GrayPicture> out;
  Document::Impl& d = doc.impl();
  if (index >= d.pages.size()) {
    SetError(error, "no such page");
    return out;
  }
  fz_context* ctx = d.ctx;
  ImageCapture* dev = nullptr;
  fz_var(dev);
  fz_try(ctx) { dev = fz_new_derived_device(ctx, ImageCapture); }
  fz_catch(ctx) { dev = nullptr; }
  if (!dev) {
    SetError(error, "out of memory");
    return out;
  }
  dev->count = 0;
  dev->super.fill_image = FillImage;
  dev->super.fill_image_mask = FillImageMask;
  char message[256] = {0};
  const bool ran = RunContents(ctx, d.doc, static_cast<int>(index), &dev->super, message, sizeof message);
  if (!ran) SetError(error, std::string("the page cannot be read: ") + message);
  // What was drawn before a failure is kept: a damaged stream may still hold the code's image.
  for (int i = 0; i < dev->count && out.size() < maxImages; ++i) {
    fz_image* image = dev->images[i];
    if (image->w <= 0 || image->h <= 0 || static_cast<std::size_t>(image->w) * image->h > maxPixels) continue;
    fz_pixmap* pix = GrayPixmap(ctx, image, dev->stencil[i]);
    if (!pix) continue;
    CopyOut(ctx, pix, out.emplace_back());
    fz_drop_pixmap(ctx, pix);
  }
  DropCaptured(ctx, dev);
  fz_drop_device(ctx, &dev->super);
  return out;
}

std::optional<GrayPicture> RenderPageGray(Document& doc, std::size_t index, double dpi, std::size_t maxPixels,
                                          std::string* error) {
  Document::Impl& d = doc.impl();
  if (index >= d.pages.size() || !doc.PageReadable(index)) {
    SetError(error, index >= d.pages.size() ? "no such page" : doc.PageError(index));
    return std::nullopt;
  }
  if (!(dpi > 0) || !maxPixels) {
    SetError(error, "no resolution to render at");
    return std::nullopt;
  }
  const fz_rect& crop = d.pages[index].crop;
  double scale = dpi / 72.0;
  const double pixels = (crop.x1 - crop.x0) * scale * (crop.y1 - crop.y0) * scale;
  if (pixels > static_cast<double>(maxPixels)) scale *= std::sqrt(static_cast<double>(maxPixels) / pixels) * 0.999;
  char message[256] = {0};
  fz_pixmap* pix = Render(d.ctx, d.doc, static_cast<int>(index), fz_scale(static_cast<float>(scale),
                          static_cast<float>(scale)), message, sizeof message);
  if (!pix) {
    SetError(error, std::string("the page cannot be rendered: ") + message);
    return std::nullopt;
  }
  GrayPicture out;
  CopyOut(d.ctx, pix, out);
  fz_drop_pixmap(d.ctx, pix);
  return out;
}

}  // namespace pdf
