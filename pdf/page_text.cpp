// A PDF page's text as the OFD engine models it (ofd::PageText), from MuPDF's structured text.
//
// MuPDF gives each character its Unicode, baseline origin, quad and font size in points, in
// the page's space after the page transform (y down, the crop box at fz_bound_page). The
// page text is built by the OFD engine's rules (ofd/text.cpp) so that the region reads, text
// blocks and search written over ofd::PageText read PDF pages as they read OFD pages:
//
//  * Millimetres from the top left of the crop box, y down.
//  * A glyph's box is as wide as its advance, the step to the next glyph of its line; for the
//    last glyph (and any glyph whose step is not forward) half the size for a half-width
//    character and the full size for a full-width one, as for the last glyph of an OFD run.
//    Vertically it runs from 0.9 of the size above the baseline to 0.1 below it. Text on a
//    rotated or vertical line (seal lettering) takes the bounding box of MuPDF's quad instead.
//  * Text objects: one per MuPDF line, read with spans kept apart (FZ_STEXT_PRESERVE_SPANS), so
//    that a change of font or size, or a new text-showing operation away from the pen, starts
//    a new object as a new TextObject does in OFD. Each object is one run. MuPDF keeps text on
//    one line across a gap of up to 0.8 of the size; a gap wider than half the size (from a
//    glyph's quad to the next glyph's origin) splits the line, as one operation that draws a
//    table row's amount and its tax rate draws what OFD holds as two objects.
//  * Objects are stored in reading order, not drawing order: lines top to bottom (objects whose
//    vertical centre lies in the band of the first object of a line belong to that line), each
//    line left to right. Generators draw blocks in any order, and the plugin's windows take
//    the first object they meet.
//  * Glyphs without Unicode (U+FFFD) are left out.
//  * Whitespace is kept as the file has it (FZ_STEXT_PRESERVE_WHITESPACE) and MuPDF adds no
//    spaces of its own (FZ_STEXT_INHIBIT_SPACES): spaced labels ("金  额") read as they do in
//    OFD, and the plugin's normalisation removes the spaces.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "unicode/utf_convert.h"
#include "pdf/engine.h"

namespace pdf {

namespace {

struct RawChar {
  char32_t ch;
  double ox, oy;   // baseline origin, mm
  ofd::Rect quad;  // bounding box of the quad, mm
  double size;     // mm
};

struct RawLine {
  bool horizontal;
  std::vector<RawChar> chars;
  ofd::Rect rect;  // union of the glyph boxes
  double size = 0;
};

fz_stext_page* BuildStext(fz_context* ctx, fz_page* page, char* message, std::size_t size) {
  fz_stext_page* text = nullptr;
  fz_var(text);
  fz_stext_options opts{};
  opts.flags =
      FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_INHIBIT_SPACES | FZ_STEXT_PRESERVE_SPANS | FZ_STEXT_MEDIABOX_CLIP;
  fz_try(ctx) { text = fz_new_stext_page_from_page(ctx, page, &opts); }
  fz_catch(ctx) {
    fz_drop_stext_page(ctx, text);
    text = nullptr;
    std::snprintf(message, size, "%s", fz_caught_message(ctx));
  }
  return text;
}

// A gap between glyphs of one MuPDF line wider than this part of the font size (half a
// full-width character, a half-width space) splits the line into two text objects.
constexpr double kObjectGapPerSize = 0.5;

bool InBounds(double v, double bound) { return v == v && v >= -bound && v <= bound; }

}  // namespace

bool ReadPageText(fz_context* ctx, fz_page* page, const fz_rect& crop, const Limits& limits, ofd::PageText& out,
                  std::string& error) {
  char message[256] = {0};
  fz_stext_page* text = BuildStext(ctx, page, message, sizeof message);
  if (!text) {
    error = std::string("the page's text cannot be read: ") + message;
    return false;
  }

  const double maxc = limits.maxCoordinate;
  auto mmX = [&](double x) { return (x - crop.x0) * kMmPerPoint; };
  auto mmY = [&](double y) { return (y - crop.y0) * kMmPerPoint; };

  std::vector<RawLine> lines;
  std::size_t glyphCount = 0;
  for (fz_stext_block* b = text->first_block; b; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
      if (lines.size() >= limits.maxTextObjectsPerPage) {
        out.truncated = true;
        break;
      }
      RawLine line;
      line.horizontal = l->wmode == 0 && std::fabs(l->dir.y) < 1e-3 && l->dir.x > 0;
      for (fz_stext_char* c = l->first_char; c; c = c->next) {
        // No Unicode: MuPDF gives U+FFFD for glyphs of fonts without ToUnicode whose codes it
        // cannot map (labels drawn in embedded subsets). They carry no text, and left in they
        // end up inside values read next to them ("539909883692���").
        if (c->c <= 0 || c->c > 0x10FFFF || c->c == 0xFFFD) continue;
        if (glyphCount >= limits.maxGlyphsPerPage) {
          out.truncated = true;
          break;
        }
        fz_rect q = fz_rect_from_quad(c->quad);
        RawChar rc{static_cast<char32_t>(c->c), mmX(c->origin.x), mmY(c->origin.y),
                   ofd::Rect{mmX(q.x0), mmY(q.y0), mmX(q.x1), mmY(q.y1)}, c->size * kMmPerPoint};
        if (!InBounds(rc.ox, maxc) || !InBounds(rc.oy, maxc) || !InBounds(rc.quad.l, maxc) ||
            !InBounds(rc.quad.t, maxc) || !InBounds(rc.quad.r, maxc) || !InBounds(rc.quad.b, maxc) || !(rc.size > 0) ||
            rc.size > maxc)
          continue;
        // A gap wider than half the size before this glyph: the text after it is set apart
        // (a table row's amount and its tax rate drawn by one operation), and it starts a
        // text object of its own, as a separate text-showing operation would.
        if (line.horizontal && !line.chars.empty() &&
            rc.ox - line.chars.back().quad.r > kObjectGapPerSize * line.chars.back().size) {
          if (lines.size() + 1 >= limits.maxTextObjectsPerPage) {
            out.truncated = true;
            break;
          }
          RawLine next;
          next.horizontal = true;
          lines.push_back(std::move(line));
          line = std::move(next);
        }
        line.chars.push_back(rc);
        ++glyphCount;
      }
      if (!line.chars.empty()) lines.push_back(std::move(line));
    }
  }
  fz_drop_stext_page(ctx, text);

  // Glyph boxes, and each line's box.
  std::vector<std::vector<ofd::Rect>> boxes(lines.size());
  for (std::size_t li = 0; li < lines.size(); ++li) {
    RawLine& line = lines[li];
    std::vector<ofd::Rect>& bx = boxes[li];
    bx.resize(line.chars.size());
    line.size = line.chars.front().size;
    for (std::size_t i = 0; i < line.chars.size(); ++i) {
      const RawChar& c = line.chars[i];
      if (!line.horizontal) {
        bx[i] = c.quad;
      } else {
        double adv = i + 1 < line.chars.size() ? line.chars[i + 1].ox - c.ox : 0;
        if (!(adv > 0)) adv = unicode::IsFullWidth(c.ch) ? c.size : 0.5 * c.size;
        bx[i] = ofd::Rect{c.ox, c.oy - 0.9 * c.size, c.ox + adv, c.oy + 0.1 * c.size};
      }
      line.rect = line.rect.United(bx[i]);
    }
  }

  // Reading order: by top edge, then lines of objects sharing a band, each left to right.
  std::vector<std::size_t> order(lines.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return lines[a].rect.t < lines[b].rect.t; });
  std::vector<std::size_t> sorted;
  sorted.reserve(order.size());
  for (std::size_t i = 0; i < order.size();) {
    const ofd::Rect& band = lines[order[i]].rect;
    std::size_t j = i + 1;
    while (j < order.size() && lines[order[j]].rect.CenterY() <= band.b) ++j;
    std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j),
                     [&](std::size_t a, std::size_t b) { return lines[a].rect.l < lines[b].rect.l; });
    sorted.insert(sorted.end(), order.begin() + static_cast<std::ptrdiff_t>(i),
                  order.begin() + static_cast<std::ptrdiff_t>(j));
    i = j;
  }

  out.glyphs.reserve(glyphCount);
  out.runs.reserve(sorted.size());
  out.items.reserve(sorted.size());
  for (std::size_t li : sorted) {
    const RawLine& line = lines[li];
    const auto itemIndex = static_cast<std::uint32_t>(out.items.size());
    const auto runIndex = static_cast<std::uint32_t>(out.runs.size());
    const auto first = static_cast<std::uint32_t>(out.glyphs.size());
    for (std::size_t i = 0; i < line.chars.size(); ++i) {
      ofd::Glyph g;
      g.ch = line.chars[i].ch;
      g.x = line.chars[i].ox;
      g.y = line.chars[i].oy;
      g.box = boxes[li][i];
      g.run = runIndex;
      out.glyphs.push_back(g);
    }
    ofd::TextRun run;
    run.item = itemIndex;
    run.firstGlyph = first;
    run.glyphCount = static_cast<std::uint32_t>(line.chars.size());
    run.rect = line.rect;
    run.fontSize = line.size;
    out.runs.push_back(run);
    ofd::TextItem item;
    item.ID = itemIndex + 1;
    item.Boundary = line.rect;
    item.Size = line.size;
    item.fontSize = line.size;
    item.firstRun = runIndex;
    item.runCount = 1;
    item.firstGlyph = first;
    item.glyphCount = run.glyphCount;
    item.rect = line.rect;
    out.items.push_back(item);
  }
  return true;
}

}  // namespace pdf
