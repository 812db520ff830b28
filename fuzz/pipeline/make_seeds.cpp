// Writes the seed inputs of pipeline_fuzz into a folder: every part of every sample as it
// stands, and hand-made variants of the pages and of the other parts (huge and negative
// coordinates, empty TextCode, DeltaX "g 100000 1", deep nesting, text at the page's edges,
// truncated and empty parts, pages and template uses repeated towards the document budget).
// Usage: pipeline_make_seeds OUTPUT_DIR
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "fuzz/pipeline/package_parts.h"

namespace {

using namespace pipefuzz;

int written = 0;

void Write(const std::string& dir, int sample, int part, const std::string& tag, const std::string& body) {
  std::string path = dir + "/" + std::string(kPartNames[part]) + "-" + std::to_string(sample) + "-" + tag;
  std::ofstream out(path, std::ios::binary);
  out.put(static_cast<char>(SelectorByte(sample, part)));
  out << body;
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  ++written;
}

std::string ReplaceAll(const std::string& text, const std::regex& re, const std::string& with) {
  return std::regex_replace(text, re, with);
}

// Wraps the first Layer's content in `depth` nested PageBlocks.
std::string DeepNesting(const std::string& page, int depth) {
  std::size_t layer = page.find("<ofd:Layer");
  if (layer == std::string::npos) return page;
  std::size_t open = page.find('>', layer);
  std::size_t close = page.find("</ofd:Layer>", open);
  if (open == std::string::npos || close == std::string::npos) return page;
  std::string head, tail;
  for (int i = 0; i < depth; ++i) {
    head += "<ofd:PageBlock ID=\"" + std::to_string(900000 + i) + "\">";
    tail += "</ofd:PageBlock>";
  }
  return page.substr(0, open + 1) + head + page.substr(open + 1, close - open - 1) + tail + page.substr(close);
}

void PageVariants(const std::string& dir, int sample, int part, const std::string& page) {
  const std::regex boundary("Boundary=\"[^\"]*\"");
  const std::regex deltaX("DeltaX=\"[^\"]*\"");
  const std::regex textCode("(<ofd:TextCode[^>]*>)[^<]*(</ofd:TextCode>)");
  const std::regex ctm(" CTM=\"[^\"]*\"");
  Write(dir, sample, part, "huge-boundary", ReplaceAll(page, boundary, "Boundary=\"1e38 1e38 3e38 3e38\""));
  Write(dir, sample, part, "negative-boundary", ReplaceAll(page, boundary, "Boundary=\"-99999999 -99999999 1 1\""));
  Write(dir, sample, part, "nan-boundary", ReplaceAll(page, boundary, "Boundary=\"nan inf -inf 1e400\""));
  Write(dir, sample, part, "zero-boundary", ReplaceAll(page, boundary, "Boundary=\"0 0 0 0\""));
  Write(dir, sample, part, "edge-right", ReplaceAll(page, boundary, "Boundary=\"209.99 139.99 40 5\""));
  Write(dir, sample, part, "edge-left", ReplaceAll(page, boundary, "Boundary=\"-39.99 -4.99 40 5\""));
  Write(dir, sample, part, "empty-textcode", ReplaceAll(page, textCode, "$1$2"));
  Write(dir, sample, part, "deltax-huge", ReplaceAll(page, deltaX, "DeltaX=\"g 100000 1\""));
  Write(dir, sample, part, "deltax-broken", ReplaceAll(page, deltaX, "DeltaX=\"g g -1 g 2147483647 1e309\""));
  Write(dir, sample, part, "huge-ctm", ReplaceAll(page, boundary, "$& CTM=\"1e30 0 0 1e30 1e30 1e30\""));
  Write(dir, sample, part, "no-ctm", ReplaceAll(page, ctm, ""));
  Write(dir, sample, part, "deep-nesting", DeepNesting(page, 3000));
  Write(dir, sample, part, "truncated", page.substr(0, page.size() / 2));
  Write(dir, sample, part, "empty", "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  Package packages[kSampleCount];
  for (int s = 0; s < kSampleCount; ++s)
    if (!LoadPackage(kSampleNames[s], packages[s])) return 1;
  for (int s = 0; s < kSampleCount; ++s) {
    for (int p = 0; p < kPartCount; ++p) {
      if (packages[s].partEntry[p] < 0) continue;
      std::string part = PartBytes(packages[s], p);
      Write(dir, s, p, "real", part);
      if (p == kPageContent || p == kTemplateContent) {
        PageVariants(dir, s, p, part);
      } else {
        Write(dir, s, p, "truncated", part.substr(0, part.size() / 2));
        Write(dir, s, p, "empty", "");
      }
    }
    // The document budget: Document.xml listing page 0 many times (its content shared by every
    // entry), and the page naming its template many times, so that mutations reach the bounds.
    {
      const std::string doc = PartBytes(packages[s], kDocumentXml);
      const std::regex firstPage("<ofd:Page [^>]*/>");
      std::smatch m;
      if (std::regex_search(doc, m, firstPage)) {
        std::string pages;
        for (int i = 0; i < 400; ++i)
          pages += std::regex_replace(m.str(), std::regex("ID=\"[0-9]+\""), "ID=\"" + std::to_string(700000 + i) + "\"");
        Write(dir, s, kDocumentXml, "shared-pages", doc.substr(0, m.position()) + pages + doc.substr(m.position()));
      }
      const std::string page = PartBytes(packages[s], kPageContent);
      const std::regex use("<ofd:Template [^>]*/>");
      if (std::regex_search(page, m, use)) {
        std::string uses;
        for (int i = 0; i < 200; ++i) uses += m.str();
        Write(dir, s, kPageContent, "template-fan-out", page.substr(0, m.position()) + uses + page.substr(m.position()));
      }
    }
    // Metadata with repeated and empty names and a long value.
    Write(dir, s, kMetadata, "odd-names",
          "<ofd:CustomDatas><ofd:CustomData Name=\"\">x</ofd:CustomData>"
          "<ofd:CustomData Name=\"发票号码\"></ofd:CustomData><ofd:CustomData Name=\"发票号码\">" +
              std::string(5000, '9') +
              "</ofd:CustomData><ofd:CustomData Name=\"开票日期\">2020年13月99日"
              "</ofd:CustomData><ofd:CustomData Name=\"合计金额\">-1e309</ofd:CustomData></ofd:CustomDatas>");
    // A custom tag nested deeply.
    if (packages[s].partEntry[kCustomTag] >= 0) {
      std::string deep = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><fp:eInvoice xmlns:fp=\"x\">";
      for (int i = 0; i < 3000; ++i) deep += "<fp:a>";
      for (int i = 0; i < 3000; ++i) deep += "</fp:a>";
      Write(dir, s, kCustomTag, "deep-nesting", deep + "</fp:eInvoice>");
    }
  }
  std::printf("%d seeds in %s\n", written, dir.c_str());
  return 0;
}
