// ofd::writer::NewDocument: a new OFD package built in memory and written with libzip.
//
// Pages are made empty (InsertPage) and filled by drawing pages of other documents into them
// (ImportPage). Drawing copies the source objects themselves: every object's Boundary is moved
// and scaled into the slot and its CTM scaled with it, so text stays text and images stay
// images; every resource the objects use (fonts with their font files, images, colour spaces,
// draw parameters, composite units) is copied into this package under a fresh ID. Identical
// resources (the same declaration and the same file bytes) are stored once.
//
// The package written by Save / Serialize has OFD.xml (DocInfo with DocID, CreationDate,
// Creator, CreatorVersion, CustomDatas), Doc_0/Document.xml (MaxUnitID, PageArea, PublicRes,
// DocumentRes, Pages), Doc_0/PublicRes.xml (fonts, colour spaces), Doc_0/DocumentRes.xml
// (draw parameters, multimedia, composite units), Doc_0/Res/* (copied files) and one
// Doc_0/Pages/Page_N/Content.xml per page, each with its own PhysicalBox.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "ofd/document.h"
#include "ofd/geometry.h"
#include "ofd/writer/seal.h"

namespace ofd::writer {

class NewDocument;

// A page of a new document. Owned by the document; stays valid while it lives, also when
// pages are inserted before it.
class NewPage {
 public:
  double Width() const { return width_; }
  double Height() const { return height_; }
  std::uint64_t ID() const { return id_; }
  // Layers drawn into this page so far.
  std::size_t LayerCount() const;
  // The page's Content.xml as it will be written.
  const pugi::xml_document& Xml() const { return xml_; }

 private:
  friend class NewDocument;
  friend struct Importer;
  NewPage(std::uint64_t id, double w, double h);
  std::uint64_t id_;
  double width_, height_;
  pugi::xml_document xml_;
  pugi::xml_node content_;
};

// What to draw: page `index` of `doc`, with the seal stamps decoded for its document (may be
// null). The stamps of other pages are ignored.
struct SourcePage {
  Document* doc = nullptr;
  std::size_t index = 0;
  const std::vector<SealStamp>* seals = nullptr;
};

struct ImportStats {
  std::size_t objects = 0;    // objects written
  std::size_t dropped = 0;    // objects left out because a resource they need is missing
  std::size_t resources = 0;  // resources newly added to the package
  std::size_t clipped = 0;    // objects left out because they lie wholly outside the source page
  std::size_t cut = 0;        // objects cut to the source page box
  std::size_t defaultFont = 0;  // text objects whose font is missing, drawn with kDefaultFontName
  bool pastBound = false;       // not imported because the merge passed one of its bounds
};

// The font text is drawn with when the font it names is not in its package: the standard
// Song face of Chinese documents, which every OFD reader maps to one it has.
inline constexpr const char* kDefaultFontName = "宋体";

class NewDocument {
 public:
  // target: the file Save writes.
  explicit NewDocument(std::string target);
  ~NewDocument();
  NewDocument(const NewDocument&) = delete;
  NewDocument& operator=(const NewDocument&) = delete;

  const std::string& Target() const { return target_; }

  int PageCount() const { return static_cast<int>(pages_.size()); }
  // A new empty page of width x height mm at index (0..PageCount()); null when the index or
  // the size is unusable (not finite, not above 0, above 5000 mm).
  NewPage* InsertPage(int index, double width, double height);
  NewPage* GetPage(int index) const;
  // Index of a page of this document, -1 for any other.
  int IndexOf(const NewPage* page) const;

  // Draws the source page into slot of target. A slot of all zeros places the page at its own
  // size at the origin; any other slot gets the page scaled to fit, keeping its aspect ratio,
  // centred in the slot. Draws the template pages (background below, foreground above), the
  // content layers, visible annotation appearances and the seal stamps of the page, in that
  // order. A text object whose font is missing keeps its text, drawn with kDefaultFontName
  // (counted in stats->defaultFont). False (with the reason in *error) when the source page
  // cannot be read, the slot is unusable, or the resources copied so far are past the
  // source's Limits::maxMergeResources ("too many resources: over N"); the target is then
  // unchanged.
  bool ImportPage(const SourcePage& source, NewPage* target, const Rect& slot, std::string* error = nullptr,
                  ImportStats* stats = nullptr);

  // "Creator" and "CreatorVersion" are written as the DocInfo fields of those names, any other
  // key as a CustomData. Setting a key again replaces its value.
  void SetMetadata(const std::string& key, const std::string& value);
  const std::string* Metadata(const std::string& key) const;

  // The package as zip bytes; empty (with *error) when it cannot be built, or when it would be
  // larger than Limits::maxMergeOutputRatio times the source packages drawn from plus
  // maxMergeOutputSlack ("merge output too large: over N bytes").
  std::string Serialize(std::string* error = nullptr) const;
  // Writes the package to the target path through a temporary file made exclusively beside it
  // (never through a link), flushed and renamed into place: the target holds its old bytes or
  // the whole new package, never part of one. The error names the cause (errno text). A document without pages writes
  // nothing and succeeds: an OFD package needs at least one page.
  bool Save(std::string* error = nullptr) const;

  // The next unused ID of this package (every object, layer, page and resource has one).
  std::uint64_t NextId() { return ++maxId_; }

 private:
  friend struct Importer;

  struct StoredResource {
    std::string kind;        // element name: Font, ColorSpace, DrawParam, MultiMedia, CompositeGraphicUnit
    pugi::xml_document xml;  // the declaration, refs already in this package's IDs
  };

  std::string target_;
  std::vector<std::unique_ptr<NewPage>> pages_;
  std::uint64_t maxId_ = 0;
  std::string creator_, creatorVersion_;
  std::vector<std::pair<std::string, std::string>> custom_;
  std::string creationDate_;
  std::string docId_;

  // The ID of the kDefaultFontName font, added on first use.
  std::uint64_t DefaultFontId();

  // Source documents drawn from, with the bytes of their packages, and the bounds the output
  // keeps to (those of the first source).
  std::vector<const Document*> sources_;
  std::size_t sourceBytes_ = 0;
  Limits limits_;

  std::vector<std::unique_ptr<StoredResource>> resources_;
  // Content key (declaration + file digest) -> ID, so identical resources are stored once.
  std::map<std::string, std::uint64_t> resourceByKey_;
  // Files under Doc_0/Res/: name -> bytes.
  std::map<std::string, std::shared_ptr<const std::string>> files_;
};

}  // namespace ofd::writer
