// Pictures of a PDF page in grey, for reading the codes printed on it: the images the page
// draws, each decoded at its own resolution, and the page itself rendered at a given
// resolution. One byte a pixel, 0 black, row by row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf/document.h"

namespace pdf {

struct GrayPicture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// The images page index draws (image objects of its content and of the forms it uses, inline
// images, stencil masks painted dark on light), in drawing order, each image once. At most
// maxImages are kept; an image larger than maxPixels, or one MuPDF cannot decode, is left
// out. Empty, with the reason in error, for an unreadable page or a bad index.
std::vector<GrayPicture> PageImages(Document& doc, std::size_t index, std::size_t maxImages, std::size_t maxPixels,
                                    std::string* error = nullptr);

// Page index (its contents and annotations, on white) rendered at dpi; the resolution is
// lowered as far as needed to keep the bitmap within maxPixels. nullopt with the reason for an
// unreadable page, a bad index or a failed rendering.
std::optional<GrayPicture> RenderPageGray(Document& doc, std::size_t index, double dpi, std::size_t maxPixels,
                                          std::string* error = nullptr);

}  // namespace pdf
