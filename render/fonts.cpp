#include "render/fonts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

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

constexpr const char* kMatchHeader = "billtally font matches 1";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool Clean(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// What decides a match besides the files: where fontconfig reads its configuration and the
// language it adds to every pattern.
std::string EnvLine() {
  std::string line = "env";
  for (const char* name : {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "FC_LANG", "LC_ALL", "LC_CTYPE",
                           "LANG", "LANGUAGE"})
    line += "\t" + Env(name);
  return line;
}

std::string StampOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "-1\t0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld.%09ld\t%lld", static_cast<long long>(st.st_mtim.tv_sec),
                static_cast<long>(st.st_mtim.tv_nsec), S_ISDIR(st.st_mode) ? 0LL : static_cast<long long>(st.st_size));
  return buf;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t tab = line.find('\t', from);
    out.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) return out;
    from = tab + 1;
  }
}

}  // namespace

std::string FontMatchFile::DefaultPath() {
  std::string base = Env("XDG_CACHE_HOME");
  if (base.empty() || base[0] != '/') {
    const std::string home = Env("HOME");
    if (home.empty() || home[0] != '/') return "";
    base = home + "/.cache";
  }
  return base + "/billtally/font-matches";
}

bool FontMatchFile::Load() {
  matches_.clear();
  if (path_.empty()) return false;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return false;
  std::map<std::string, std::pair<std::string, int>> found;
  std::string line;
  bool header = false, env = false;
  std::size_t lines = 0;
  while (std::getline(in, line)) {
    if (++lines > 10000 || line.size() > 8192) return false;
    if (!header) {
      if (line != kMatchHeader) return false;
      header = true;
      continue;
    }
    const std::vector<std::string> f = Fields(line);
    if (f[0] == "env") {
      if (line != EnvLine()) return false;
      env = true;
    } else if (f[0] == "stamp" && f.size() == 4) {
      if (StampOf(f[3]) != f[1] + "\t" + f[2]) return false;
    } else if (f[0] == "match" && f.size() == 4 && !f[1].empty() && !f[3].empty() && f[2].size() <= 5 &&
               f[2].find_first_not_of("0123456789") == std::string::npos && !f[2].empty()) {
      found[f[1]] = {f[3], std::stoi(f[2])};
    } else {
      return false;
    }
  }
  if (!header || !env) return false;
  matches_ = std::move(found);
  return true;
}

bool FontMatchFile::Find(const std::string& key, std::string& file, int& index) const {
  auto it = matches_.find(key);
  if (it == matches_.end()) return false;
  file = it->second.first;
  index = it->second.second;
  return true;
}

void FontMatchFile::Put(const std::string& key, const std::string& file, int index) {
  if (key.empty() || file.empty() || !Clean(key) || !Clean(file) || index < 0 || index > 99999) return;
  matches_[key] = {file, index};
}

bool FontMatchFile::Save(const std::vector<std::string>& stampPaths) {
  const std::string env = EnvLine();
  if (path_.empty()) return false;
  for (const char* name : {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "FC_LANG", "LC_ALL", "LC_CTYPE",
                           "LANG", "LANGUAGE"})
    if (!Clean(Env(name))) return false;
  // The folder first: making it may change a stamped folder.
  std::error_code ec;
  const std::filesystem::path target(path_);
  std::filesystem::create_directories(target.parent_path(), ec);
  std::string text = std::string(kMatchHeader) + "\n" + env + "\n";
  std::set<std::string> stamped;
  auto stamp = [&](const std::string& p) {
    if (p.empty() || !Clean(p)) return false;
    if (stamped.insert(p).second) text += "stamp\t" + StampOf(p) + "\t" + p + "\n";
    return true;
  };
  for (const std::string& p : stampPaths)
    if (!stamp(p)) return false;
  for (const auto& [key, match] : matches_) {
    if (!stamp(match.first)) return false;
    text += "match\t" + key + "\t" + std::to_string(match.second) + "\t" + match.first + "\n";
  }
  // Written beside the target and renamed over it: readers see the old file or the new one.
  std::string tmp = path_ + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t at = 0; ok && at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) at += static_cast<std::size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = std::rename(tmp.c_str(), path_.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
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
  std::unique_ptr<FontMatchFile> matches;  // read on the first look-up
};



SharedFaces& Shared() {
  static SharedFaces* shared = new SharedFaces;  // kept to the end: faces outlive renderers
  return *shared;
}

// The matches kept between processes; called with the shared faces locked.
FontMatchFile& Matches() {
  SharedFaces& sh = Shared();
  if (!sh.matches) {
    sh.matches = std::make_unique<FontMatchFile>(FontMatchFile::DefaultPath());
    sh.matches->Load();
  }
  return *sh.matches;
}

// What fontconfig's answers depend on: its configuration files and their folders, the places
// a user configuration would be read from, and every font folder. Called with fontconfig
// started.
std::vector<std::string> FontconfigStamps() {
  std::vector<std::string> out;
  auto take = [&](FcStrList* list, bool withParent) {
    if (!list) return;
    while (FcChar8* s = FcStrListNext(list)) {
      std::string p = reinterpret_cast<const char*>(s);
      out.push_back(p);
      if (withParent) out.push_back(std::filesystem::path(p).parent_path().string());
    }
    FcStrListDone(list);
  };
  take(FcConfigGetConfigFiles(nullptr), true);
  take(FcConfigGetConfigDirs(nullptr), false);
  take(FcConfigGetFontDirs(nullptr), false);
  const std::string home = Env("HOME"), xdg = Env("XDG_CONFIG_HOME");
  const std::string config = !xdg.empty() ? xdg : home.empty() ? std::string() : home + "/.config";
  if (!config.empty()) {
    out.push_back(config + "/fontconfig");
    out.push_back(config + "/fontconfig/fonts.conf");
  }
  if (!home.empty()) out.push_back(home + "/.fonts.conf");
  out.push_back("/etc/fonts/fonts.conf");
  out.push_back("/etc/fonts/local.conf");
  return out;
}

// The installed font file fontconfig matches for a pattern of families (or, with lang, the
// first family with that language), from the kept matches when they hold it and useKept is
// set (*kept then says so). Called with the shared faces locked.
bool MatchFile(const std::vector<std::string>& families, bool bold, bool italic, const char* lang, std::string& path,
               int& index, bool useKept = true, bool* kept = nullptr) {
  std::string key = lang ? std::string("lang ") + lang : std::string();
  for (const std::string& f : families) key += (key.empty() ? "" : "|") + f;
  key += bold ? "|bold" : "";
  key += italic ? "|italic" : "";
  if (kept) *kept = false;
  if (useKept && Matches().Find(key, path, index)) {
    if (kept) *kept = true;
    return true;
  }
  path.clear();
  index = 0;
  std::lock_guard<std::mutex> lock(FontconfigMutex());
  ReleaseFontconfigAtExit();
  FcPattern* pattern = FcPatternCreate();
  for (const std::string& family : families)
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  if (lang) FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(lang));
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
  if (path.empty()) return false;
  Matches().Put(key, path, index);
  Matches().Save(FontconfigStamps());
  return true;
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
  bool kept = false;
  const std::vector<std::string> families = FamiliesFor(fontName, familyName);
  MatchFile(families, bold, italic, nullptr, path, index, true, &kept);
  std::shared_ptr<Face> face = path.empty() ? nullptr : LoadFile(path, index);
  if (!face && kept && MatchFile(families, bold, italic, nullptr, path, index, false))  // a kept file that fails
    face = LoadFile(path, index);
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
  bool kept = false;
  MatchFile({"Noto Sans CJK SC"}, false, false, "zh-cn", path, index, true, &kept);
  if (!path.empty()) cjk_ = LoadFile(path, index);
  if (!cjk_ && kept && MatchFile({"Noto Sans CJK SC"}, false, false, "zh-cn", path, index, false))
    cjk_ = LoadFile(path, index);
  if (cjk_ && cjk_->GlyphOf(U'中') == 0) cjk_ = nullptr;  // matched a face without CJK
  sh.cjk = cjk_;
  return cjk_;
}

}  // namespace render
