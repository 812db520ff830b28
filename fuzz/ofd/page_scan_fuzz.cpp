// libFuzzer target: the bytes of one page or template part, read by the content scanner and by
// the parser. Where the scanner takes the part, the parser must take it too and every glyph,
// run, item, the PhysicalBox text and the Template list must be the same; a difference aborts.
// Small bounds on block depth and object count reach the truncation paths with short inputs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tests/ofd/scan_diff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view xml(reinterpret_cast<const char*>(data), size);
  ofd::Limits limits;
  limits.maxBlockDepth = 3;
  limits.maxTextObjectsPerPage = 8;
  limits.maxGlyphsPerPage = 64;
  limits.maxGlyphsPerRun = 16;
  for (const ofd::Limits& l : {ofd::DefaultLimits(), limits}) {
    ofdtest::PartDiff d = ofdtest::DiffPart(xml, l);
    if (!d.mismatch.empty()) {
      std::fprintf(stderr, "scanner and parser differ: %s\n", d.mismatch.c_str());
      std::abort();
    }
  }
  return 0;
}
