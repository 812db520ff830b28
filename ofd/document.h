// ofd::Document: one OFD document read from a package.
//
// Open reads OFD.xml and the Document.xml its DocBody names; everything else (pages, template
// pages, resources, attachments, tags, signatures) is read on first use and kept, so every
// part is parsed at most once. A Document is not thread-safe: its lazy reads fill caches.
// Pointers and references it hands out stay valid as long as it lives.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "ofd/error.h"
#include "ofd/geometry.h"
#include "ofd/limits.h"
#include "ofd/package.h"
#include "ofd/page_scan.h"
#include "ofd/text.h"

namespace ofd {

struct DocInfo {
  std::string DocID, Title, Author, Subject, Abstract, CreationDate, ModDate, DocUsage, Cover, Creator, CreatorVersion;
  std::vector<std::string> Keywords;
  // CustomDatas/CustomData: Name -> text, in document order.
  std::vector<std::pair<std::string, std::string>> CustomDatas;
};

struct PageEntry {
  std::size_t index = 0;
  std::uint64_t ID = 0;
  std::string BaseLoc;  // as written
  std::string path;     // resolved part name; empty when the reference is unusable
};

struct TemplatePageEntry {
  std::uint64_t ID = 0;
  std::string BaseLoc;
  std::string ZOrder;  // as declared on the TemplatePage ("" when absent)
  std::string path;
};

// A Template element of a page.
struct PageTemplateUse {
  std::uint64_t TemplateID = 0;
  std::string ZOrder;  // "Background" (also when absent) or "Foreground"
};

struct Attachment {
  std::string ID, Name, Format, CreationDate, ModDate, Size;
  bool Visible = true;
  std::string FileLoc;  // as written
  std::string path;     // resolved entry name; empty when unusable
};

struct CustomTag {
  std::string TypeID, NameSpace;
  std::string FileLoc;  // as written
  std::string path;     // resolved entry name
  // Root element of the tag XML ("" when it does not parse).
  std::string rootName;       // qualified, e.g. "fp:eInvoice"
  std::string rootLocalName;  // e.g. "eInvoice"
};

struct StampAnnot {
  std::string ID;
  std::uint64_t PageRef = 0;  // page ID
  Rect Boundary;
};

struct Signature {
  std::string ID, Type, BaseLoc;
  std::string path;     // Signature.xml
  bool parsed = false;  // Signature.xml was read and is well-formed
  std::vector<StampAnnot> StampAnnots;
  std::string SignedValue;  // as written
  std::string signedValuePath;
};

struct Annotation {
  std::uint64_t PageID = 0;
  std::string ID, Type, Subtype;
  Rect Boundary;  // of its Appearance
  pugi::xml_node node;
  // Shown and printed: neither Visible nor Print is "false".
  bool Printed() const;
};

struct Font {
  std::uint64_t ID = 0;
  std::string FontName, FamilyName, Charset;
  bool Bold = false, Italic = false, Serif = false, FixedWidth = false;
  std::string FontFile;      // as written
  std::string fontFilePath;  // resolved entry name ("" without FontFile)
  std::string resPart;       // the res part it is declared in
  pugi::xml_node node;
};

struct MultiMedia {
  std::uint64_t ID = 0;
  std::string Type, Format;
  std::string MediaFile, mediaFilePath;
  std::string resPart;
  pugi::xml_node node;
};

struct ColorSpace {
  std::uint64_t ID = 0;
  std::string Type, BitsPerComponent;
  std::string resPart;
  pugi::xml_node node;
};

struct DrawParam {
  std::uint64_t ID = 0;
  std::string resPart;
  pugi::xml_node node;
};

struct ResourcePart {
  std::string kind;        // "PublicRes" or "DocumentRes"
  std::string path;        // the res part
  std::string baseFolder;  // folder its BaseLoc names, against which its files resolve
  const pugi::xml_document* xml = nullptr;
};

struct Resources {
  std::vector<ResourcePart> parts;
  std::vector<Font> fonts;
  std::vector<MultiMedia> multiMedias;
  std::vector<ColorSpace> colorSpaces;
  std::vector<DrawParam> drawParams;

  // The image resource with this ID, or null.
  const MultiMedia* FindMultiMedia(std::uint64_t id) const {
    for (const MultiMedia& m : multiMedias)
      if (m.ID == id) return &m;
    return nullptr;
  }
};

class Document {
 public:
  static std::unique_ptr<Document> Open(const std::string& filePath, Error& error,
                                        const Limits& limits = DefaultLimits());
  static std::unique_ptr<Document> OpenMemory(std::string bytes, Error& error, const Limits& limits = DefaultLimits());

  Package& package() { return *pkg_; }
  const Limits& limits() const { return limits_; }
  const pugi::xml_document& ofdXml() const { return *ofdXml_; }

  // --- metadata
  const DocInfo& docInfo() const { return info_; }
  // A CustomData value by Name.
  std::optional<std::string> CustomData(std::string_view name) const;
  // A standard DocInfo field by its element name ("Title", "Creator", ..., "Keywords" joined
  // by ";"), else a CustomData by Name.
  std::optional<std::string> Metadata(std::string_view name) const;

  // --- pages
  std::size_t PageCount() const { return pages_.size(); }
  const std::vector<PageEntry>& Pages() const { return pages_; }
  std::optional<std::size_t> PageIndexById(std::uint64_t id) const;
  std::uint64_t PageId(std::size_t index) const { return index < pages_.size() ? pages_[index].ID : 0; }
  // Page size in mm: the page's PhysicalBox, else the document's PageArea; {0,0} when neither.
  std::pair<double, double> PageSize(std::size_t index);
  // Parsed page XML (nullptr when missing or broken).
  const pugi::xml_document* PageXml(std::size_t index);
  // Whether the page's XML is there and well-formed (PageXml would answer a document), read
  // by the content scanner where it can be, so without building the DOM.
  bool PageReadable(std::size_t index);
  std::vector<PageTemplateUse> PageTemplates(std::size_t index);
  const std::vector<TemplatePageEntry>& TemplatePages() const { return templates_; }
  const pugi::xml_document* TemplateXml(std::uint64_t templateId);
  // The glyph model of a page: template text below/above as declared, then layers and
  // PageBlocks. Empty for an index out of range or an unreadable page.
  const PageText& Text(std::size_t index);
  // Text of the text object `objectId` on the page with ID `pageId`.
  std::optional<std::string> ObjectText(std::uint64_t pageId, std::uint64_t objectId);

  // Checks the document budget of limits.h over every page (their content scanned, shared
  // parts once), the annotations and the signatures; false with the bound in `error` ("too
  // many text objects: over N") when the document is past one. Open leaves it to the caller,
  // so that opening stays lazy; hosts call it before reading a document they did not make.
  // Without it the reads still stay inside the budget: Text answers empty pages once it is
  // spent, and the lists end at their bounds.
  bool CheckBudget(Error& error);

  // --- attachments
  const std::vector<Attachment>& Attachments();
  std::optional<std::string> AttachmentBytes(const Attachment& a, Error& error);

  // --- custom tags
  const std::vector<CustomTag>& CustomTags();
  const pugi::xml_document* CustomTagXml(std::size_t index);

  // --- signatures (both lists end at their bound of the document budget; a document past one
  // is refused at open)
  const std::vector<Signature>& Signatures();
  std::size_t SignatureCount() { return Signatures().size(); }
  std::optional<std::string> SignedValueBytes(const Signature& s, Error& error);

  // --- annotations
  const std::vector<Annotation>& Annotations();

  // --- resources of PublicRes and DocumentRes
  const Resources& Res();

 private:
  Document() = default;
  bool Init(Error& error);
  void BuildText(std::size_t index, PageText& out);
  // The parts that make a page's text, in painting order: each template page it draws
  // (recursively, bounded depth, each template once per page however many times it is named),
  // Background ones below the page content and Foreground ones above. `uses` counts the
  // template references followed; the walk stops once it passes maxDocumentTemplateUses.
  using PartVisitor = std::function<void(const ScannedPage&, TextSource, std::uint64_t templateId)>;
  void WalkPage(const ScannedPage& page, const PartVisitor& visit, std::size_t& uses);
  void WalkTemplates(const ScannedPage& part, bool foreground, TextSource source, std::size_t depth,
                     std::vector<std::uint64_t>& drawn, const PartVisitor& visit, std::size_t& uses);

  const TemplatePageEntry* FindTemplate(std::uint64_t id) const;
  // The content of a page or template part (page_scan.h), read by the scanner, or from the
  // parsed part where the scanner declines it; kept per part. nullptr when the part is
  // missing or does not parse.
  const ScannedPage* PartContent(const std::string& path);
  const ScannedPage* PageContent(std::size_t index);
  const ScannedPage* TemplateContent(std::uint64_t templateId);

  std::unique_ptr<Package> pkg_;
  Limits limits_;
  const pugi::xml_document* ofdXml_ = nullptr;
  const pugi::xml_document* docXml_ = nullptr;
  std::string docPath_;
  std::string signaturesPath_;
  DocInfo info_;
  std::vector<PageEntry> pages_;
  std::vector<TemplatePageEntry> templates_;
  std::vector<std::unique_ptr<PageText>> text_;
  PageText noPage_;                                               // what Text answers for an index out of range
  std::map<std::string, std::unique_ptr<ScannedPage>> contents_;  // by part name

  bool attachmentsRead_ = false, tagsRead_ = false, signaturesRead_ = false, annotationsRead_ = false, resRead_ = false;
  std::vector<Attachment> attachments_;
  std::map<std::string, std::string> attachmentBytes_;  // by entry name, once read
  std::vector<CustomTag> tags_;
  std::vector<Signature> signatures_;
  std::vector<Annotation> annotations_;
  std::size_t builtObjects_ = 0, builtGlyphs_ = 0;  // text kept by Text so far
  bool tooManyAnnotations_ = false, tooManySignatures_ = false, tooManyStamps_ = false;
  Resources res_;
};

}  // namespace ofd
