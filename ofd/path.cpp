#include "ofd/path.h"

#include <vector>

namespace ofd {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Appends the segments of `path` to `segs`, applying "." and "..". False on escape.
bool PushSegments(std::string_view path, std::vector<std::string_view>& segs) {
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = i;
    while (j < path.size() && path[j] != '/' && path[j] != '\\') ++j;
    std::string_view seg = path.substr(i, j - i);
    if (seg.empty() || seg == ".") {
      // nothing
    } else if (seg == "..") {
      if (segs.empty()) return false;
      segs.pop_back();
    } else {
      segs.push_back(seg);
    }
    i = j + 1;
  }
  return true;
}

// True when `path` is already its own normal form: not empty, no surrounding whitespace, no
// "\" or NUL, and no empty, "." or ".." segment (so no leading, trailing or doubled "/").
// Such a path comes out of the segment walk unchanged; most entry names and references are
// written like that, and they skip the walk and its segment list.
bool IsNormal(std::string_view path) {
  const std::size_t n = path.size();
  if (n == 0 || IsSpace(path.front()) || IsSpace(path.back())) return false;
  std::size_t segStart = 0;
  for (std::size_t i = 0; i <= n; ++i) {
    const char c = i < n ? path[i] : '/';
    if (c == '\\' || c == '\0') return false;
    if (c != '/') continue;
    const std::size_t len = i - segStart;
    if (len == 0) return false;
    if (path[segStart] == '.' && (len == 1 || (len == 2 && path[segStart + 1] == '.'))) return false;
    segStart = i + 1;
  }
  return true;
}

std::optional<std::string> Join(const std::vector<std::string_view>& segs) {
  if (segs.empty()) return std::nullopt;
  std::string out;
  for (std::size_t k = 0; k < segs.size(); ++k) {
    if (k) out.push_back('/');
    out.append(segs[k]);
  }
  return out;
}

}  // namespace

std::optional<std::string> NormalizePath(std::string_view path) {
  if (IsNormal(path)) return std::string(path);
  path = Trim(path);
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> segs;
  if (!PushSegments(path, segs)) return std::nullopt;
  return Join(segs);
}

std::string FolderOf(std::string_view partPath) {
  std::size_t slash = partPath.find_last_of("/\\");
  if (slash == std::string_view::npos) return std::string();
  return std::string(partPath.substr(0, slash));
}

std::optional<std::string> ResolveInFolder(std::string_view folder, std::string_view ref) {
  ref = Trim(ref);
  if (IsNormal(ref) && (folder.empty() || IsNormal(folder))) {
    // Both walks would keep every segment as written.
    if (folder.empty()) return std::string(ref);
    std::string out;
    out.reserve(folder.size() + 1 + ref.size());
    out.append(folder).push_back('/');
    out.append(ref);
    return out;
  }
  if (ref.empty() || ref.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> segs;
  if (ref.front() != '/' && ref.front() != '\\') {
    // The folder itself may not climb out either.
    if (!PushSegments(folder, segs)) return std::nullopt;
  }
  if (!PushSegments(ref, segs)) return std::nullopt;
  return Join(segs);
}

}  // namespace ofd
