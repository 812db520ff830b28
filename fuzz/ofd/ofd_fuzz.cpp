// libFuzzer target: open a package from arbitrary bytes, read the text of every page, the
// custom tags (with the objects they reference), the attachments and the signatures.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ofd/document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Small bounds keep each input fast; the code paths are the same as with the defaults.
  ofd::Limits limits;
  limits.maxEntryBytes = 4u << 20;
  limits.maxDocumentBytes = 16u << 20;
  limits.maxTextObjectsPerPage = 20000;
  limits.maxGlyphsPerPage = 200000;
  limits.maxPages = 64;
  ofd::Error error;
  auto doc = ofd::Document::OpenMemory(std::string(reinterpret_cast<const char*>(data), size), error, limits);
  if (!doc) return 0;
  for (std::size_t i = 0; i < doc->PageCount(); ++i) {
    doc->PageSize(i);
    const ofd::PageText& t = doc->Text(i);
    std::string all = t.TextByRect(ofd::Rect{-1e300, -1e300, 1e300, 1e300}, "\n");
    t.BlockSlices(true);
    t.RunsInRect(ofd::Rect{0, 0, 100, 100});
    t.LinePiecesInRect(ofd::Rect{10, 10, 200, 200});
    t.Search("发票", " ");
  }
  for (std::size_t i = 0; i < doc->CustomTags().size(); ++i) {
    const pugi::xml_document* x = doc->CustomTagXml(i);
    if (!x) continue;
    struct Refs : pugi::xml_tree_walker {
      ofd::Document* d;
      bool for_each(pugi::xml_node& n) override {
        if (n.type() == pugi::node_element && std::string(ofd::LocalName(n.name())) == "ObjectRef")
          d->ObjectText(ofd::ParseId(n.attribute("PageRef").value()), ofd::ParseId(n.child_value()));
        return true;
      }
    } refs;
    refs.d = doc.get();
    const_cast<pugi::xml_document*>(x)->traverse(refs);
  }
  for (const ofd::Attachment& a : doc->Attachments()) {
    ofd::Error e;
    doc->AttachmentBytes(a, e);
  }
  for (const ofd::Signature& s : doc->Signatures()) {
    ofd::Error e;
    doc->SignedValueBytes(s, e);
  }
  doc->Annotations();
  doc->Res();
  return 0;
}
