#include "render/fonts.h"

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <mutex>

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace render {

namespace {

// One FreeType library for the process; faces made from it may be used from one thread at a
// time each (a renderer is not shared between threads).
FT_Library Library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return lib;
}

std::mutex& FontconfigMutex() {
  static std::mutex m;
  return m;
}

// fontconfig keeps its configuration and match caches for the process, linked by offsets
// that leak checkers cannot follow; they are released at exit, so that a sanitizer build
// reports only real leaks.
void ReleaseFontconfigAtExit() {
  static bool registered = [] {
    FcInit();
    std::atexit([] { FcFini(); });
    return true;
  }();
  (void)registered;
}

cairo_user_data_key_t kFaceKey;

struct FaceOwner {
  FT_Face face = nullptr;
  std::shared_ptr<const std::string> bytes;  // for faces read from memory
};

void ReleaseOwner(void* p) {
  auto* owner = static_cast<FaceOwner*>(p);
  if (owner->face) FT_Done_Face(owner->face);
  delete owner;
}

std::shared_ptr<Face> Wrap(FT_Face face, std::shared_ptr<const std::string> bytes, std::string description) {
  // Prefer a Unicode charmap; symbol fonts keep theirs (GlyphOf tries the symbol range).
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 && face->num_charmaps > 0)
    FT_Set_Charmap(face, face->charmaps[0]);
  auto f = std::make_shared<Face>();
  f->ftFace = face;
  f->cairo = cairo_ft_font_face_create_for_ft_face(face, 0);
  auto* owner = new FaceOwner{face, std::move(bytes)};
  if (cairo_font_face_set_user_data(f->cairo, &kFaceKey, owner, ReleaseOwner) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(f->cairo);
    FT_Done_Face(face);
    delete owner;
    return nullptr;
  }
  f->description = std::move(description);
  return f;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool Has(const std::string& haystack, const char* needle) { return haystack.find(needle) != std::string::npos; }

}  // namespace

Face::~Face() {
  if (cairo) cairo_font_face_destroy(cairo);  // releases the FreeType face with its last user
}

unsigned Face::GlyphOf(char32_t ch) const {
  auto face = static_cast<FT_Face>(ftFace);
  if (!face) return 0;
  unsigned g = FT_Get_Char_Index(face, ch);
  if (g == 0 && face->charmap && face->charmap->encoding == FT_ENCODING_MS_SYMBOL && ch < 0x100)
    g = FT_Get_Char_Index(face, 0xF000 + ch);
  return g;
}

unsigned Face::GlyphCount() const {
  auto face = static_cast<FT_Face>(ftFace);
  return face ? static_cast<unsigned>(face->num_glyphs) : 0;
}

std::vector<std::string> FamiliesFor(const std::string& fontName, const std::string& familyName) {
  const std::string all = Lower(fontName + " " + familyName);
  // Song / Ming (serif) faces, Kai (brush) faces, Hei (sans) faces, FangSong; then the Latin
  // families invoices use. Noto CJK is what the setup script installs; AR PL faces are taken
  // when present (they have a Kai).
  if (Has(all, "楷") || Has(all, "kai")) return {"AR PL UKai CN", "AR PL KaitiM GB", "Noto Serif CJK SC"};
  if (Has(all, "仿宋") || Has(all, "fang")) return {"AR PL UKai CN", "Noto Serif CJK SC"};
  if (Has(all, "黑") || Has(all, "hei") || Has(all, "等线") || Has(all, "dengxian") || Has(all, "yahei") ||
      Has(all, "雅黑"))
    return {"Noto Sans CJK SC", "WenQuanYi Micro Hei"};
  if (Has(all, "宋") || Has(all, "song") || Has(all, "simsun") || Has(all, "ming"))
    return {"Noto Serif CJK SC", "AR PL UMing CN"};
  if (Has(all, "courier")) return {"Liberation Mono", "DejaVu Sans Mono", "Noto Sans Mono CJK SC"};
  if (Has(all, "times")) return {"Liberation Serif", "DejaVu Serif", "Noto Serif CJK SC"};
  if (Has(all, "helvetica") || Has(all, "arial")) return {"Liberation Sans", "DejaVu Sans", "Noto Sans CJK SC"};
  std::vector<std::string> out;
  if (!fontName.empty()) out.push_back(fontName);
  if (!familyName.empty() && familyName != fontName) out.push_back(familyName);
  out.push_back("Noto Serif CJK SC");
  return out;
}

namespace {

// Installed faces are shared by every renderer of the process: loading a CJK face and
// filling cairo's glyph caches for it costs more than drawing a page, and the second
// document of a batch finds them ready. Faces of embedded font files stay with their renderer.
struct SharedFaces {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Face>> byKey;
  bool cjkLooked = false;
  std::shared_ptr<Face> cjk;
};

SharedFaces& Shared() {
  static SharedFaces* shared = new SharedFaces;  // kept to the end: faces outlive renderers
  return *shared;
}

}  // namespace

FontCache::FontCache() = default;
FontCache::~FontCache() = default;

std::shared_ptr<Face> FontCache::FromBytes(const std::string& key, std::shared_ptr<const std::string> bytes) {
  auto found = byKey_.find("mem:" + key);
  if (found != byKey_.end()) return found->second;
  std::shared_ptr<Face> face;
  FT_Library lib = Library();
  FT_Face ft = nullptr;
  if (lib && bytes && !bytes->empty() &&
      FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes->data()), static_cast<FT_Long>(bytes->size()), 0,
                         &ft) == 0)
    face = Wrap(ft, bytes, "embedded " + key);
  byKey_["mem:" + key] = face;
  return face;
}

// Called with the shared faces locked.
std::shared_ptr<Face> FontCache::LoadFile(const std::string& path, int index) {
  const std::string key = "file:" + path + "#" + std::to_string(index);
  auto& byKey = Shared().byKey;
  auto found = byKey.find(key);
  if (found != byKey.end()) return found->second;
  std::shared_ptr<Face> face;
  FT_Face ft = nullptr;
  if (Library() && FT_New_Face(Library(), path.c_str(), index, &ft) == 0) face = Wrap(ft, nullptr, path);
  byKey[key] = face;
  return face;
}

std::shared_ptr<Face> FontCache::Installed(const std::string& fontName, const std::string& familyName, bool bold,
                                           bool italic) {
  const std::string key = "fc:" + fontName + "\n" + familyName + (bold ? "\nb" : "") + (italic ? "\ni" : "");
  std::lock_guard<std::mutex> shared(Shared().mutex);
  auto found = Shared().byKey.find(key);
  if (found != Shared().byKey.end()) return found->second;
  std::string path;
  int index = 0;
  {
    std::lock_guard<std::mutex> lock(FontconfigMutex());
    ReleaseFontconfigAtExit();
    FcPattern* pattern = FcPatternCreate();
    for (const std::string& family : FamiliesFor(fontName, familyName))
      FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    if (bold) FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
    if (italic) FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ITALIC);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    if (match) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) path = reinterpret_cast<char*>(file);
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  std::shared_ptr<Face> face = path.empty() ? nullptr : LoadFile(path, index);
  Shared().byKey[key] = face;
  return face;
}

std::shared_ptr<Face> FontCache::CjkFallback() {
  if (cjkLooked_) return cjk_;
  cjkLooked_ = true;
  SharedFaces& sh = Shared();
  std::lock_guard<std::mutex> shared(sh.mutex);
  if (sh.cjkLooked) return cjk_ = sh.cjk;
  sh.cjkLooked = true;
  std::string path;
  int index = 0;
  {
    std::lock_guard<std::mutex> lock(FontconfigMutex());
    ReleaseFontconfigAtExit();
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("Noto Sans CJK SC"));
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    if (match) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) path = reinterpret_cast<char*>(file);
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  if (!path.empty()) cjk_ = LoadFile(path, index);
  if (cjk_ && cjk_->GlyphOf(U'中') == 0) cjk_ = nullptr;  // matched a face without CJK
  sh.cjk = cjk_;
  return cjk_;
}

}  // namespace render
