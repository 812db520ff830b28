// Faces for the fonts of a document: the embedded font file when there is one, else the
// closest installed family found through fontconfig, and a CJK face for characters neither
// has. Faces are loaded once and shared by every page of the renderer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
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

// Installed-font matches kept between processes, so that a process drawing a page with fonts it
// has matched before does not load the fontconfig configuration (tens of XML files) at all.
// Each match is stored with stamps (modification time and size, or absence) of the files and
// folders that decided it: the configuration files and folders, the font folders and the font
// file itself. The file is used only while every stamp still holds and the fontconfig
// environment variables are the same; otherwise it is ignored and written anew.
//
// Format, one record a line, fields separated by tabs:
//   billtally font matches 1
//   env	FONTCONFIG_FILE	FONTCONFIG_PATH	FONTCONFIG_SYSROOT
//   stamp	SECONDS.NANOSECONDS	SIZE	PATH      (SECONDS -1: the path did not exist)
//   match	KEY	INDEX	FONT_FILE
class FontMatchFile {
 public:
  explicit FontMatchFile(std::string path) : path_(std::move(path)) {}
  // The file beside the user's other caches ($XDG_CACHE_HOME, else ~/.cache); "" when there is
  // no such folder.
  static std::string DefaultPath();
  // Reads the file: false, keeping nothing, when it is missing, malformed or stale.
  bool Load();
  // The stored match of a key.
  bool Find(const std::string& key, std::string& file, int& index) const;
  // Keys and files holding a tab, a line break or another control character are not stored.
  void Put(const std::string& key, const std::string& file, int index);
  // Writes the matches with stamps of stampPaths (and of each match's font file), replacing
  // the file whole; false when it cannot be written.
  bool Save(const std::vector<std::string>& stampPaths);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::map<std::string, std::pair<std::string, int>> matches_;
};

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
