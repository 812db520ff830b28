// What a renderer keeps between pages: the resource index, faces, decoded pictures and seals.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <cairo.h>
#include <pugixml.hpp>

#include "ofd/document.h"
#include "ofd/writer/seal.h"
#include "render/fonts.h"
#include "render/render.h"

namespace render {

// A resource declaration and the folder its files resolve against.
struct ResEntry {
  pugi::xml_node node;
  std::string baseFolder;
};

struct SealFaceDoc {
  std::unique_ptr<ofd::Document> doc;
  std::unique_ptr<Renderer> renderer;
};

struct Renderer::State {
  ~State();
  RenderLimits limits;
  // Resources of PublicRes, DocumentRes and the PageRes parts of the pages drawn so far, by ID.
  std::map<std::uint64_t, ResEntry> res;
  bool docResIndexed = false;
  std::set<std::string> pageResParts;
  FontCache fonts;
  std::map<std::string, std::shared_ptr<Face>> faces;       // by font ID and style
  std::map<std::uint64_t, cairo_surface_t*> images, masks;  // null: could not be decoded
  std::vector<std::uint64_t> compositeChain;

  bool drawSeals = true;
  bool textAsPaths = false;  // glyphs filled as paths instead of shown as text
  bool sealsRead = false;
  std::vector<ofd::writer::SealStamp> seals;
  std::vector<std::shared_ptr<SealFaceDoc>> sealFaces;
  std::vector<cairo_surface_t*> sealImages;
  std::vector<bool> sealTried;
  // The first stamp of each seal picture: the stamps of one signature share its face or image.
  std::map<const std::string*, std::size_t> firstStampOf;

  void IndexPart(const pugi::xml_document* xml, const std::string& baseFolder);
  void IndexDocumentRes(ofd::Document& doc);
  void IndexPageRes(ofd::Document& doc, const pugi::xml_document* part, const std::string& partPath);
  const ResEntry* Find(std::uint64_t id) const;
  // The file a resource names in its child element `childName` (MediaFile, FontFile).
  std::optional<std::string> ReadFile(ofd::Document& doc, const ResEntry& r, const char* childName);
  void ReadSeals(ofd::Document& doc, Warnings& w);
  std::size_t FirstStampOf(std::size_t k);  // the first stamp with stamp k's picture
  Renderer* SealFace(std::size_t k, Warnings& w);
  cairo_surface_t* SealImage(std::size_t k, std::size_t maxPixels, Warnings& w);
};

}  // namespace render
