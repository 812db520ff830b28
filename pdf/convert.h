// PDF to OFD: each page of a PDF drawn as an OFD page that prints the same (convert.cpp).
#pragma once

#include <string>

#include "pdf/document.h"

namespace pdf {

struct ConvertStats {
  std::size_t pages = 0, texts = 0, glyphs = 0, paths = 0, images = 0;
  std::size_t glyphOutlines = 0;  // glyphs without Unicode drawn as paths
  std::size_t clips = 0;     // clipping paths carried as the Clips of the objects under them
  std::size_t shadings = 0;  // shadings drawn as pictures
  std::size_t clipsIgnored = 0, shadingsLeftOut = 0, glyphsLeftOut = 0, imagesLeftOut = 0;
  // Text spans drawn with an embedded font whose file the package carries; embedded fonts
  // (one count a page) whose files cannot be carried and are referred to by name.
  std::size_t textsWithFontFile = 0, fontFilesLeftOut = 0;
};

struct ConvertResult {
  bool ok = false;
  std::string package;  // the OFD package (zip bytes)
  std::string error;
  std::string notes;  // what the conversion left out, for the user; empty when nothing
  ConvertStats stats;
};

// What is carried over:
//  * text as OFD text objects, one per PDF text span, with each glyph's position (TextCode X, Y
//    and DeltaX / DeltaY), size, fill colour and direction (CTM for rotated text); invisible
//    text (render mode 3) as text that is not filled, so it stays readable and unprinted;
//    embedded TrueType and OpenType fonts (subsets included) carried as OFD font files, each
//    glyph named by its index (CGTransform); other fonts referred to by name (the family name
//    without the subset tag, the Chinese names of the common CJK families as OFD invoices name
//    them: 宋体, 楷体, 黑体, 仿宋, Courier New);
//  * glyphs without Unicode (fonts without ToUnicode) as filled paths of their outlines;
//  * paths (fill, stroke, even-odd rule, line width, colours) as OFD path objects;
//  * images (with their soft masks and stencil masks, as PNG) as OFD image objects;
//  * the document's metadata as DocInfo CustomDatas.
//  * clipping paths as the Clips of every object drawn under them;
//  * shadings as pictures (PNG, 200 dpi) of what they paint within the page and the clips;
// What is left out, and said in notes: clips by text, by strokes and by soft masks (objects
// are drawn unclipped; what draws a soft mask is not drawn), shadings of an empty or too large
// area,
// and the files of embedded fonts no reader opens as a font file (bare CFF programs, Type 3
// fonts): their glyphs print in the reader's font of that name.
ConvertResult ConvertToOfd(Document& doc);

}  // namespace pdf
