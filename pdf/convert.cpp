// PDF pages to OFD pages: a MuPDF device that writes what a page draws as OFD objects, and the
// OFD package around them (see convert.h for what is carried and what is left out).
//
// MuPDF calls the device from inside its interpreter, whose errors are longjmps: the device's
// callbacks catch every C++ exception themselves, and their MuPDF calls that may throw run in
// helpers of their own with fz_try and plain C locals only.
#include "pdf/convert.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include <pugixml.hpp>
#include <zip.h>

#include "unicode/utf_convert.h"
#include "pdf/engine.h"

namespace pdf {

namespace {

constexpr const char* kNs = "http://www.ofdspec.org/2016";
// OFD pages wider or taller than this are not written (the OFD writer's bound).
constexpr double kMaxPageMm = 5000;
// Shadings are drawn as pictures of this resolution.
constexpr float kShadeDpi = 200;
// Images of more pixels than this are left out.
constexpr long long kMaxImagePixels = 64ll * 1024 * 1024;

// A number as OFD writes it: `digits` decimals, trailing zeros off. Positions take 4 (0.1 um);
// matrix entries 6, since they scale positions up to a page's width.
std::string Num(double v, int digits = 4) {
  if (!(v == v) || std::fabs(v) > 1e9) v = 0;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  // Trailing zeros off: "12.500" -> "12.5", "3.000" -> "3".
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

// The family a PDF font name stands for, as OFD invoices name their fonts.
std::string OfdFontName(const char* pdfName) {
  std::string name = pdfName ? pdfName : "";
  // Subset fonts are named "ABCDEF+Name".
  if (name.size() > 7 && name[6] == '+') {
    bool tag = true;
    for (int i = 0; i < 6; ++i)
      tag = tag && std::isupper(static_cast<unsigned char>(name[static_cast<std::size_t>(i)]));
    if (tag) name = name.substr(7);
  }
  std::string low = name;
  std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
  auto has = [&](const char* s) { return low.find(s) != std::string::npos; };
  if (has("courier")) return "Courier New";
  if (has("kai")) return "楷体";
  if (has("fangsong") || has("fang")) return "仿宋";
  if (has("hei")) return "黑体";
  if (has("song") || has("simsun") || has("mincho") || has("宋")) return "宋体";
  if (name.empty()) return "宋体";
  return name;
}

// An embedded font's file carried into the package: TrueType or OpenType bytes as the PDF holds
// them (subsets included), drawn through the glyph indices the text objects give.
struct FontFile {
  std::uint64_t id = 0;
  std::string name;  // the OFD font name
  std::string bytes;
  const char* extension = "ttf";
  bool bold = false, italic = false, fixed = false;
};

// The file of an embedded font MuPDF loaded, when an OFD reader can use it as a font file: not
// a substitute for an unembedded font, not a Type 3 font, and TrueType or OpenType (a bare
// CFF program is no font file a reader opens). Empty otherwise.
// embedded tells whether the PDF embedded the font at all.
std::string EmbeddedFontBytes(fz_context* ctx, fz_font* font, const char** extension, bool* embedded) {
  *embedded = font && (font->t3procs || (font->buffer && !fz_font_flags(font)->ft_substitute));
  if (!font || !font->buffer || font->t3procs || fz_font_flags(font)->ft_substitute) return {};
  unsigned char* data = nullptr;
  const std::size_t len = fz_buffer_storage(ctx, font->buffer, &data);
  if (len < 12 || !data) return {};
  const bool trueType = (data[0] == 0 && data[1] == 1 && data[2] == 0 && data[3] == 0) || !std::memcmp(data, "true", 4);
  const bool openType = !std::memcmp(data, "OTTO", 4);
  if (!trueType && !openType) return {};
  *extension = openType ? "otf" : "ttf";
  return std::string(reinterpret_cast<const char*>(data), len);
}

// One entry of the page's clipping stack, as the interpreter pushes and pops it.
struct ClipEntry {
  enum Kind { kPath, kIgnored } kind = kIgnored;
  // kPath: the path in page millimetres, its extent and fill rule.
  std::vector<std::pair<char, std::vector<double>>> ops;
  double l = 0, t = 0, r = 0, b = 0;
  bool evenOdd = false;
  bool rectangle = false;  // the path is one rectangle along the axes (its extent)
};

using PathOps = std::vector<std::pair<char, std::vector<double>>>;

// Whether ops (page millimetres, extent l t r b) draw one rectangle along the axes: one figure
// of straight lines, every corner on a corner of the extent, every edge along an axis.
bool IsRectangle(const PathOps& ops, double l, double t, double r, double b) {
  constexpr double eps = 1e-3;
  if (ops.empty() || ops[0].first != 'M' || !(r - l > eps) || !(b - t > eps)) return false;
  std::vector<std::pair<double, double>> points;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const char op = ops[i].first;
    if (op == 'C') continue;
    if ((op == 'M' && i > 0) || (op != 'M' && op != 'L') || ops[i].second.size() != 2) return false;
    points.emplace_back(ops[i].second[0], ops[i].second[1]);
  }
  if (points.size() < 4) return false;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto [x, y] = points[i];
    const auto [nx, ny] = points[(i + 1) % points.size()];
    if ((std::fabs(x - l) > eps && std::fabs(x - r) > eps) || (std::fabs(y - t) > eps && std::fabs(y - b) > eps))
      return false;
    if (std::fabs(x - nx) > eps && std::fabs(y - ny) > eps) return false;
  }
  return true;
}

struct Converter;

struct OfdDevice {
  fz_device super;
  Converter* conv;
};

struct Converter {
  fz_context* ctx = nullptr;
  fz_rect crop{};
  pugi::xml_node layer;
  std::uint64_t* nextId = nullptr;
  std::map<std::string, std::uint64_t>* fonts = nullptr;                 // OFD font name -> ID
  std::vector<FontFile>* fontFiles = nullptr;                            // embedded fonts carried
  std::map<const fz_font*, std::uint64_t> pageFonts;  // this page's embedded fonts -> ID (0: not carried)
  std::vector<std::pair<std::uint64_t, std::string>>* images = nullptr;  // ID, PNG bytes
  ConvertStats* stats = nullptr;
  std::size_t objects = 0;
  std::size_t maxObjects = 0;
  bool full = false;
  std::vector<ClipEntry> clips;
  int maskDepth = 0;  // inside the drawing of a soft mask, which is not page content

  double X(double x) const { return (x - crop.x0) * kMmPerPoint; }
  double Y(double y) const { return (y - crop.y0) * kMmPerPoint; }
  std::uint64_t Id() { return ++*nextId; }
  bool Room() {
    if (maskDepth > 0) return false;
    if (objects >= maxObjects) {
      full = true;
      return false;
    }
    ++objects;
    return true;
  }

  std::uint64_t Font(const std::string& name, bool bold, bool italic, bool fixed) {
    std::string key = name + (bold ? "|b" : "") + (italic ? "|i" : "") + (fixed ? "|f" : "");
    auto it = fonts->find(key);
    if (it != fonts->end()) return it->second;
    std::uint64_t id = Id();
    fonts->emplace(key, id);
    return id;
  }

  // The ID of the OFD font carrying font's file, 0 when it cannot be carried. Fonts are told
  // apart by their bytes: MuPDF may load one font again on a later page.
  std::uint64_t EmbeddedFont(fz_font* font, const std::string& name, bool bold, bool italic, bool fixed) {
    auto known = pageFonts.find(font);
    if (known != pageFonts.end()) return known->second;
    const char* extension = "ttf";
    bool embedded = false;
    std::string bytes = EmbeddedFontBytes(ctx, font, &extension, &embedded);
    if (embedded && bytes.empty()) ++stats->fontFilesLeftOut;
    std::uint64_t id = 0;
    if (!bytes.empty()) {
      for (const FontFile& f : *fontFiles)
        if (f.bytes == bytes && f.bold == bold && f.italic == italic) id = f.id;
      if (!id) {
        id = Id();
        fontFiles->push_back(FontFile{id, name, std::move(bytes), extension, bold, italic, fixed});
      }
    }
    pageFonts.emplace(font, id);
    return id;
  }
};

bool ToRgb(fz_context* ctx, fz_colorspace* cs, const float* color, fz_color_params params, int rgb[3]) {
  float out[3] = {0, 0, 0};
  bool ok = true;
  fz_try(ctx) {
    if (cs && color) fz_convert_color(ctx, cs, color, fz_device_rgb(ctx), out, nullptr, params);
  }
  fz_catch(ctx) { ok = false; }
  for (int i = 0; i < 3; ++i) rgb[i] = std::clamp(static_cast<int>(std::lround(out[i] * 255)), 0, 255);
  return ok;
}

void SetColor(pugi::xml_node obj, const char* element, const int rgb[3], float alpha) {
  pugi::xml_node c = obj.append_child(element);
  c.append_attribute("Value") =
      (std::to_string(rgb[0]) + " " + std::to_string(rgb[1]) + " " + std::to_string(rgb[2])).c_str();
  if (alpha < 1) c.append_attribute("Alpha") = std::clamp(static_cast<int>(std::lround(alpha * 255)), 0, 255);
}

// The clipping paths in force, written into obj (whose boundary starts at bx, by) as its Clips:
// one Clip each, so that the object is drawn where all of them overlap.
void AddClips(const Converter& cv, pugi::xml_node obj, double bx, double by) {
  pugi::xml_node clips;
  for (const ClipEntry& c : cv.clips) {
    if (c.kind != ClipEntry::kPath) continue;
    if (!clips) clips = obj.prepend_child("ofd:Clips");
    std::string data;
    for (const auto& [op, pts] : c.ops) {
      if (!data.empty()) data += ' ';
      data += op;
      for (std::size_t i = 0; i + 1 < pts.size(); i += 2) data += " " + Num(pts[i] - c.l) + " " + Num(pts[i + 1] - c.t);
    }
    pugi::xml_node path = clips.append_child("ofd:Clip").append_child("ofd:Area").append_child("ofd:Path");
    path.append_attribute("Boundary") =
        (Num(c.l - bx) + " " + Num(c.t - by) + " " + Num(c.r - c.l) + " " + Num(c.b - c.t)).c_str();
    if (c.evenOdd) path.append_attribute("Rule") = "Even-Odd";
    path.append_child("ofd:AbbreviatedData").text() = data.c_str();
  }
}

// ---- Text -----------------------------------------------------------------------------------

enum class TextMode { kFill, kStroke, kInvisible };

// Writes glyphs [begin, end) of a span as one OFD text object. xs, ys: pen positions in page
// millimetres; (la lb lc ld): the glyph space's linear map divided by the size.
// gids: the glyph index of each character in the font's file when the font is carried (null
// when it is referred to by name), written as a CGTransform.
void EmitText(Converter& cv, const std::u32string& chars, const std::vector<double>& xs, const std::vector<double>& ys,
              const std::vector<int>* gids, std::size_t begin, std::size_t end, double size, bool upright, double la,
              double lb, double lc, double ld, std::uint64_t fontId, TextMode mode, const int rgb[3], float alpha) {
  if (!cv.Room()) return;
  const double ldet = la * ld - lb * lc;
  // The boundary: the pens' extent with a margin of two sizes (the glyphs drawn from them), as
  // OFD generators write it; positions are relative to its origin, and for turned text in the
  // object's own space (the inverse of its CTM).
  double bl = xs[begin], bt = ys[begin], br = xs[begin], bb = ys[begin];
  for (std::size_t i = begin; i < end; ++i) {
    bl = std::min(bl, xs[i]);
    br = std::max(br, xs[i]);
    bt = std::min(bt, ys[i]);
    bb = std::max(bb, ys[i]);
  }
  bl -= 2 * size;
  bt -= 2 * size;
  br += 2 * size;
  bb += 2 * size;
  std::vector<double> ox, oy;
  std::string utf8;
  for (std::size_t i = begin; i < end; ++i) {
    const double dx = xs[i] - bl, dy = ys[i] - bt;
    ox.push_back(upright ? dx : (ld * dx - lc * dy) / ldet);
    oy.push_back(upright ? dy : (-lb * dx + la * dy) / ldet);
    unicode::AppendUtf8(utf8, chars[i]);
  }
  pugi::xml_node obj = cv.layer.append_child("ofd:TextObject");
  obj.append_attribute("ID") = std::to_string(cv.Id()).c_str();
  obj.append_attribute("Boundary") = (Num(bl) + " " + Num(bt) + " " + Num(br - bl) + " " + Num(bb - bt)).c_str();
  obj.append_attribute("Font") = std::to_string(fontId).c_str();
  obj.append_attribute("Size") = Num(size).c_str();
  if (!upright)
    obj.append_attribute("CTM") =
        (Num(la, 6) + " " + Num(lb, 6) + " " + Num(lc, 6) + " " + Num(ld, 6) + " 0 0").c_str();
  if (mode == TextMode::kStroke) {
    obj.append_attribute("Stroke") = "true";
    obj.append_attribute("Fill") = "false";
    SetColor(obj, "ofd:StrokeColor", rgb, alpha);
  } else if (mode == TextMode::kInvisible) {
    obj.append_attribute("Fill") = "false";
  } else if (rgb[0] || rgb[1] || rgb[2] || alpha < 1) {
    SetColor(obj, "ofd:FillColor", rgb, alpha);
  }
  if (gids) {
    std::string list;
    for (std::size_t i = begin; i < end; ++i) list += (i > begin ? " " : "") + std::to_string((*gids)[i]);
    pugi::xml_node cg = obj.append_child("ofd:CGTransform");
    cg.append_attribute("CodePosition") = 0;
    cg.append_attribute("CodeCount") = static_cast<unsigned>(end - begin);
    cg.append_attribute("GlyphCount") = static_cast<unsigned>(end - begin);
    cg.append_child("ofd:Glyphs").text() = list.c_str();
  }
  pugi::xml_node code = obj.append_child("ofd:TextCode");
  code.append_attribute("X") = Num(ox[0]).c_str();
  code.append_attribute("Y") = Num(oy[0]).c_str();
  if (ox.size() > 1) {
    std::string dx, dy;
    bool anyDy = false;
    for (std::size_t i = 1; i < ox.size(); ++i) {
      dx += (i > 1 ? " " : "") + Num(ox[i] - ox[i - 1]);
      const double d = oy[i] - oy[i - 1];
      anyDy = anyDy || std::fabs(d) > 1e-4;
      dy += (i > 1 ? " " : "") + Num(d);
    }
    code.append_attribute("DeltaX") = dx.c_str();
    if (anyDy) code.append_attribute("DeltaY") = dy.c_str();
  }
  code.text() = utf8.c_str();
  AddClips(cv, obj, bl, bt);
  ++cv.stats->texts;
  cv.stats->glyphs += ox.size();
}

void AddPath(Converter& cv, const fz_path* path, bool fill, bool evenOdd, const fz_stroke_state* stroke, fz_matrix ctm,
             fz_colorspace* cs, const float* color, float alpha, fz_color_params params);

// The outline of glyph gid of font under trm (glyph space to the page), or null.
fz_path* OutlineGlyph(fz_context* ctx, fz_font* font, int gid, fz_matrix trm) {
  fz_path* path = nullptr;
  fz_var(path);
  fz_try(ctx) { path = fz_outline_glyph(ctx, font, gid, trm); }
  fz_catch(ctx) { path = nullptr; }
  return path;
}

void AddText(Converter& cv, const fz_text* text, fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha,
             fz_color_params params, TextMode mode) {
  int rgb[3] = {0, 0, 0};
  if (mode != TextMode::kInvisible) ToRgb(cv.ctx, cs, color, params, rgb);
  for (const fz_text_span* span = text->head; span; span = span->next) {
    if (span->len <= 0) continue;
    const fz_matrix m = fz_concat(span->trm, ctm);
    const double det = static_cast<double>(m.a) * m.d - static_cast<double>(m.b) * m.c;
    const double size = std::sqrt(std::fabs(det)) * kMmPerPoint;
    if (!(size > 0) || size > kMaxPageMm) continue;
    // The OFD object's linear map: glyph space (y down, size 1) to page millimetres, divided
    // by the size. Upright text has the identity.
    const double la = m.a * kMmPerPoint / size, lb = m.b * kMmPerPoint / size;
    const double lc = -m.c * kMmPerPoint / size, ld = -m.d * kMmPerPoint / size;
    const bool upright =
        std::fabs(la - 1) < 1e-4 && std::fabs(lb) < 1e-4 && std::fabs(lc) < 1e-4 && std::fabs(ld - 1) < 1e-4;
    const double ldet = la * ld - lb * lc;
    if (!upright && std::fabs(ldet) < 1e-9) continue;
    std::u32string chars;
    std::vector<double> xs, ys;  // pen positions, page millimetres
    std::vector<int> gs;         // glyph indices
    for (int i = 0; i < span->len; ++i) {
      const fz_text_item& it = span->items[i];
      if (it.ucs < 0) continue;  // further glyphs of one character
      fz_point p = fz_transform_point(fz_make_point(it.x, it.y), ctm);
      const double px = cv.X(p.x), py = cv.Y(p.y);
      if (!(std::fabs(px) < 1e6) || !(std::fabs(py) < 1e6)) continue;
      char32_t ch = static_cast<char32_t>(it.ucs);
      if (ch == 0 || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = 0xFFFD;
      // A glyph without Unicode (a font without ToUnicode) has no text to carry and would
      // print as nothing in a reader's font of that name: it is drawn as its outline.
      if (ch == 0xFFFD && mode != TextMode::kInvisible) {
        fz_matrix trm = span->trm;
        trm.e = it.x;
        trm.f = it.y;
        if (fz_path* outline = it.gid >= 0 ? OutlineGlyph(cv.ctx, span->font, it.gid, fz_concat(trm, ctm)) : nullptr) {
          AddPath(cv, outline, true, false, nullptr, fz_identity, cs, color, alpha, params);
          fz_drop_path(cv.ctx, outline);
          ++cv.stats->glyphOutlines;
        } else {
          ++cv.stats->glyphsLeftOut;
        }
        continue;
      }
      chars.push_back(ch);
      xs.push_back(px);
      ys.push_back(py);
      gs.push_back(it.gid);
    }
    if (chars.empty()) continue;
    fz_font* font = span->font;
    const std::string fontName = OfdFontName(fz_font_name(cv.ctx, font));
    const bool bold = fz_font_is_bold(cv.ctx, font) != 0, italic = fz_font_is_italic(cv.ctx, font) != 0,
               fixed = fz_font_is_monospaced(cv.ctx, font) != 0;
    // An embedded font travels with the page, its glyphs named by index; a glyph the file does
    // not have (a negative index) leaves the span to the font referred to by name.
    std::uint64_t fontId = cv.EmbeddedFont(font, fontName, bold, italic, fixed);
    const bool carried = fontId != 0 && std::all_of(gs.begin(), gs.end(), [](int g) { return g >= 0; });
    if (!carried) fontId = cv.Font(fontName, bold, italic, fixed);
    if (carried) ++cv.stats->textsWithFontFile;
    // A span holds every glyph drawn with one font and matrix, over several lines and columns.
    // It is cut into one text object per stretch of one line (the pen staying on the baseline
    // and moving forward by less than three sizes), as OFD generators write a text object per
    // printed piece: the region reads treat each object as one piece of text.
    auto along = [&](std::size_t i, std::size_t j, double& ax, double& ay) {
      const double dx = xs[j] - xs[i], dy = ys[j] - ys[i];
      ax = upright ? dx : (ld * dx - lc * dy) / ldet;
      ay = upright ? dy : (-lb * dx + la * dy) / ldet;
    };
    for (std::size_t begin = 0; begin < chars.size();) {
      std::size_t end = begin + 1;
      while (end < chars.size()) {
        double ax, ay;
        along(end - 1, end, ax, ay);
        if (std::fabs(ay) > 0.05 * size || ax < -0.05 * size || ax > 3 * size) break;
        ++end;
      }
      EmitText(cv, chars, xs, ys, carried ? &gs : nullptr, begin, end, size, upright, la, lb, lc, ld, fontId, mode, rgb,
               alpha);
      begin = end;
    }
  }
}

// ---- Paths ----------------------------------------------------------------------------------

struct PathWalk {
  Converter* cv;
  fz_matrix ctm;
  std::vector<std::pair<char, std::vector<double>>> ops;  // page millimetres
  double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
  void Point(float x, float y, std::vector<double>& out) {
    fz_point p = fz_transform_point(fz_make_point(x, y), ctm);
    double px = cv->X(p.x), py = cv->Y(p.y);
    if (!(std::fabs(px) < 1e6)) px = 0;
    if (!(std::fabs(py) < 1e6)) py = 0;
    l = std::min(l, px);
    r = std::max(r, px);
    t = std::min(t, py);
    b = std::max(b, py);
    out.push_back(px);
    out.push_back(py);
  }
};

void WalkMove(fz_context*, void* arg, float x, float y) {
  auto* w = static_cast<PathWalk*>(arg);
  w->ops.push_back({'M', {}});
  w->Point(x, y, w->ops.back().second);
}
void WalkLine(fz_context*, void* arg, float x, float y) {
  auto* w = static_cast<PathWalk*>(arg);
  w->ops.push_back({'L', {}});
  w->Point(x, y, w->ops.back().second);
}
void WalkCurve(fz_context*, void* arg, float x1, float y1, float x2, float y2, float x3, float y3) {
  auto* w = static_cast<PathWalk*>(arg);
  w->ops.push_back({'B', {}});
  w->Point(x1, y1, w->ops.back().second);
  w->Point(x2, y2, w->ops.back().second);
  w->Point(x3, y3, w->ops.back().second);
}
void WalkClose(fz_context*, void* arg) { static_cast<PathWalk*>(arg)->ops.push_back({'C', {}}); }

bool WalkPath(fz_context* ctx, const fz_path* path, PathWalk* walk) {
  static const fz_path_walker walker = {WalkMove, WalkLine, WalkCurve, WalkClose, nullptr, nullptr, nullptr, nullptr};
  bool ok = true;
  fz_try(ctx) { fz_walk_path(ctx, path, &walker, walk); }
  fz_catch(ctx) { ok = false; }
  return ok;
}

void AddPath(Converter& cv, const fz_path* path, bool fill, bool evenOdd, const fz_stroke_state* stroke, fz_matrix ctm,
             fz_colorspace* cs, const float* color, float alpha, fz_color_params params) {
  PathWalk walk{&cv, ctm, {}};
  if (!WalkPath(cv.ctx, path, &walk) || walk.ops.empty() || walk.l > walk.r) return;
  // A filled rectangle under clips that are all rectangles (how print drivers draw table
  // lines: a wide fill clipped to a thin band) is drawn as the rectangle they leave, with no
  // clips for a reader to apply; nothing when they leave none.
  bool clipsApplied = false;
  if (fill && !stroke && IsRectangle(walk.ops, walk.l, walk.t, walk.r, walk.b) &&
      std::all_of(cv.clips.begin(), cv.clips.end(),
                  [](const ClipEntry& c) { return c.kind != ClipEntry::kPath || c.rectangle; })) {
    double l = walk.l, t = walk.t, r = walk.r, b = walk.b;
    for (const ClipEntry& c : cv.clips)
      if (c.kind == ClipEntry::kPath) {
        l = std::max(l, c.l), t = std::max(t, c.t), r = std::min(r, c.r), b = std::min(b, c.b);
        clipsApplied = true;
      }
    if (clipsApplied) {
      if (!(r > l) || !(b > t)) return;
      walk.ops = {{'M', {l, t}}, {'L', {r, t}}, {'L', {r, b}}, {'L', {l, b}}, {'C', {}}};
      walk.l = l, walk.t = t, walk.r = r, walk.b = b;
    }
  }
  if (!cv.Room()) return;
  const double lineWidth = stroke ? std::max(0.0, stroke->linewidth * fz_matrix_expansion(ctm) * kMmPerPoint) : 0;
  // The boundary holds the path and half its line width on every side.
  const double pad = lineWidth / 2 + 0.01;
  const double bx = walk.l - pad, by = walk.t - pad, bw = walk.r - walk.l + 2 * pad, bh = walk.b - walk.t + 2 * pad;
  std::string data;
  for (const auto& [op, pts] : walk.ops) {
    if (!data.empty()) data += ' ';
    data += op;
    for (std::size_t i = 0; i + 1 < pts.size(); i += 2) data += " " + Num(pts[i] - bx) + " " + Num(pts[i + 1] - by);
  }
  int rgb[3];
  ToRgb(cv.ctx, cs, color, params, rgb);
  pugi::xml_node obj = cv.layer.append_child("ofd:PathObject");
  obj.append_attribute("ID") = std::to_string(cv.Id()).c_str();
  obj.append_attribute("Boundary") = (Num(bx) + " " + Num(by) + " " + Num(bw) + " " + Num(bh)).c_str();
  if (fill) {
    obj.append_attribute("Fill") = "true";
    obj.append_attribute("Stroke") = "false";
    if (evenOdd) obj.append_attribute("Rule") = "Even-Odd";
    SetColor(obj, "ofd:FillColor", rgb, alpha);
  } else {
    obj.append_attribute("LineWidth") = Num(lineWidth).c_str();
    if (stroke && stroke->linejoin == FZ_LINEJOIN_ROUND) obj.append_attribute("Join") = "Round";
    if (stroke && stroke->linejoin == FZ_LINEJOIN_BEVEL) obj.append_attribute("Join") = "Bevel";
    if (stroke && stroke->start_cap == FZ_LINECAP_ROUND) obj.append_attribute("Cap") = "Round";
    if (stroke && stroke->start_cap == FZ_LINECAP_SQUARE) obj.append_attribute("Cap") = "Square";
    if (stroke && stroke->dash_len > 0) {
      const double e = fz_matrix_expansion(ctm) * kMmPerPoint;
      std::string dash;
      for (int i = 0; i < stroke->dash_len && i < 32; ++i) dash += (i ? " " : "") + Num(stroke->dash_list[i] * e);
      obj.append_attribute("DashPattern") = dash.c_str();
      if (stroke->dash_phase != 0) obj.append_attribute("DashOffset") = Num(stroke->dash_phase * e).c_str();
    }
    SetColor(obj, "ofd:StrokeColor", rgb, alpha);
  }
  obj.append_child("ofd:AbbreviatedData").text() = data.c_str();
  if (!clipsApplied) AddClips(cv, obj, bx, by);
  ++cv.stats->paths;
}

// ---- Images ---------------------------------------------------------------------------------

// The image as an RGBA or RGB pixmap, its soft mask (or, for a stencil mask, the paint colour)
// applied as alpha. Null when MuPDF cannot decode it.
fz_pixmap* ImagePixmap(fz_context* ctx, fz_image* image, bool stencil, const int rgb[3]) {
  fz_pixmap* pix = nullptr;
  fz_pixmap* conv = nullptr;
  fz_pixmap* mask = nullptr;
  fz_pixmap* out = nullptr;
  fz_var(pix);
  fz_var(conv);
  fz_var(mask);
  fz_var(out);
  fz_try(ctx) {
    pix = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
    const int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
    if (stencil) {
      out = fz_new_pixmap(ctx, fz_device_rgb(ctx), w, h, nullptr, 1);
      const unsigned char* src = fz_pixmap_samples(ctx, pix);
      const int sn = fz_pixmap_components(ctx, pix);  // alpha included
      unsigned char* dst = fz_pixmap_samples(ctx, out);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const unsigned a = src[static_cast<std::size_t>(y) * fz_pixmap_stride(ctx, pix) +
                                 static_cast<std::size_t>(x) * sn + (sn - 1)];
          unsigned char* d =
              dst + static_cast<std::size_t>(y) * fz_pixmap_stride(ctx, out) + static_cast<std::size_t>(x) * 4;
          // Premultiplied, as MuPDF keeps pixmaps with alpha.
          for (int c = 0; c < 3; ++c) d[c] = static_cast<unsigned char>(static_cast<unsigned>(rgb[c]) * a / 255);
          d[3] = static_cast<unsigned char>(a);
        }
    } else {
      conv = fz_convert_pixmap(ctx, pix, fz_device_rgb(ctx), nullptr, nullptr, fz_default_color_params, 0);
      if (image->mask) {
        mask = fz_get_pixmap_from_image(ctx, image->mask, nullptr, nullptr, nullptr, nullptr);
        const int mw = fz_pixmap_width(ctx, mask), mh = fz_pixmap_height(ctx, mask);
        const int mn = fz_pixmap_components(ctx, mask);  // alpha included
        out = fz_new_pixmap(ctx, fz_device_rgb(ctx), w, h, nullptr, 1);
        const unsigned char* src = fz_pixmap_samples(ctx, conv);
        const unsigned char* ms = fz_pixmap_samples(ctx, mask);
        unsigned char* dst = fz_pixmap_samples(ctx, out);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            // The mask sampled at the nearest pixel (it may be of another resolution).
            const int mx = static_cast<int>(static_cast<long long>(x) * mw / w);
            const int my = static_cast<int>(static_cast<long long>(y) * mh / h);
            const unsigned a =
                ms[static_cast<std::size_t>(my) * fz_pixmap_stride(ctx, mask) + static_cast<std::size_t>(mx) * mn];
            const unsigned char* s =
                src + static_cast<std::size_t>(y) * fz_pixmap_stride(ctx, conv) + static_cast<std::size_t>(x) * 3;
            unsigned char* d =
                dst + static_cast<std::size_t>(y) * fz_pixmap_stride(ctx, out) + static_cast<std::size_t>(x) * 4;
            for (int c = 0; c < 3; ++c) d[c] = static_cast<unsigned char>(s[c] * a / 255);
            d[3] = static_cast<unsigned char>(a);
          }
      } else {
        out = conv;
        conv = nullptr;
      }
    }
  }
  fz_always(ctx) {
    fz_drop_pixmap(ctx, pix);
    fz_drop_pixmap(ctx, conv);
    fz_drop_pixmap(ctx, mask);
  }
  fz_catch(ctx) {
    fz_drop_pixmap(ctx, out);
    out = nullptr;
  }
  return out;
}

fz_buffer* EncodePng(fz_context* ctx, fz_pixmap* pix) {
  fz_buffer* buf = nullptr;
  fz_var(buf);
  fz_try(ctx) { buf = fz_new_buffer_from_pixmap_as_png(ctx, pix, fz_default_color_params); }
  fz_catch(ctx) { buf = nullptr; }
  return buf;
}

// Writes pix (dropped here) as a PNG image object placed by ctm, the unit square to the page.
void PlacePixmap(Converter& cv, fz_pixmap* pix, fz_matrix ctm, float alpha);

void AddImage(Converter& cv, fz_image* image, fz_matrix ctm, bool stencil, fz_colorspace* cs, const float* color,
              float alpha, fz_color_params params) {
  if (!image || image->w <= 0 || image->h <= 0 || static_cast<long long>(image->w) * image->h > kMaxImagePixels) {
    ++cv.stats->imagesLeftOut;
    return;
  }
  int rgb[3] = {0, 0, 0};
  if (stencil) ToRgb(cv.ctx, cs, color, params, rgb);
  fz_pixmap* pix = ImagePixmap(cv.ctx, image, stencil, rgb);
  if (!pix) {
    ++cv.stats->imagesLeftOut;
    return;
  }
  PlacePixmap(cv, pix, ctm, alpha);
}

void PlacePixmap(Converter& cv, fz_pixmap* pix, fz_matrix ctm, float alpha) {
  fz_buffer* png = EncodePng(cv.ctx, pix);
  fz_drop_pixmap(cv.ctx, pix);
  if (!png) {
    ++cv.stats->imagesLeftOut;
    return;
  }
  unsigned char* data = nullptr;
  std::size_t len = fz_buffer_storage(cv.ctx, png, &data);
  std::string bytes(reinterpret_cast<const char*>(data), len);
  fz_drop_buffer(cv.ctx, png);
  if (!cv.Room()) return;
  const fz_rect box = fz_transform_rect(fz_unit_rect, ctm);
  const double bx = cv.X(box.x0), by = cv.Y(box.y0);
  const double bw = (box.x1 - box.x0) * kMmPerPoint, bh = (box.y1 - box.y0) * kMmPerPoint;
  if (!(bw > 0) || !(bh > 0) || !(std::fabs(bx) < 1e6) || !(std::fabs(by) < 1e6)) return;
  const std::uint64_t mediaId = cv.Id();
  cv.images->emplace_back(mediaId, std::move(bytes));
  pugi::xml_node obj = cv.layer.append_child("ofd:ImageObject");
  obj.append_attribute("ID") = std::to_string(cv.Id()).c_str();
  obj.append_attribute("Boundary") = (Num(bx) + " " + Num(by) + " " + Num(bw) + " " + Num(bh)).c_str();
  // The unit square of the image to the boundary's space.
  const double k = kMmPerPoint;
  obj.append_attribute("CTM") = (Num(ctm.a * k, 6) + " " + Num(ctm.b * k, 6) + " " + Num(ctm.c * k, 6) + " " +
                                 Num(ctm.d * k, 6) + " " + Num(cv.X(ctm.e) - bx) + " " + Num(cv.Y(ctm.f) - by))
                                    .c_str();
  obj.append_attribute("ResourceID") = std::to_string(mediaId).c_str();
  if (alpha < 1) obj.append_attribute("Alpha") = std::clamp(static_cast<int>(std::lround(alpha * 255)), 0, 255);
  AddClips(cv, obj, bx, by);
  ++cv.stats->images;
}

// ---- The device -----------------------------------------------------------------------------

Converter& Cv(fz_device* dev) { return *reinterpret_cast<OfdDevice*>(dev)->conv; }

// Every callback keeps C++ exceptions (allocation failures) inside; the object is then lost.
template <typename F>
void Guard(F&& f) {
  try {
    f();
  } catch (...) {
  }
}

void DevFillPath(fz_context*, fz_device* dev, const fz_path* path, int evenOdd, fz_matrix ctm, fz_colorspace* cs,
                 const float* color, float alpha, fz_color_params params) {
  Guard([&] { AddPath(Cv(dev), path, true, evenOdd != 0, nullptr, ctm, cs, color, alpha, params); });
}
void DevStrokePath(fz_context*, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                   fz_colorspace* cs, const float* color, float alpha, fz_color_params params) {
  Guard([&] { AddPath(Cv(dev), path, false, false, stroke, ctm, cs, color, alpha, params); });
}
void DevFillText(fz_context*, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs, const float* color,
                 float alpha, fz_color_params params) {
  Guard([&] { AddText(Cv(dev), text, ctm, cs, color, alpha, params, TextMode::kFill); });
}
void DevStrokeText(fz_context*, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix ctm,
                   fz_colorspace* cs, const float* color, float alpha, fz_color_params params) {
  Guard([&] { AddText(Cv(dev), text, ctm, cs, color, alpha, params, TextMode::kStroke); });
}
void DevIgnoreText(fz_context*, fz_device* dev, const fz_text* text, fz_matrix ctm) {
  Guard([&] { AddText(Cv(dev), text, ctm, nullptr, nullptr, 1, fz_default_color_params, TextMode::kInvisible); });
}
void DevFillImage(fz_context*, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha, fz_color_params params) {
  Guard([&] { AddImage(Cv(dev), image, ctm, false, nullptr, nullptr, alpha, params); });
}
void DevFillImageMask(fz_context*, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace* cs,
                      const float* color, float alpha, fz_color_params params) {
  Guard([&] { AddImage(Cv(dev), image, ctm, true, cs, color, alpha, params); });
}
// Clips are kept on a stack the interpreter pops (pop_clip) once for each it pushed: a clip of
// a kind the OFD objects do not carry is kept as an ignored entry, so that pushes and pops stay
// paired.
void PushIgnoredClip(Converter& cv) {
  Guard([&] { cv.clips.push_back(ClipEntry{}); });
  ++cv.stats->clipsIgnored;
}
void DevClipPath(fz_context*, fz_device* dev, const fz_path* path, int evenOdd, fz_matrix ctm, fz_rect) {
  Converter& cv = Cv(dev);
  Guard([&] {
    PathWalk walk{&cv, ctm, {}};
    ClipEntry entry;
    if (WalkPath(cv.ctx, path, &walk) && !walk.ops.empty() && walk.l <= walk.r) {
      entry.kind = ClipEntry::kPath;
      entry.ops = std::move(walk.ops);
      entry.l = walk.l, entry.t = walk.t, entry.r = walk.r, entry.b = walk.b;
      entry.evenOdd = evenOdd != 0;
      entry.rectangle = IsRectangle(entry.ops, entry.l, entry.t, entry.r, entry.b);
      ++cv.stats->clips;
    } else {
      ++cv.stats->clipsIgnored;
    }
    cv.clips.push_back(std::move(entry));
  });
}
void DevClipStrokePath(fz_context*, fz_device* dev, const fz_path*, const fz_stroke_state*, fz_matrix, fz_rect) {
  PushIgnoredClip(Cv(dev));
}
void DevClipText(fz_context*, fz_device* dev, const fz_text*, fz_matrix, fz_rect) { PushIgnoredClip(Cv(dev)); }
void DevClipStrokeText(fz_context*, fz_device* dev, const fz_text*, const fz_stroke_state*, fz_matrix, fz_rect) {
  PushIgnoredClip(Cv(dev));
}
// MuPDF draws an image with a mask of its own through that mask as a clip; the image object
// carries the mask as its alpha already.
void DevClipImageMask(fz_context*, fz_device* dev, fz_image*, fz_matrix, fz_rect) { PushIgnoredClip(Cv(dev)); }
void DevPopClip(fz_context*, fz_device* dev) {
  Converter& cv = Cv(dev);
  if (!cv.clips.empty()) cv.clips.pop_back();
}
// A soft mask: what draws the mask is not page content; the mask then acts as a clip until its
// pop, and the objects under it are drawn unmasked.
void DevBeginMask(fz_context*, fz_device* dev, fz_rect, int, fz_colorspace*, const float*, fz_color_params) {
  ++Cv(dev).maskDepth;
}
void DevEndMask(fz_context*, fz_device* dev) {
  Converter& cv = Cv(dev);
  if (cv.maskDepth > 0) --cv.maskDepth;
  PushIgnoredClip(cv);
}
// The shading drawn by MuPDF into a picture of the area it paints within the page and the
// clipping paths in force, kShadeDpi dots per inch; null when the area is empty or too large.
fz_pixmap* ShadePixmap(fz_context* ctx, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params params,
                       fz_rect area, fz_irect* pixels) {
  fz_pixmap* pix = nullptr;
  fz_device* draw = nullptr;
  fz_var(pix);
  fz_var(draw);
  fz_try(ctx) {
    const fz_matrix scale = fz_scale(kShadeDpi / 72.0f, kShadeDpi / 72.0f);
    *pixels = fz_round_rect(fz_transform_rect(area, scale));
    const long long w = pixels->x1 - pixels->x0, h = pixels->y1 - pixels->y0;
    if (w > 0 && h > 0 && w * h <= kMaxImagePixels) {
      pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), *pixels, nullptr, 1);
      fz_clear_pixmap(ctx, pix);
      draw = fz_new_draw_device(ctx, scale, pix);
      fz_fill_shade(ctx, draw, shade, ctm, alpha, params);
      fz_close_device(ctx, draw);
    }
  }
  fz_always(ctx) { fz_drop_device(ctx, draw); }
  fz_catch(ctx) {
    fz_drop_pixmap(ctx, pix);
    pix = nullptr;
  }
  return pix;
}

// A shading (the sh operator, or a shading pattern's fill) becomes a picture of what it paints:
// OFD's axial and radial shadings cover only two of PDF's seven kinds, and readers draw them
// unevenly.
void DevFillShade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha,
                  fz_color_params params) {
  Converter& cv = Cv(dev);
  if (cv.maskDepth > 0) return;
  // The area: the shading's bounds, within the page and every clipping path in force.
  fz_rect area = fz_intersect_rect(fz_bound_shade(ctx, shade, ctm), cv.crop);
  for (const ClipEntry& c : cv.clips)
    if (c.kind == ClipEntry::kPath)
      area = fz_intersect_rect(
          area, fz_make_rect(static_cast<float>(c.l / kMmPerPoint + cv.crop.x0),
                             static_cast<float>(c.t / kMmPerPoint + cv.crop.y0),
                             static_cast<float>(c.r / kMmPerPoint + cv.crop.x0),
                             static_cast<float>(c.b / kMmPerPoint + cv.crop.y0)));
  fz_irect pixels{};
  fz_pixmap* pix = fz_is_empty_rect(area) ? nullptr : ShadePixmap(ctx, shade, ctm, alpha, params, area, &pixels);
  if (!pix) {
    ++cv.stats->shadingsLeftOut;
    return;
  }
  // The picture's pixels cover pixels / scale of the page.
  const float k = 72.0f / kShadeDpi;
  const fz_matrix place = {(pixels.x1 - pixels.x0) * k, 0, 0, (pixels.y1 - pixels.y0) * k, pixels.x0 * k,
                           pixels.y0 * k};
  ++cv.stats->shadings;
  Guard([&] { PlacePixmap(cv, pix, place, 1); });
}

// Runs page index through the device; false with message when MuPDF fails.
bool RunPage(fz_context* ctx, pdf_document* doc, int index, Converter* cv, char* message, std::size_t size) {
  fz_page* page = nullptr;
  OfdDevice* dev = nullptr;
  bool ok = true;
  fz_var(page);
  fz_var(dev);
  fz_try(ctx) {
    page = fz_load_page(ctx, &doc->super, index);
    dev = fz_new_derived_device(ctx, OfdDevice);
    dev->conv = cv;
    dev->super.fill_path = DevFillPath;
    dev->super.stroke_path = DevStrokePath;
    dev->super.clip_path = DevClipPath;
    dev->super.clip_stroke_path = DevClipStrokePath;
    dev->super.fill_text = DevFillText;
    dev->super.stroke_text = DevStrokeText;
    dev->super.clip_text = DevClipText;
    dev->super.ignore_text = DevIgnoreText;
    dev->super.fill_image = DevFillImage;
    dev->super.fill_image_mask = DevFillImageMask;
    dev->super.clip_image_mask = DevClipImageMask;
    dev->super.clip_stroke_text = DevClipStrokeText;
    dev->super.pop_clip = DevPopClip;
    dev->super.begin_mask = DevBeginMask;
    dev->super.end_mask = DevEndMask;
    dev->super.fill_shade = DevFillShade;
    fz_run_page(ctx, page, &dev->super, fz_identity, nullptr);
    fz_close_device(ctx, &dev->super);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev ? &dev->super : nullptr);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) {
    std::snprintf(message, size, "%s", fz_caught_message(ctx));
    ok = false;
  }
  return ok;
}

std::string XmlText(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

pugi::xml_node Root(pugi::xml_document& doc, const char* name) {
  pugi::xml_node decl = doc.prepend_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = doc.append_child(name);
  root.append_attribute("xmlns:ofd") = kNs;
  return root;
}

// Zips files (name, bytes) in memory; empty with error on failure.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& files, std::string& error) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &ze);
  if (!src) {
    error = "cannot make the package in memory";
    return {};
  }
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &ze);
  if (!za) {
    zip_source_free(src);
    error = "cannot make the package in memory";
    return {};
  }
  zip_source_keep(src);
  for (const auto& [name, bytes] : files) {
    zip_source_t* s = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    if (!s || zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) {
      if (s) zip_source_free(s);
      zip_discard(za);
      zip_source_free(src);
      error = "cannot add " + name + " to the package";
      return {};
    }
  }
  if (zip_close(za) < 0) {
    zip_discard(za);
    zip_source_free(src);
    error = "cannot write the package";
    return {};
  }
  std::string out;
  if (zip_source_open(src) == 0) {
    zip_source_seek(src, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(src);
    zip_source_seek(src, 0, SEEK_SET);
    if (size > 0) {
      out.resize(static_cast<std::size_t>(size));
      if (zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size)) != size) out.clear();
    }
    zip_source_close(src);
  }
  zip_source_free(src);
  if (out.empty()) error = "cannot read the package back";
  return out;
}

}  // namespace

ConvertResult ConvertToOfd(Document& doc) {
  ConvertResult result;
  Document::Impl& impl = doc.impl();
  std::uint64_t nextId = 0;
  std::map<std::string, std::uint64_t> fonts;
  std::vector<FontFile> fontFiles;
  std::vector<std::pair<std::uint64_t, std::string>> images;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::pair<std::uint64_t, std::string>> pageLocs;
  double firstW = 210, firstH = 297;

  for (std::size_t i = 0; i < doc.PageCount(); ++i) {
    PageState& ps = impl.Load(i);
    if (!ps.ok && ps.size.width <= 0) {
      result.error = "page " + std::to_string(i + 1) + ": " + ps.error;
      return result;
    }
    if (ps.size.width > kMaxPageMm || ps.size.height > kMaxPageMm) {
      result.error = "page " + std::to_string(i + 1) + " is larger than an OFD page this host writes (5000 mm)";
      return result;
    }
    if (i == 0) {
      firstW = ps.size.width;
      firstH = ps.size.height;
    }
    const std::uint64_t pageId = ++nextId;
    pugi::xml_document page;
    pugi::xml_node root = Root(page, "ofd:Page");
    root.append_child("ofd:Area").append_child("ofd:PhysicalBox").text() =
        ("0 0 " + Num(ps.size.width) + " " + Num(ps.size.height)).c_str();
    pugi::xml_node layer = root.append_child("ofd:Content").append_child("ofd:Layer");
    layer.append_attribute("ID") = std::to_string(++nextId).c_str();
    Converter cv;
    cv.ctx = impl.ctx;
    cv.crop = ps.crop;
    cv.layer = layer;
    cv.nextId = &nextId;
    cv.fonts = &fonts;
    cv.fontFiles = &fontFiles;
    cv.images = &images;
    cv.stats = &result.stats;
    cv.maxObjects = impl.limits.maxTextObjectsPerPage;
    char message[256] = {0};
    if (!RunPage(impl.ctx, impl.doc, static_cast<int>(i), &cv, message, sizeof message)) {
      result.error = "page " + std::to_string(i + 1) + " cannot be drawn: " + message;
      return result;
    }
    if (cv.full) result.notes += "page " + std::to_string(i + 1) + ": objects past the bound were left out; ";
    const std::string loc = "Pages/Page_" + std::to_string(i) + "/Content.xml";
    files.emplace_back("Doc_0/" + loc, XmlText(page));
    pageLocs.emplace_back(pageId, loc);
    ++result.stats.pages;
  }

  // Resources: fonts by name, images as PNG files.
  pugi::xml_document pub;
  {
    pugi::xml_node res = Root(pub, "ofd:Res");
    res.append_attribute("BaseLoc") = "Res";
    pugi::xml_node list = res.append_child("ofd:Fonts");
    for (const auto& [key, id] : fonts) {
      const std::string name = key.substr(0, key.find('|'));
      pugi::xml_node f = list.append_child("ofd:Font");
      f.append_attribute("ID") = std::to_string(id).c_str();
      f.append_attribute("FontName") = name.c_str();
      f.append_attribute("FamilyName") = name.c_str();
      if (key.find("|b") != std::string::npos) f.append_attribute("Bold") = "true";
      if (key.find("|i") != std::string::npos) f.append_attribute("Italic") = "true";
      if (key.find("|f") != std::string::npos) f.append_attribute("FixedWidth") = "true";
    }
    for (const FontFile& ff : fontFiles) {
      const std::string file = "font_" + std::to_string(ff.id) + "." + ff.extension;
      pugi::xml_node f = list.append_child("ofd:Font");
      f.append_attribute("ID") = std::to_string(ff.id).c_str();
      f.append_attribute("FontName") = ff.name.c_str();
      f.append_attribute("FamilyName") = ff.name.c_str();
      if (ff.bold) f.append_attribute("Bold") = "true";
      if (ff.italic) f.append_attribute("Italic") = "true";
      if (ff.fixed) f.append_attribute("FixedWidth") = "true";
      f.append_child("ofd:FontFile").text() = file.c_str();
      files.emplace_back("Doc_0/Res/" + file, ff.bytes);
    }
  }
  pugi::xml_document docRes;
  {
    pugi::xml_node res = Root(docRes, "ofd:Res");
    res.append_attribute("BaseLoc") = "Res";
    pugi::xml_node list = res.append_child("ofd:MultiMedias");
    for (const auto& [id, bytes] : images) {
      const std::string name = "image_" + std::to_string(id) + ".png";
      pugi::xml_node m = list.append_child("ofd:MultiMedia");
      m.append_attribute("ID") = std::to_string(id).c_str();
      m.append_attribute("Type") = "Image";
      m.append_attribute("Format") = "PNG";
      m.append_child("ofd:MediaFile").text() = name.c_str();
      files.emplace_back("Doc_0/Res/" + name, bytes);
    }
  }
  pugi::xml_document document;
  {
    pugi::xml_node root = Root(document, "ofd:Document");
    pugi::xml_node common = root.append_child("ofd:CommonData");
    common.append_child("ofd:MaxUnitID").text() = std::to_string(nextId).c_str();
    common.append_child("ofd:PageArea").append_child("ofd:PhysicalBox").text() =
        ("0 0 " + Num(firstW) + " " + Num(firstH)).c_str();
    common.append_child("ofd:PublicRes").text() = "PublicRes.xml";
    common.append_child("ofd:DocumentRes").text() = "DocumentRes.xml";
    pugi::xml_node pages = root.append_child("ofd:Pages");
    for (const auto& [id, loc] : pageLocs) {
      pugi::xml_node p = pages.append_child("ofd:Page");
      p.append_attribute("ID") = std::to_string(id).c_str();
      p.append_attribute("BaseLoc") = loc.c_str();
    }
  }
  pugi::xml_document ofdXml;
  {
    pugi::xml_node root = Root(ofdXml, "ofd:OFD");
    root.append_attribute("Version") = "1.1";
    root.append_attribute("DocType") = "OFD";
    pugi::xml_node body = root.append_child("ofd:DocBody");
    pugi::xml_node info = body.append_child("ofd:DocInfo");
    char id[33];
    std::snprintf(id, sizeof id, "%016llx%016llx", static_cast<unsigned long long>(doc.Bytes().size()),
                  static_cast<unsigned long long>(std::hash<std::string>{}(doc.Bytes())));
    info.append_child("ofd:DocID").text() = id;
    pugi::xml_node custom;
    for (const auto& [k, v] : doc.Metadata()) {
      if (k == "Title" || k == "Author" || k == "Subject" || k == "Creator") {
        info.append_child(("ofd:" + k).c_str()).text() = v.c_str();
        continue;
      }
      if (!custom) custom = info.append_child("ofd:CustomDatas");
      pugi::xml_node c = custom.append_child("ofd:CustomData");
      c.append_attribute("Name") = k.c_str();
      c.text() = v.c_str();
    }
    body.append_child("ofd:DocRoot").text() = "Doc_0/Document.xml";
  }
  files.emplace_back("OFD.xml", XmlText(ofdXml));
  files.emplace_back("Doc_0/Document.xml", XmlText(document));
  files.emplace_back("Doc_0/PublicRes.xml", XmlText(pub));
  files.emplace_back("Doc_0/DocumentRes.xml", XmlText(docRes));
  // OFD.xml first, as readers expect to find it.
  std::rotate(files.begin(), files.end() - 4, files.end());

  result.package = Zip(files, result.error);
  if (result.package.empty()) return result;
  const ConvertStats& s = result.stats;
  if (s.clipsIgnored)
    result.notes += std::to_string(s.clipsIgnored) +
                    " clips of text, strokes or soft masks ignored (objects drawn unclipped); ";
  if (s.shadingsLeftOut) result.notes += std::to_string(s.shadingsLeftOut) + " shadings left out; ";
  if (s.glyphsLeftOut)
    result.notes += std::to_string(s.glyphsLeftOut) + " glyphs without Unicode or outline left out; ";
  if (s.imagesLeftOut) result.notes += std::to_string(s.imagesLeftOut) + " images that cannot be decoded left out; ";
  if (s.fontFilesLeftOut)
    result.notes += std::to_string(s.fontFilesLeftOut) +
                    " embedded fonts not carried (no TrueType or OpenType file): referred to by name; ";
  if (!result.notes.empty()) result.notes.resize(result.notes.size() - 2);
  result.ok = true;
  return result;
}

}  // namespace pdf
