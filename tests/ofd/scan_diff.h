// Differential check of the page content scanner against the parser: for the bytes of one page
// or template part, what ScanPage + TextCollector::AddScanned read against what pugixml (with
// Package's options) + TextCollector::AddContent and Document's DOM reads give. Used by the
// tests and by the fuzz target (no gtest here).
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

inline bool Same(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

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
    if (x.ch != y.ch || !Same(x.x, y.x) || !Same(x.y, y.y) || !SameRect(x.box, y.box) ||
        x.run != y.run) {
      why << "glyph " << i << " differs";
      return why.str();
    }
  }
  for (std::size_t i = 0; i < a.runs.size(); ++i) {
    const ofd::TextRun &x = a.runs[i], &y = b.runs[i];
    if (x.item != y.item || x.firstGlyph != y.firstGlyph || x.glyphCount != y.glyphCount ||
        x.textCode != y.textCode || !SameRect(x.rect, y.rect) || !Same(x.fontSize, y.fontSize)) {
      why << "run " << i << " differs";
      return why.str();
    }
  }
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    const ofd::TextItem &x = a.items[i], &y = b.items[i];
    const ofd::Matrix &m = x.CTM, &n = y.CTM;
    if (x.ID != y.ID || !SameRect(x.Boundary, y.Boundary) || !Same(m.a, n.a) ||
        !Same(m.b, n.b) || !Same(m.c, n.c) || !Same(m.d, n.d) || !Same(m.e, n.e) ||
        !Same(m.f, n.f) || !Same(x.Size, y.Size) || !Same(x.fontSize, y.fontSize) ||
        x.Font != y.Font || x.firstRun != y.firstRun || x.runCount != y.runCount ||
        x.firstGlyph != y.firstGlyph || x.glyphCount != y.glyphCount ||
        !SameRect(x.rect, y.rect) || x.source != y.source || x.templateId != y.templateId ||
        x.layerId != y.layerId) {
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

// The DOM's attribute read of Document: exact name first, then by local name; "" when absent.
inline const char* DomAttr(pugi::xml_node n, const char* name) {
  pugi::xml_attribute a = n.attribute(name);
  if (!a) a = ofd::AttrByLocalName(n, name);
  return a.value();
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
  pugi::xml_node root = doc.document_element();
  const char* box = ofd::ChildText(ofd::ChildByLocalName(root, "Area"), "PhysicalBox");
  if (std::string_view(box) != (scan.physicalBox.data() ? scan.physicalBox : "")) {
    d.mismatch = "PhysicalBox differs";
    return d;
  }
  std::size_t k = 0;
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || std::strcmp(ofd::LocalName(c.name()), "Template") != 0)
      continue;
    if (k >= scan.templates.size()) {
      d.mismatch = "template count differs";
      return d;
    }
    const ofd::ScannedTemplateUse& u = scan.templates[k++];
    if (std::string_view(DomAttr(c, "TemplateID")) != (u.TemplateID.data() ? u.TemplateID : "") ||
        std::string_view(DomAttr(c, "ZOrder")) != (u.ZOrder.data() ? u.ZOrder : "")) {
      d.mismatch = "template " + std::to_string(k - 1) + " differs";
      return d;
    }
  }
  if (k != scan.templates.size()) {
    d.mismatch = "template count differs";
    return d;
  }
  for (ofd::TextSource source : {ofd::TextSource::kContent, ofd::TextSource::kForegroundTemplate}) {
    ofd::PageText viaDom, viaScan;
    ofd::TextCollector(viaDom, limits).AddContent(root, source, 7);
    ofd::TextCollector(viaScan, limits).AddScanned(scan, source, 7);
    std::string why = ComparePageText(viaDom, viaScan);
    if (!why.empty()) {
      d.mismatch = "text: " + why;
      return d;
    }
  }
  return d;
}

}  // namespace ofdtest
