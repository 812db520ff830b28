// Faces for the fonts of a document: the embedded font file when there is one, else the
// closest installed family found through fontconfig, and a CJK face for characters neither
// has. Faces are loaded once and shared by every page of the renderer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <cairo.h>

namespace render {

class Warnings;

// One loaded face. The cairo face owns the FreeType face (released with it).
struct Face {
  cairo_font_face_t* cairo = nullptr;
  void* ftFace = nullptr;  // FT_Face
  std::string description;
  ~Face();
  // Glyph index of a character, 0 when the face has none.
  unsigned GlyphOf(char32_t ch) const;
  unsigned GlyphCount() const;
};

// Family names written by generators mapped to families fontconfig is asked for, in order.
std::vector<std::string> FamiliesFor(const std::string& fontName, const std::string& familyName);

class FontCache {
 public:
  FontCache();
  ~FontCache();
  // A face from font file bytes (kept alive by the face); null when FreeType cannot read them.
  std::shared_ptr<Face> FromBytes(const std::string& key, std::shared_ptr<const std::string> bytes);
  // The installed face fontconfig matches best for the names; null when none.
  std::shared_ptr<Face> Installed(const std::string& fontName, const std::string& familyName, bool bold, bool italic);
  // A face with CJK coverage (for characters the chosen face lacks); null when none is installed.
  std::shared_ptr<Face> CjkFallback();

 private:
  std::shared_ptr<Face> LoadFile(const std::string& path, int index);
  std::map<std::string, std::shared_ptr<Face>> byKey_;
  bool cjkLooked_ = false;
  std::shared_ptr<Face> cjk_;
};

}  // namespace render
