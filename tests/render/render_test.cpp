// The renderer on small hand-made pages, pixel by pixel at 1 px per mm, and on the samples.
#include <gtest/gtest.h>

#include <cairo.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "render/fonts.h"
#include "render/render.h"
#include "tests/ofd/ofd_test_util.h"

namespace {

using namespace ofdtest;

// A decoded page together with what the renderer said about it. The pixels are stored row by row
// without padding, so px holds w * h entries, and none if decoding failed.
struct Picture {
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;  // 0xRRGGBB
  std::vector<std::string> warnings;
  bool ok = false;
  // Pixel (20, 20) of a page 210 wide is entry 20 * 210 + 20 = 4220. The top byte is masked off
  // because cairo keeps alpha, or nothing defined, there. There is no bounds check, so the caller
  // must stay within w and h.
  std::uint32_t At(int x, int y) const { return px[static_cast<std::size_t>(y) * w + x] & 0xFFFFFF; }
  // Looks for a part of a message, so the tests do not depend on its full wording.
  bool Warned(const std::string& part) const {
    for (const auto& m : warnings)
      if (m.find(part) != std::string::npos) return true;
    return false;
  }
};

// The read position in a string that the reader does not own; the string must outlive the
// decoding.
struct PngReader {
  const std::string* bytes;
  std::size_t pos = 0;
};

// Cairo's read callback has to deliver exactly the length asked for, so a remainder that is too
// short is an error and nothing is copied.
cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  if (r->pos + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->bytes->data() + r->pos, length);
  r->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

// Gives an empty picture with zero size if the bytes are not a readable PNG. The field ok is left
// false here; Render sets it from the renderer's own result.
Picture Decode(const std::string& png) {
  Picture p;
  PngReader reader{&png};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    p.w = cairo_image_surface_get_width(s);
    p.h = cairo_image_surface_get_height(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    // A row in memory may be longer than 4 * w bytes, so rows are found by the stride and not by
    // the width.
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x) p.px.push_back(reinterpret_cast<const std::uint32_t*>(d + y * stride)[x]);
  }
  // Cairo hands back an error surface instead of null, so this runs on both paths.
  cairo_surface_destroy(s);
  return p;
}

// Renders page `page` of the package at `dpi` (25.4: one pixel per millimetre).
Picture Render(const std::string& package, double dpi = 25.4, std::size_t page = 0,
               const render::RenderLimits& limits = render::RenderLimits()) {
  // Problems with opening or rendering are reported as test failures here, and the caller then
  // gets a picture without pixels. The size of the result in pixels is millimetres * dpi / 25.4,
  // so at the default resolution a probe's coordinates can be read straight from the page
  // description.
  ofd::Error e;
  auto doc = ofd::Document::OpenMemory(package, e);
  EXPECT_TRUE(doc) << e.message;
  Picture p;
  if (!doc) return p;
  render::Renderer r(*doc, limits);
  render::Warnings w;
  std::string png, err;
  p.ok = r.RenderPng(page, dpi, png, w, &err);
  EXPECT_TRUE(p.ok) << err;
  if (p.ok) {
    std::vector<std::string> warnings = w.List();
    // Decode returns a fresh Picture and the assignment replaces the old one whole, so ok has to
    // be set again and the warnings added after it.
    p = Decode(png);
    p.ok = true;
    p.warnings = warnings;
  }
  return p;
}

// BaseLoc makes media file names relative to the Res folder: a MediaFile of a.png is found at
// Doc_0/Res/a.png.
std::string Res(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Res ") + kNs + " BaseLoc=\"Res\">" + body +
         "</ofd:Res>";
}

// A one-page package with a DocumentRes part holding `res`, and files under Doc_0/Res/.
std::string PageWithRes(const std::string& body, const std::string& res,
                        std::vector<std::pair<std::string, std::string>> files = {}, const std::string& before = "") {
  // The part goes into the package under the same name that the document element refers to; if the
  // two differed, the resources would not be found.
  files.push_back({"Doc_0/DocumentRes.xml", Res(res)});
  return OnePage(body, before, files, "<ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes>");
}

// Path coordinates count from the corner of the boundary. With the default path, boundary "10 10
// 50 30" covers x 10 to 60 and y 10 to 40 on the page. Fill and stroke are both spelled out in the
// default attributes; a test that passes its own attributes replaces them as a whole.
std::string Rect(const std::string& boundary, const std::string& inner,
                 const std::string& attrs = "Fill=\"true\" Stroke=\"false\"",
                 const std::string& path = "M 0 0 L 50 0 L 50 30 L 0 30 C") {
  return "<ofd:PathObject ID=\"3\" Boundary=\"" + boundary + "\" " + attrs + ">" + inner + "<ofd:AbbreviatedData>" +
         path + "</ofd:AbbreviatedData></ofd:PathObject>";
}

constexpr std::uint32_t kWhite = 0xFFFFFF, kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00, kBlack = 0;

// Compares the three colour bytes one by one, each within the tolerance, so a large difference in
// one channel is not averaged away by the others. 0xFF7F7F and 0xFF8080 differ by 1 in two
// channels and pass.
bool Near(std::uint32_t a, std::uint32_t b, int tol = 8) {
  for (int s = 0; s < 24; s += 8)
    if (std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255)) > tol) return false;
  return true;
}

// A pixel position, equal to millimetres on the page at the default resolution, and the colour
// expected there.
struct Probe {
  int x, y;
  std::uint32_t colour;
};

// One page and its probes, usually one inside the shape and one just outside, so that a shape too
// large is caught as well as one too small.
struct GeometryCase {
  const char* name;
  std::string package;
  std::vector<Probe> probes;
};

// The probes follow from arithmetic. A 10 mm square under a CTM of scale 2 at boundary corner 10
// reaches 30, so x 25 is red and x 32 is white. Dashes of 10 on and 10 off from x 0 give ink at 5,
// a gap at 15 and ink at 25. The arc case is a circle of radius 20 around (50, 50): y 33 is inside
// it, y 25 is not.
TEST(RenderGeometry, PathsColoursClipsAndTransforms) {
  const std::string red = "<ofd:FillColor Value=\"255 0 0\"/>";
  // Colours are worked out too. Red with alpha 128 over white leaves 255 - 128 = 127, or 0x7F, in
  // green and blue. Darken takes the smaller value per channel, so red over blue gives black where
  // they overlap, while each keeps its own colour elsewhere. A negative boundary "60 40 -50 -30"
  // covers the same area as "10 10 50 30".
  const std::vector<GeometryCase> cases = {
      {"filled path at its boundary",
       OnePage(Rect("10 10 50 30", red)),
       {{20, 20, kRed}, {58, 38, kRed}, {62, 20, kWhite}, {20, 42, kWhite}}},
      {"boundary clips what lies outside it",
       OnePage(Rect("10 10 20 20", red)),
       {{25, 25, kRed}, {35, 25, kWhite}, {25, 35, kWhite}}},
      {"negative boundary size is normalised", OnePage(Rect("60 40 -50 -30", red)), {{20, 20, kRed}, {62, 20, kWhite}}},
      {"CTM scales the object",
       OnePage(Rect("10 10 100 100", red, "Fill=\"true\" Stroke=\"false\" CTM=\"2 0 0 2 0 0\"",
                    "M 0 0 L 10 0 L 10 10 L 0 10 C")),
       {{25, 25, kRed}, {32, 15, kWhite}}},
      {"CTM moves the object",
       OnePage(Rect("0 0 100 100", red, "Fill=\"true\" Stroke=\"false\" CTM=\"1 0 0 1 40 50\"",
                    "M 0 0 L 10 0 L 10 10 L 0 10 C")),
       {{45, 55, kRed}, {35, 55, kWhite}, {5, 5, kWhite}}},
      {"grey colour space",
       PageWithRes(Rect("10 10 50 30", "<ofd:FillColor ColorSpace=\"7\" Value=\"128\"/>"),
                   "<ofd:ColorSpaces><ofd:ColorSpace ID=\"7\" Type=\"GRAY\"/></ofd:ColorSpaces>"),
       {{20, 20, 0x808080}}},
      {"CMYK colour space",
       PageWithRes(Rect("10 10 50 30", "<ofd:FillColor ColorSpace=\"7\" Value=\"0 255 255 0\"/>"),
                   "<ofd:ColorSpaces><ofd:ColorSpace ID=\"7\" Type=\"CMYK\"/></ofd:ColorSpaces>"),
       {{20, 20, kRed}}},
      {"colour alpha over white",
       OnePage(Rect("10 10 50 30", "<ofd:FillColor Value=\"255 0 0\" Alpha=\"128\"/>")),
       {{20, 20, 0xFF7F7F}}},
      {"object alpha",
       OnePage(Rect("10 10 50 30", red, "Fill=\"true\" Stroke=\"false\" Alpha=\"0\"")),
       {{20, 20, kWhite}}},
      {"even-odd rule leaves the inner square open",
       OnePage(Rect("10 10 60 60", red, "Fill=\"true\" Stroke=\"false\" Rule=\"Even-Odd\"",
                    "M 0 0 L 60 0 L 60 60 L 0 60 C M 20 20 L 40 20 L 40 40 L 20 40 C")),
       {{15, 15, kRed}, {40, 40, kWhite}}},
      {"non-zero rule fills it",
       OnePage(Rect("10 10 60 60", red, "Fill=\"true\" Stroke=\"false\"",
                    "M 0 0 L 60 0 L 60 60 L 0 60 C M 20 20 L 40 20 L 40 40 L 20 40 C")),
       {{15, 15, kRed}, {40, 40, kRed}}},
      {"arcs and curves",
       OnePage(Rect("0 0 100 100", red, "Fill=\"true\" Stroke=\"false\"",
                    "M 30 50 A 20 20 0 1 0 70 50 A 20 20 0 1 0 30 50 C")),
       {{50, 50, kRed}, {50, 33, kRed}, {50, 25, kWhite}, {25, 50, kWhite}}},
      {"quadratic and cubic segments",
       OnePage(
           Rect("0 0 100 100", red, "Fill=\"true\" Stroke=\"false\"", "S 10 10 Q 50 10 50 50 B 50 70 30 90 10 90 C")),
       {{20, 30, kRed}, {80, 80, kWhite}}},
      {"clip area",
       OnePage("<ofd:PathObject ID=\"3\" Boundary=\"10 10 60 60\" Fill=\"true\" Stroke=\"false\">" + red +
               "<ofd:Clips><ofd:Clip><ofd:Area><ofd:Path Boundary=\"0 0 60 60\"><ofd:AbbreviatedData>M 0 0 L 20 0 L 20 "
               "20 L 0 20 C"
               "</ofd:AbbreviatedData></ofd:Path></ofd:Area></ofd:Clip></ofd:Clips>"
               "<ofd:AbbreviatedData>M 0 0 L 60 0 L 60 60 L 0 60 C</ofd:AbbreviatedData></ofd:PathObject>"),
       {{15, 15, kRed}, {45, 45, kWhite}}},
      {"stroke with width, default black",
       OnePage(Rect("0 0 100 100", "", "LineWidth=\"4\"", "M 10 50 L 90 50")),
       {{50, 50, kBlack}, {50, 49, kBlack}, {50, 45, kWhite}}},
      {"dash pattern",
       OnePage(Rect("0 0 100 100", "", "LineWidth=\"4\" DashPattern=\"10 10\"", "M 0 50 L 100 50")),
       {{5, 50, kBlack}, {15, 50, kWhite}, {25, 50, kBlack}}},
      {"fill without a fill colour is transparent",
       OnePage(Rect("0 0 100 100", "", "Fill=\"true\" LineWidth=\"2\"", "M 10 10 L 50 10 L 50 50 L 10 50 C")),
       {{30, 30, kWhite}, {10, 30, kBlack}}},
      {"blend mode darken keeps the darker colour",
       OnePage(Rect("10 10 50 30", "<ofd:FillColor Value=\"0 0 255\"/>") +
               "<ofd:PathObject ID=\"4\" Boundary=\"30 10 50 30\" Fill=\"true\" Stroke=\"false\" BlendMode=\"Darken\">"
               "<ofd:FillColor Value=\"255 0 0\"/><ofd:AbbreviatedData>M 0 0 L 50 0 L 50 30 L 0 30 "
               "C</ofd:AbbreviatedData></ofd:PathObject>"),
       {{20, 20, kBlue}, {40, 20, kBlack}, {70, 20, kRed}}},
      {"axial shading filled with its first colour",
       OnePage(
           Rect("10 10 50 30",
                "<ofd:FillColor><ofd:AxialShd StartPoint=\"0 0\" EndPoint=\"50 0\"><ofd:Segment Position=\"0\">"
                "<ofd:Color Value=\"0 255 0\"/></ofd:Segment><ofd:Segment Position=\"1\"><ofd:Color Value=\"0 0 255\"/>"
                "</ofd:Segment></ofd:AxialShd></ofd:FillColor>")),
       {{20, 20, kGreen}}},
      {"stroke colour",
       OnePage(Rect("0 0 100 100", "<ofd:StrokeColor Value=\"0 255 0\"/>", "LineWidth=\"4\"", "M 10 50 L 90 50")),
       {{50, 50, kGreen}}},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.name);
    Picture p = Render(c.package);
    // The size is checked before the probes because At does not check its indexes. A failure here
    // ends the whole test, so the later cases are not run.
    ASSERT_EQ(p.w, 210);
    ASSERT_EQ(p.h, 140);
    for (const Probe& pr : c.probes)
      EXPECT_TRUE(Near(p.At(pr.x, pr.y), pr.colour))
          << "at " << pr.x << "," << pr.y << ": " << std::hex << p.At(pr.x, pr.y);
  }
}

TEST(RenderGeometry, LayerDrawParamAndItsRelative) {
  // The layer's parameter refines another (Relative): the stroke width comes from the parent,
  // the fill colour from the layer's own.
  std::string page = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Page ") + kNs +
                     "><ofd:Content><ofd:Layer ID=\"2\" DrawParam=\"8\">" + Rect("10 10 50 30", "", "Fill=\"true\"") +
                     "</ofd:Layer></ofd:Content></ofd:Page>";
  // The chain is layer to parameter 8 to parameter 9. The path object itself names neither a width
  // nor a colour, so what the probes see has to come through that chain.
  std::string pkg = BuildZip({
      {"OFD.xml", OfdXml()},
      {"Doc_0/Document.xml", DocumentXml("<ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes>",
                                         "<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>")},
      {"Doc_0/Pages/Page_0/Content.xml", page},
      {"Doc_0/DocumentRes.xml", Res("<ofd:DrawParams><ofd:DrawParam ID=\"9\" LineWidth=\"3\"/>"
                                    "<ofd:DrawParam ID=\"8\" Relative=\"9\"><ofd:FillColor Value=\"0 0 "
                                    "255\"/></ofd:DrawParam></ofd:DrawParams>")},
  });
  Picture p = Render(pkg);
  // The middle of the shape, well away from the stroke, shows the fill from parameter 8.
  EXPECT_TRUE(Near(p.At(30, 25), kBlue));
  // A 3 mm stroke centred on the left edge at x 10 reaches x 11.5, so pixel 10, from 10 to 11,
  // lies wholly inside it. With a much thinner line the pixel would be partly blue.
  EXPECT_TRUE(Near(p.At(10, 25), kBlack)) << std::hex << p.At(10, 25);  // the 3 mm stroke, default black
}

TEST(RenderGeometry, EmptyColourElementKeepsTheLayerColour) {
  // Issuers write an empty <StrokeColor/> on lines of a layer whose draw parameter holds their
  // colour: the line is drawn in the layer's red, not in the default black. A colour with a
  // value still wins over the layer's.
  std::string page = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Page ") + kNs +
                     "><ofd:Content><ofd:Layer ID=\"2\" DrawParam=\"8\">" +
                     Rect("10 10 50 30", "<ofd:FillColor/><ofd:StrokeColor/>", "Fill=\"true\" LineWidth=\"3\"") +
                     Rect("10 60 50 30", "<ofd:StrokeColor Value=\"0 0 255\"/>", "LineWidth=\"3\"") +
                     "</ofd:Layer></ofd:Content></ofd:Page>";
  std::string pkg = BuildZip({
      {"OFD.xml", OfdXml()},
      {"Doc_0/Document.xml", DocumentXml("<ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes>",
                                         "<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>")},
      {"Doc_0/Pages/Page_0/Content.xml", page},
      {"Doc_0/DocumentRes.xml", Res("<ofd:DrawParams><ofd:DrawParam ID=\"8\"><ofd:FillColor Value=\"0 255 0\"/>"
                                    "<ofd:StrokeColor Value=\"255 0 0\"/></ofd:DrawParam></ofd:DrawParams>")},
  });
  // Two shapes share the layer: the one at y 10 has empty colour elements and takes both colours
  // from the layer, and the one at y 60 names its own stroke colour.
  Picture p = Render(pkg);
  EXPECT_TRUE(Near(p.At(10, 25), kRed)) << std::hex << p.At(10, 25);
  EXPECT_TRUE(Near(p.At(30, 25), kGreen)) << std::hex << p.At(30, 25);
  EXPECT_TRUE(Near(p.At(10, 75), kBlue)) << std::hex << p.At(10, 75);
  EXPECT_TRUE(Near(p.At(30, 75), kWhite)) << std::hex << p.At(30, 75);  // no Fill: not filled
}

// The expected order from bottom to top is background template, body layer, then the foreground
// template and foreground layer. The file lists the foreground parts first, so drawing in file
// order would hide them under the body. The two foreground shapes do not overlap, so their order
// between themselves is not tested.
TEST(RenderOrder, TemplatesAndLayersByZOrder) {
  // Wraps a body as a template page with a single layer; the template's place in the stacking
  // comes from the page that uses it.
  auto tpl = [](const std::string& body) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Page ") + kNs +
           "><ofd:Content><ofd:Layer ID=\"5\">" + body + "</ofd:Layer></ofd:Content></ofd:Page>";
  };
  // Covers almost the whole page of 210 x 140, so the background shows wherever nothing else is
  // drawn.
  const std::string full = "M 0 0 L 200 0 L 200 130 L 0 130 C";
  // Page: a Foreground-type layer first in the file, then the Body layer; a background
  // template covering the page, a foreground template with a small square.
  std::string page =
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Page ") + kNs +
      "><ofd:Template TemplateID=\"20\" ZOrder=\"Foreground\"/><ofd:Template TemplateID=\"10\"/><ofd:Content>"
      "<ofd:Layer ID=\"3\" Type=\"Foreground\">" +
      Rect("0 0 210 140", "<ofd:FillColor Value=\"0 0 0\"/>", "Fill=\"true\" Stroke=\"false\"",
           "M 100 100 L 110 100 L 110 110 L 100 110 C") +
      "</ofd:Layer><ofd:Layer ID=\"4\">" +
      Rect("0 0 210 140", "<ofd:FillColor Value=\"0 0 255\"/>", "Fill=\"true\" Stroke=\"false\"",
           "M 0 0 L 120 0 L 120 120 L 0 120 C") +
      "</ofd:Layer></ofd:Content></ofd:Page>";
  std::string pkg = BuildZip({
      {"OFD.xml", OfdXml()},
      {"Doc_0/Document.xml",
       DocumentXml(
           "<ofd:TemplatePage ID=\"10\" BaseLoc=\"Tpls/T0.xml\"/><ofd:TemplatePage ID=\"20\" BaseLoc=\"Tpls/T1.xml\"/>",
           "<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>")},
      {"Doc_0/Tpls/T0.xml",
       tpl(Rect("0 0 210 140", "<ofd:FillColor Value=\"255 0 0\"/>", "Fill=\"true\" Stroke=\"false\"", full))},
      {"Doc_0/Tpls/T1.xml", tpl(Rect("0 0 210 140", "<ofd:FillColor Value=\"0 255 0\"/>",
                                     "Fill=\"true\" Stroke=\"false\"", "M 10 10 L 20 10 L 20 20 L 10 20 C"))},
      {"Doc_0/Pages/Page_0/Content.xml", page},
  });
  Picture p = Render(pkg);
  // This point is beyond the body square, which ends at 120, but inside the background, which ends
  // at x 200 and y 130. Template 10 has no ZOrder attribute and must still go to the background.
  EXPECT_TRUE(Near(p.At(150, 125), kRed));    // background template alone
  EXPECT_TRUE(Near(p.At(50, 50), kBlue));     // body layer over the background
  // The small template square covers 10 to 20 in both directions, inside the body's square.
  EXPECT_TRUE(Near(p.At(15, 15), kGreen));    // foreground template over the body
  EXPECT_TRUE(Near(p.At(105, 105), kBlack));  // foreground layer over the body, though written first
}

// Columns (x) of a band of rows that hold ink.
std::vector<bool> InkColumns(const Picture& p, int y0, int y1) {
  // Rows run from y0 up to but not including y1. Looking at the blue byte is enough for black text
  // on white; the limit of 160 lets partly covered edge pixels count as ink.
  std::vector<bool> ink(p.w, false);
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < p.w; ++x)
      if ((p.At(x, y) & 0xFF) < 160) ink[x] = true;
  return ink;
}

// Declares the font under ID 1, the ID that the text objects refer to. Pages built without it get
// the "font 1 is missing" warning.
std::string FontRes() { return "<ofd:Fonts><ofd:Font ID=\"1\" FontName=\"宋体\" FamilyName=\"宋体\"/></ofd:Fonts>"; }

TEST(RenderText, GlyphsAtDeltaXAndDeltaY) {
  // Two 10 mm glyphs 30 mm apart ("g 1 30" form), baseline at y 30.
  Picture p =
      Render(PageWithRes(TextObj(3, "10 20 100 20", 10, "X=\"0\" Y=\"10\" DeltaX=\"g 1 30\"", "中中"), FontRes()));
  // The boundary's top of 20 plus Y 10 puts the baseline at 30, so rows 20 to 31 hold a 10 mm
  // glyph and a little of what hangs below it.
  std::vector<bool> ink = InkColumns(p, 20, 32);
  auto any = [&](int a, int b) {
    for (int x = a; x < b; ++x)
      if (ink[x]) return true;
    return false;
  };
  // The first glyph starts at x 10 and the second 30 further, at x 40. The gap is probed from 22
  // to 37, which leaves 2 pixels on either side for glyph edges.
  EXPECT_TRUE(any(10, 20));
  EXPECT_FALSE(any(22, 38));
  EXPECT_TRUE(any(40, 50));
  EXPECT_TRUE(p.warnings.empty()) << p.warnings[0];

  // DeltaY only: a vertical run stays in its column.
  Picture v =
      Render(PageWithRes(TextObj(3, "10 10 20 100", 10, "X=\"0\" Y=\"10\" DeltaY=\"30\"", "中中中"), FontRes()));
  // The run starts at x 10 with 10 mm glyphs, so ink from x 25 on would mean that the glyphs also
  // advanced sideways.
  std::vector<bool> right = InkColumns(v, 10, 100);
  for (int x = 25; x < 200; ++x) EXPECT_FALSE(right[x]) << x;
  // The first baseline is at 10 + 10 = 20 and the third at 20 + 2 * 30 = 80, so the third glyph
  // has to leave ink in rows 70 to 81.
  int rows = 0;
  for (int y = 70; y < 82; ++y)
    for (int x = 10; x < 22; ++x) rows += (v.At(x, y) & 0xFF) < 160;
  EXPECT_GT(rows, 0);  // the third glyph, 60 mm below the first
}

// The package has no font resource, so the text object's font ID leads nowhere. The text must
// still be drawn, and the substitution must be reported.
TEST(RenderText, MissingFontFallsBackAndSays) {
  Picture p = Render(OnePage(TextObj(3, "10 20 100 20", 10, "X=\"0\" Y=\"10\"", "发票")));
  std::vector<bool> ink = InkColumns(p, 20, 32);
  int n = 0;
  for (bool b : ink) n += b;
  // Counts inked columns, not pixels; a stray dot or a single thin vertical line does not reach
  // the limit.
  EXPECT_GT(n, 5);  // drawn with an installed CJK face
  EXPECT_TRUE(p.Warned("font 1 is missing"));
}

// Despite the name the picture has two colours: the given one on the left and blue on the right,
// so that a test can tell the sides apart. For a width of 4 the split is 2 and 2; an odd width of
// 5 gives 2 and 3.
std::string SolidPng(double r, double g, double b, int w = 4, int h = 4) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_rectangle(cr, w / 2, 0, w - w / 2, h);  // right half blue
  cairo_fill(cr);
  cairo_destroy(cr);
  std::string out;
  // Cairo delivers the PNG in pieces, and the callback appends each to the string passed as
  // closure.
  cairo_surface_write_to_png_stream(
      s,
      [](void* c, const unsigned char* d, unsigned int n) {
        static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  cairo_surface_destroy(s);
  return out;
}

// A 2 x 1 24-bit BMP: a red pixel then a green one.
std::string Bmp() {
  std::string b = "BM";
  // Writes the low byte first by shifting, so the result does not depend on the byte order of the
  // machine.
  auto le32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 255);
  };
  auto le16 = [&](std::uint16_t v) { b += static_cast<char>(v & 255), b += static_cast<char>(v >> 8); };
  // The file header: a total size of 14 + 40 + 8 = 62 bytes, and the pixels starting at 14 + 40 =
  // 54. Two pixels of 3 bytes take 6, and a BMP row is padded to a multiple of 4, which makes 8.
  le32(14 + 40 + 8), le32(0), le32(54);
  le32(40), le32(2), le32(1), le16(1), le16(24), le32(0), le32(8), le32(2835), le32(2835), le32(0), le32(0);
  // The length is given because the data starts with a zero byte; without it the string would end
  // there and be empty.
  b += std::string("\x00\x00\xFF\x00\xFF\x00\x00\x00", 8);  // BGR red, BGR green, padding
  return b;
}

// A 4 x 4 mask: left half black (hidden), right half white (shown).
std::string Mask() {
  // This format has no alpha channel, so what the mask hides can only come from its brightness.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_rectangle(cr, 0, 0, 2, 4);
  cairo_fill(cr);
  cairo_destroy(cr);
  std::string out;
  cairo_surface_write_to_png_stream(
      s,
      [](void* c, const unsigned char* d, unsigned int n) {
        static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  cairo_surface_destroy(s);
  return out;
}

// One page holds good, broken, missing and masked images, with an ordinary red shape written last.
// That shape shows that a bad image does not end the drawing of the page.
TEST(RenderImages, FormatsPlacementAndBrokenFiles) {
  // Images 30 and 31 are good, 32 is a PNG cut short and 33 is the mask. ID 99, used below, is
  // deliberately not defined.
  const std::string res =
      "<ofd:MultiMedias><ofd:MultiMedia ID=\"30\" Type=\"Image\" "
      "Format=\"PNG\"><ofd:MediaFile>a.png</ofd:MediaFile></ofd:MultiMedia>"
      "<ofd:MultiMedia ID=\"31\" Type=\"Image\" Format=\"BMP\"><ofd:MediaFile>b.bmp</ofd:MediaFile></ofd:MultiMedia>"
      "<ofd:MultiMedia ID=\"32\" Type=\"Image\" "
      "Format=\"PNG\"><ofd:MediaFile>broken.png</ofd:MediaFile></ofd:MultiMedia>"
      "<ofd:MultiMedia ID=\"33\" Type=\"Image\" Format=\"PNG\"><ofd:MediaFile>mask.png</ofd:MediaFile></ofd:MultiMedia>"
      "</ofd:MultiMedias>";
  // An image fills the unit square of its own space, so the CTM "40 0 0 20 0 0" stretches it to
  // the 40 x 20 mm of its boundary.
  const std::string body =
      "<ofd:ImageObject ID=\"40\" Boundary=\"10 10 40 20\" CTM=\"40 0 0 20 0 0\" ResourceID=\"30\"/>"
      "<ofd:ImageObject ID=\"41\" Boundary=\"100 10 40 20\" CTM=\"40 0 0 20 0 0\" ResourceID=\"31\"/>"
      "<ofd:ImageObject ID=\"42\" Boundary=\"10 60 40 20\" CTM=\"40 0 0 20 0 0\" ResourceID=\"32\"/>"
      "<ofd:ImageObject ID=\"43\" Boundary=\"60 60 40 20\" CTM=\"40 0 0 20 0 0\" ResourceID=\"99\"/>"
      "<ofd:ImageObject ID=\"44\" Boundary=\"60 10 40 20\" CTM=\"40 0 0 20 0 0\" ResourceID=\"30\" ImageMask=\"33\"/>" +
      Rect("150 100 50 30", "<ofd:FillColor Value=\"255 0 0\"/>");
  // The first 60 bytes of the broken file still hold the PNG signature and the header chunk, which
  // take 33, so the file looks like a PNG until its data runs out.
  Picture p = Render(PageWithRes(body, res,
                                 {{"Doc_0/Res/a.png", SolidPng(1, 0, 0)},
                                  {"Doc_0/Res/b.bmp", Bmp()},
                                  {"Doc_0/Res/broken.png", SolidPng(1, 0, 0).substr(0, 60)},
                                  {"Doc_0/Res/mask.png", Mask()}}));
  // Scaled up, image 30 is red from x 10 to 30 and blue from 30 to 50. The probes lie near the
  // outer ends, and the tolerance is wider than usual, because smoothing blends the colours around
  // the middle.
  EXPECT_TRUE(Near(p.At(15, 20), kRed, 30));
  EXPECT_TRUE(Near(p.At(45, 20), kBlue, 30));
  // The two BMP pixels become 20 mm each. Red on the left also proves that the blue, green, red
  // byte order was read correctly.
  EXPECT_TRUE(Near(p.At(105, 20), kRed, 30));
  EXPECT_TRUE(Near(p.At(135, 20), kGreen, 30));
  EXPECT_TRUE(Near(p.At(30, 70), kWhite));  // broken: skipped
  EXPECT_TRUE(Near(p.At(160, 110), kRed));  // drawing went on after it
  EXPECT_TRUE(p.Warned("image 32 cannot be drawn"));
  EXPECT_TRUE(Near(p.At(65, 20), kWhite))
      << std::hex << p.At(65, 20);  // masked out: the left half of the mask is black
  // The unmasked right half of image 44 shows the blue of image 30, so the mask hides one half and
  // leaves the other as it was.
  EXPECT_TRUE(Near(p.At(95, 20), kBlue, 30));
  EXPECT_TRUE(p.Warned("image 99 is missing"));
}

// Damaged or extreme input must still give a page and a warning that names the trouble. The cases
// cover numbers that are not finite or far too large, unknown path operators, deep nesting and
// missing references.
TEST(RenderHostile, DrawnAsFarAsPossibleWithWarnings) {
  // The red shape sits inside 3000 nested blocks. A renderer that followed the nesting without a
  // limit could run out of stack.
  std::string deep;
  for (int i = 0; i < 3000; ++i) deep += "<ofd:PageBlock>";
  deep += Rect("10 10 50 30", "<ofd:FillColor Value=\"255 0 0\"/>");
  for (int i = 0; i < 3000; ++i) deep += "</ofd:PageBlock>";
  struct Case {
    const char* name;
    std::string body;
    const char* warning;
  };
  // The repeat case asks for 100000000 advances for a text of two characters. The warning it looks
  // for is the missing font; the point is that rendering still finishes with a page.
  const std::vector<Case> cases = {
      {"NaN boundary", Rect("nan 10 50 30", ""), "no usable Boundary"},
      {"singular CTM", Rect("10 10 50 30", "", "CTM=\"0 0 0 0 0 0\""), "unusable CTM"},
      {"huge CTM entry", Rect("10 10 50 30", "", "CTM=\"1e300 0 0 1 0 0\""), "unusable CTM"},
      {"broken path data", Rect("10 10 50 30", "", "Stroke=\"true\"", "M 0 0 L nan 5 L 3"), "path data"},
      {"unknown path operator", Rect("10 10 50 30", "", "Stroke=\"true\"", "M 0 0 Z 3 4"), "path data"},
      {"blocks nested 3000 deep", deep, "nested deeper"},
      {"huge repeat in DeltaX", TextObj(3, "10 20 100 20", 10, "X=\"0\" Y=\"10\" DeltaX=\"g 100000000 1\"", "12"),
       "font 1 is missing"},
      {"zero text size", TextObj(3, "10 20 100 20", 0, "X=\"0\" Y=\"10\"", "12"), "no usable Size"},
      {"missing composite unit", "<ofd:CompositeObject ID=\"5\" Boundary=\"0 0 10 10\" ResourceID=\"77\"/>",
       "composite unit 77"},
      {"unreadable colour", Rect("10 10 50 30", "<ofd:FillColor Value=\"red\"/>"), "colour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Render already reports a failure of its own, so a case that gives no picture shows up there
    // with the renderer's message.
    Picture p = Render(OnePage(c.body));
    EXPECT_TRUE(p.ok);
    EXPECT_TRUE(p.Warned(c.warning)) << (p.warnings.empty() ? std::string("no warning") : p.warnings[0]);
  }
}

// 4000 mm at 300 dpi would be about 47244 pixels a side, over two thousand million in all. The
// limit set below is 4194304, which is 2048 x 2048 for a square page.
TEST(RenderHostile, HugePageIsDrawnSmallerAndSaysSo) {
  std::string pkg = OnePage(Rect("10 10 50 30", "<ofd:FillColor Value=\"255 0 0\"/>"),
                            "<ofd:Area><ofd:PhysicalBox>0 0 4000 4000</ofd:PhysicalBox></ofd:Area>");
  render::RenderLimits limits;
  limits.maxPagePixels = 4u << 20;
  Picture p = Render(pkg, 300, 0, limits);
  ASSERT_TRUE(p.ok);
  EXPECT_LE(static_cast<std::size_t>(p.w) * p.h, limits.maxPagePixels);
  // The lower bound makes sure that the page is not shrunk much further than the limit asks for.
  EXPECT_GT(static_cast<std::size_t>(p.w) * p.h, limits.maxPagePixels / 2);
  // Turns the point 20 mm, 20 mm into pixels of the reduced page. For a width of 2048 that is 2048
  // * 20 / 4000 = 10, about 19.5 mm from the edge and so inside the shape, which begins at 10 mm.
  EXPECT_TRUE(Near(p.At(p.w * 20 / 4000, p.h * 20 / 4000), kRed));  // the same picture, smaller
  EXPECT_TRUE(p.Warned("too large"));
}

// Unit 50 contains an object that draws unit 50 again. The test passes only if the renderer
// notices the cycle, stops and says so.
TEST(RenderHostile, SelfDrawingCompositeStops) {
  std::string res =
      "<ofd:CompositeGraphicUnits><ofd:CompositeGraphicUnit ID=\"50\" Width=\"10\" Height=\"10\"><ofd:Content>"
      "<ofd:CompositeObject ID=\"51\" Boundary=\"0 0 10 10\" ResourceID=\"50\"/>"
      "</ofd:Content></ofd:CompositeGraphicUnit></ofd:CompositeGraphicUnits>";
  Picture p = Render(PageWithRes("<ofd:CompositeObject ID=\"5\" Boundary=\"0 0 10 10\" ResourceID=\"50\"/>", res));
  EXPECT_TRUE(p.Warned("draws itself"));
}

TEST(RenderPdf, PagesAtTheirSizesAndTitle) {
  ofd::Error e;
  auto doc = ofd::Document::Open(Sample("standard-goodslist-5p.ofd"), e);
  ASSERT_TRUE(doc) << e.message;
  render::Renderer r(*doc);
  render::Warnings w;
  std::string pdf, err;
  // Page indexes count from 0, so this takes the first and the fifth page of a five-page document,
  // which differ in height.
  ASSERT_TRUE(r.RenderPdf({0, 4}, pdf, w, &err, "fallback")) << err;
  EXPECT_EQ(pdf.compare(0, 5, "%PDF-"), 0);
  // Two pages: the invoice (210 x 140 mm) and a goods list page (210 x 297 mm), in points.
  EXPECT_NE(pdf.find("/MediaBox [ 0 0 595.275591 396.850394 ]"), std::string::npos);
  // Points are millimetres / 25.4 * 72: 210 gives 595.2756 and 297 gives 841.8898. The search is
  // for exact text, so a change in the writer's spacing or number of decimals also fails it.
  EXPECT_NE(pdf.find("/MediaBox [ 0 0 595.275591 841.889764 ]"), std::string::npos);
  EXPECT_NE(pdf.find("/Count 2"), std::string::npos);
  EXPECT_NE(pdf.find("/FontFile"), std::string::npos);  // fonts embedded
  // The last valid index is 4, so a request for page 5 has to be refused and not left out
  // silently.
  EXPECT_FALSE(r.RenderPdf({5}, pdf, w, &err));
}

// A broad check that does not look at the content: the pages of the listed samples must render and
// carry some ink. The low resolution keeps many pages quick to draw.
TEST(RenderSamples, EveryPageOfEverySample) {
  for (const char* name : {"digital-ordinary-1p.ofd", "digital-passenger-2p.ofd", "digital-special-1p-b.ofd",
                           "digital-special-1p.ofd", "not-invoice-attachment.ofd", "not-invoice-bank-receipt-b.ofd",
                           "not-invoice-bank-receipt.ofd", "not-invoice-certificate.ofd", "railway-ticket.ofd",
                           "standard-1p-address-two-lines.ofd", "standard-1p-discount.ofd", "standard-1p.ofd",
                           "standard-goodslist-5p.ofd", "standard-text-only.ofd", "toll-1p.ofd"}) {
    SCOPED_TRACE(name);
    ofd::Error e;
    auto doc = ofd::Document::Open(Sample(name), e);
    ASSERT_TRUE(doc) << e.message;
    render::Renderer r(*doc);
    render::Warnings w;
    for (std::size_t i = 0; i < doc->PageCount(); ++i) {
      std::string png, err;
      ASSERT_TRUE(r.RenderPng(i, 30, png, w, &err)) << err;
      Picture p = Decode(png);
      int ink = 0;
      for (std::uint32_t v : p.px) ink += (v & 0xFF) < 128;
      // A page of 210 x 140 mm at 30 dpi is about 248 x 165 pixels, so more than 40 dark ones are
      // needed. A picture that failed to decode fails here as well, since 0 is not greater than 0.
      EXPECT_GT(ink, p.w * p.h / 1000) << "page " << i + 1 << " is nearly blank";
    }
    std::string pdf, err;
    EXPECT_TRUE(r.RenderPdf({}, pdf, w, &err)) << err;
  }
}

TEST(RenderSamples, SealAndQrCodeInPlace) {
  // standard-1p: the seal (an OFD seal face from the signature) stamps the title, red; the QR
  // code (a JBIG2 image) sits at the top left.
  ofd::Error e;
  auto doc = ofd::Document::Open(Sample("standard-1p.ofd"), e);
  ASSERT_TRUE(doc);
  // The expected place of the seal is taken from the signature's own annotations, so the check
  // compares the drawing with the document and not with fixed coordinates.
  std::vector<ofd::Rect> stamps;
  for (const ofd::Signature& s : doc->Signatures())
    for (const ofd::StampAnnot& a : s.StampAnnots) stamps.push_back(a.Boundary);
  ASSERT_EQ(stamps.size(), 1u);
  render::Renderer r(*doc);
  render::Warnings w;
  std::string png, err;
  ASSERT_TRUE(r.RenderPng(0, 25.4, png, w, &err));
  Picture p = Decode(png);
  // Counts the pixels in a box for which the predicate holds. Box edges in millimetres serve as
  // pixel indexes because the page is rendered at 25.4 dpi; fractions are cut off and the right
  // and bottom edges are left out. The box must lie on the page, since At does not check.
  auto count = [&](const ofd::Rect& box, auto pred) {
    int n = 0;
    for (int y = static_cast<int>(box.t); y < static_cast<int>(box.b); ++y)
      for (int x = static_cast<int>(box.l); x < static_cast<int>(box.r); ++x) n += pred(p.At(x, y));
    return n;
  };
  // Asks for strong red with weak green and blue, which leaves out white, black and pale pink edge
  // pixels.
  auto red = [](std::uint32_t v) { return ((v >> 16) & 255) > 180 && ((v >> 8) & 255) < 90 && (v & 255) < 90; };
  const ofd::Rect s = stamps[0];
  EXPECT_GT(count(s, red), 50);
  // A strip of 20 mm that ends 10 mm to the left of the seal must hold no red at all, so a seal
  // drawn too far to the left is caught.
  EXPECT_EQ(count(ofd::Rect{s.l - 30, s.t, s.l - 10, s.b}, red), 0);
  // The red channel is not looked at, so pure red counts as dark too. The boxes used with it are
  // chosen by place.
  auto dark = [](std::uint32_t v) { return (v & 0xFF) < 128 && ((v >> 8) & 0xFF) < 128; };
  // The box is 24 x 22 pixels, 528 in all, so the limit of 60 asks for clearly more than a few
  // specks but not for an exact pattern.
  EXPECT_GT(count(ofd::Rect{6, 2, 30, 24}, dark), 60);
  EXPECT_EQ(count(ofd::Rect{40, 60, 100, 90}, dark), 0);  // the empty goods area
  EXPECT_TRUE(w.Empty()) << w.List()[0];
}

// Kept font matches: read back while nothing that decided them changed, ignored once a stamped
// file changes, appears or goes, or the file is not one this writer wrote.
TEST(RenderFonts, KeptMatchesHoldOnlyWhileTheirStampsDo) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("font_matches_" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process ID may have left, since a fatal failure below
  // returns before the final clean-up.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string conf = (dir / "fonts.conf").string(), absent = (dir / "user.conf").string();
  const std::string font = (dir / "face.ttf").string(), file = (dir / "cache" / "matches").string();
  auto write = [](const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; };
  // Puts all the files back to the same starting state before a case, because the cases change,
  // add or delete them. It also writes the match file anew, which undoes the cases that damage it.
  auto save = [&] {
    write(conf, "<fontconfig/>");
    write(font, "font bytes");
    // The case before may have created this file. It has to be missing when Save runs, because its
    // absence is what gets recorded.
    fs::remove(absent);
    render::FontMatchFile m(file);
    m.Put("Noto Serif CJK SC|AR PL UMing CN", font, 2);
    m.Put("bad\tkey", font, 0);  // not stored: it would break the line
    m.Put("no file", "", 0);
    // The cache folder has not been created by the test, so Save must make it. The assertion
    // returns from the lambda only, which is why the loop checks for a fatal failure afterwards.
    ASSERT_TRUE(m.Save({conf, absent, dir.string()}));
  };
  // The change is applied between saving and loading; holds says whether the kept matches may
  // still be used after it.
  struct Case {
    const char* name;
    std::function<void()> change;
    bool holds;
  } cases[] = {
      {"nothing changed", [] {}, true},
      {"a configuration file grew", [&] { write(conf, "<fontconfig><dir>/x</dir></fontconfig>"); }, false},
      {"a file that was absent appears", [&] { write(absent, "<fontconfig/>"); }, false},
      {"the font file is gone", [&] { fs::remove(font); }, false},
      {"a line is not the writer's", [&] { std::ofstream(file, std::ios::app) << "match\tx\n"; }, false},
      {"another writer's file", [&] { write(file, "something else\n"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save();
    if (HasFatalFailure()) return;
    c.change();
    // A new object on the same path, so that what it finds has to come from the file and not from
    // the memory of the one that saved it.
    render::FontMatchFile m(file);
    EXPECT_EQ(m.Load(), c.holds);
    std::string path;
    int index = -1;
    // After a refused load even a match that stands intact in the file must not be found. In the
    // case with the appended line the good entries come before the bad one, and the file is still
    // rejected as a whole.
    EXPECT_EQ(m.Find("Noto Serif CJK SC|AR PL UMing CN", path, index), c.holds);
    if (c.holds) {
      EXPECT_EQ(path, font);
      EXPECT_EQ(index, 2);
      // The entries with a tab in the key or without a path were dropped when saving, and the good
      // entry beside them was kept.
      EXPECT_FALSE(m.Find("bad\tkey", path, index));
      EXPECT_FALSE(m.Find("no file", path, index));
    }
  }
  fs::remove_all(dir);
}

}  // namespace
