// Picture decoding for the renderer: PNG, JPEG, JBIG2 and BMP bytes into cairo image
// surfaces. The format is taken from the bytes themselves (generators write the declared
// Format loosely: "GBIG2", "png", none).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <cairo.h>

namespace render {

// "png", "jpeg", "jbig2", "bmp", "gif", "tiff" or "" from the first bytes.
std::string SniffImage(std::string_view bytes);

// Decodes to an ARGB32 surface (premultiplied); null with *error when the bytes are not a
// picture this decoder reads, are broken, or hold more than maxPixels pixels.
cairo_surface_t* DecodeImage(std::string_view bytes, std::size_t maxPixels, std::string* error);

// An A8 surface whose alpha is the luminance of the picture (for ImageMask).
cairo_surface_t* LuminanceMask(cairo_surface_t* image);

}  // namespace render
