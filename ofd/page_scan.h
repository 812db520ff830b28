// What the text of a page needs from the XML of a page or template page (its size, the
// templates it uses, its text objects), in one form, ScannedPage, read one of two ways:
//
//  - ScanPage: a single pass over the bytes without building a DOM. It accepts a strict subset
//    of what pugixml accepts with the options Package parses parts with (parse_cdata |
//    parse_escapes | parse_ws_pcdata_single), and on that subset reads exactly what
//    ReadParsedPage reads from the parsed part. Anything outside it (a DOCTYPE, a declared
//    encoding other than UTF-8, non-ASCII or unusual names, an unknown entity, a comment or
//    mixed content inside a TextCode, a NUL byte, malformed or truncated input, ...) makes
//    ScanPage return false.
//  - ReadParsedPage: a walk over the part parsed by pugixml, for the parts the scanner declines;
//    results and error messages on such input are then those of the parser.
//
// Elements are matched by local name whatever their prefix (as LocalName does). An element the
// text reads attributes from that has two attributes of the same local name among those read
// is not scanned either (the DOM walk picks the first or the last of them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace ofd {

// An attribute value or element text: data() == nullptr when absent. Views point into the
// scanned bytes, into ScannedPage::decoded for values that held entities, or into the parsed
// document ReadParsedPage walked.
using ScanValue = std::string_view;

struct ScannedTextCode {
  ScanValue X, Y, DeltaX, DeltaY;
  ScanValue text;  // the element's text as the DOM's child_value() gives it
};

// One entry in painting order: a text object, or a Layer / PageBlock nested too deep (whose
// content the walk skips, marking the page truncated).
struct ScannedObject {
  bool tooDeep = false;
  std::uint64_t layerId = 0;
  ScanValue Boundary, CTM, Size, ID, Font;
  std::uint32_t firstCode = 0, codeCount = 0;
};

struct ScannedTemplateUse {
  ScanValue TemplateID, ZOrder;
};

struct ScannedPage {
  // Text of the first PhysicalBox of the root's first Area ("" as the DOM gives for absent).
  ScanValue physicalBox;
  // Template children of the root, in order.
  std::vector<ScannedTemplateUse> templates;
  // Text objects of the root's first Content (Layer and PageBlock walked), in order.
  std::vector<ScannedObject> objects;
  std::vector<ScannedTextCode> codes;
  // Values that held entities, decoded, one after another in strings on the heap that are never
  // appended past their reserved size: views into them stay valid.
  std::vector<std::unique_ptr<std::string>> decoded;
};

// Scans `xml` (the bytes of one part, after charset conversion). `maxBlockDepth` is the bound
// of the walk (Limits::maxBlockDepth). False when the bytes are outside the accepted subset;
// `out` is then unspecified. `out` points into `xml`: the bytes must outlive it.
bool ScanPage(std::string_view xml, std::size_t maxBlockDepth, ScannedPage& out);

// Fills `out` from `root`, the root element of a parsed part, with the same bound. `out` points
// into the document: it must outlive it.
void ReadParsedPage(pugi::xml_node root, std::size_t maxBlockDepth, ScannedPage& out);

}  // namespace ofd
