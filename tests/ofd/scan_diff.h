// Differential check of the page content scanner against its reference: for the bytes of one
// page or template part, what ScanPage reads against what ReadParsedPage reads from the part
// parsed by pugixml (with Package's options), value by value and as the glyphs, runs and items
// TextCollector makes of each. Used by the tests and by the fuzz target (no gtest here).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "ofd/package.h"
#include "ofd/page_scan.h"
#include "ofd/text.h"

namespace ofdtest {

inline bool Same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

inline bool SameRect(const ofd::Rect& a, const ofd::Rect& b) {
  return Same(a.l, b.l) && Same(a.t, b.t) && Same(a.r, b.r) && Same(a.b, b.b);
}

// "" when the two pages hold the same glyphs, runs and items, bit for bit; else the first
// difference.
inline std::string ComparePageText(const ofd::PageText& a, const ofd::PageText& b) {
  std::ostringstream why;
  if (a.truncated != b.truncated) return "truncated differs";
  if (a.glyphs.size() != b.glyphs.size()) {
    why << "glyph count " << a.glyphs.size() << " vs " << b.glyphs.size();
    return why.str();
  }
  if (a.runs.size() != b.runs.size()) return "run count differs";
  if (a.items.size() != b.items.size()) {
    why << "item count " << a.items.size() << " vs " << b.items.size();
    return why.str();
  }
  for (std::size_t i = 0; i < a.glyphs.size(); ++i) {
    const ofd::Glyph &x = a.glyphs[i], &y = b.glyphs[i];
    if (x.ch != y.ch || !Same(x.x, y.x) || !Same(x.y, y.y) || !SameRect(x.box, y.box) || x.run != y.run) {
      why << "glyph " << i << " differs";
      return why.str();
    }
  }
  for (std::size_t i = 0; i < a.runs.size(); ++i) {
    const ofd::TextRun &x = a.runs[i], &y = b.runs[i];
    if (x.item != y.item || x.firstGlyph != y.firstGlyph || x.glyphCount != y.glyphCount || x.textCode != y.textCode ||
        !SameRect(x.rect, y.rect) || !Same(x.fontSize, y.fontSize)) {
      why << "run " << i << " differs";
      return why.str();
    }
  }
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    const ofd::TextItem &x = a.items[i], &y = b.items[i];
    const ofd::Matrix &m = x.CTM, &n = y.CTM;
    if (x.ID != y.ID || !SameRect(x.Boundary, y.Boundary) || !Same(m.a, n.a) || !Same(m.b, n.b) || !Same(m.c, n.c) ||
        !Same(m.d, n.d) || !Same(m.e, n.e) || !Same(m.f, n.f) || !Same(x.Size, y.Size) ||
        !Same(x.fontSize, y.fontSize) || x.Font != y.Font || x.firstRun != y.firstRun || x.runCount != y.runCount ||
        x.firstGlyph != y.firstGlyph || x.glyphCount != y.glyphCount || !SameRect(x.rect, y.rect) ||
        x.source != y.source || x.templateId != y.templateId || x.layerId != y.layerId) {
      why << "item " << i << " differs";
      return why.str();
    }
  }
  return "";
}

struct PartDiff {
  bool scanned = false;  // the scanner took the part
  bool parsed = false;   // pugixml parsed it and found a root
  std::string mismatch;  // "" when the scanner fell back or read what the parser reads
};

// "" when the two reads hold the same values; else the first difference. A value absent in
// one and present in the other differs, except the PhysicalBox text and the Template values,
// which every reader takes as "" when absent.
inline std::string CompareContent(const ofd::ScannedPage& a, const ofd::ScannedPage& b) {
  auto text = [](ofd::ScanValue v) { return v.data() ? v : std::string_view(); };
  auto same = [](ofd::ScanValue x, ofd::ScanValue y) {
    return (x.data() == nullptr) == (y.data() == nullptr) && x == y;
  };
  if (text(a.physicalBox) != text(b.physicalBox)) return "PhysicalBox differs";
  if (a.templates.size() != b.templates.size()) return "template count differs";
  for (std::size_t i = 0; i < a.templates.size(); ++i)
    if (text(a.templates[i].TemplateID) != text(b.templates[i].TemplateID) ||
        text(a.templates[i].ZOrder) != text(b.templates[i].ZOrder))
      return "template " + std::to_string(i) + " differs";
  if (a.objects.size() != b.objects.size()) return "object count differs";
  for (std::size_t i = 0; i < a.objects.size(); ++i) {
    const ofd::ScannedObject &x = a.objects[i], &y = b.objects[i];
    if (x.tooDeep != y.tooDeep || x.layerId != y.layerId || !same(x.Boundary, y.Boundary) || !same(x.CTM, y.CTM) ||
        !same(x.Size, y.Size) || !same(x.ID, y.ID) || !same(x.Font, y.Font) || x.codeCount != y.codeCount)
      return "object " + std::to_string(i) + " differs";
    for (std::uint32_t k = 0; k < x.codeCount; ++k) {
      const ofd::ScannedTextCode &c = a.codes[x.firstCode + k], &d = b.codes[y.firstCode + k];
      if (!same(c.X, d.X) || !same(c.Y, d.Y) || !same(c.DeltaX, d.DeltaX) || !same(c.DeltaY, d.DeltaY) ||
          !same(c.text, d.text))
        return "object " + std::to_string(i) + " TextCode " + std::to_string(k) + " differs";
    }
  }
  return "";
}

inline PartDiff DiffPart(std::string_view xml, const ofd::Limits& limits = ofd::DefaultLimits()) {
  PartDiff d;
  ofd::ScannedPage scan;
  d.scanned = ofd::ScanPage(xml, limits.maxBlockDepth, scan);

  std::unique_ptr<char[]> copy(new char[xml.size() + 1]);
  std::memcpy(copy.get(), xml.data(), xml.size());
  pugi::xml_document doc;
  unsigned opts = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_ws_pcdata_single;
  pugi::xml_parse_result r = doc.load_buffer_inplace(copy.get(), xml.size(), opts);
  d.parsed = r && doc.document_element();
  if (!d.scanned) return d;
  if (!d.parsed) {
    d.mismatch = std::string("scanned, but the parser rejects it: ") + r.description();
    return d;
  }
  ofd::ScannedPage parsed;
  ofd::ReadParsedPage(doc.document_element(), limits.maxBlockDepth, parsed);
  std::string why = CompareContent(scan, parsed);
  if (!why.empty()) {
    d.mismatch = why;
    return d;
  }
  for (ofd::TextSource source : {ofd::TextSource::kContent, ofd::TextSource::kForegroundTemplate}) {
    ofd::PageText viaDom, viaScan;
    ofd::TextCollector(viaDom, limits).Add(parsed, source, 7);
    ofd::TextCollector(viaScan, limits).Add(scan, source, 7);
    why = ComparePageText(viaDom, viaScan);
    if (!why.empty()) {
      d.mismatch = "text: " + why;
      return d;
    }
  }
  return d;
}

}  // namespace ofdtest
