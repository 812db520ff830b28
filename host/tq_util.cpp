#include "host/tq_util.h"

#include <link.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct DllSearch {
  std::string wanted1, wanted2;
  std::string found;
};

int VisitLibrary(struct dl_phdr_info* info, size_t, void* data) {
  auto* s = static_cast<DllSearch*>(data);
  if (!info->dlpi_name || !*info->dlpi_name) return 0;
  std::string path = info->dlpi_name;
  size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // lib<name>.so, lib<name>.so.1, or the exact file name.
  if (base == s->wanted1 || base.rfind(s->wanted1 + ".", 0) == 0 || base == s->wanted2) {
    s->found = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    return 1;
  }
  return 0;
}

// Reads a non-negative integer; false when there is none.
bool ReadNumber(const char*& p, long& out) {
  while (*p == ' ' || *p == '\t') ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  long v = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    if (v < 100000000) v = v * 10 + (*p - '0');
    ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  out = v;
  return true;
}

int ParseRange(const char* text, int pageCount, CCA_ArrayTemplate<int>& out, long base) {
  if (!text || pageCount <= 0) return out.GetSize();
  std::string t = text;
  size_t b = t.find_first_not_of(" \t");
  size_t e = t.find_last_not_of(" \t");
  t = b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
  std::vector<bool> taken(static_cast<size_t>(pageCount), false);
  for (int i = 0; i < out.GetSize(); ++i)
    if (out[i] >= 0 && out[i] < pageCount) taken[static_cast<size_t>(out[i])] = true;
  auto add = [&](long idx) {
    if (idx < 0 || idx >= pageCount || taken[static_cast<size_t>(idx)]) return;
    taken[static_cast<size_t>(idx)] = true;
    out.Add(static_cast<int>(idx));
  };
  if (strcasecmp(t.c_str(), "ALL") == 0) {
    for (int i = 0; i < pageCount; ++i) add(i);
    return out.GetSize();
  }
  // Parse everything first so that a malformed text selects nothing.
  std::vector<std::pair<long, long>> parts;
  const char* p = t.c_str();
  while (true) {
    long a = 0, z = 0;
    if (!ReadNumber(p, a)) return out.GetSize();
    z = a;
    if (*p == '-') {
      ++p;
      if (!ReadNumber(p, z) || z < a) return out.GetSize();
    }
    parts.emplace_back(a, z);
    if (*p == ',') {
      ++p;
      continue;
    }
    if (*p == '\0') break;
    return out.GetSize();
  }
  for (auto [a, z] : parts) {
    long lo = a - base, hi = z - base;
    if (hi < 0 || lo >= pageCount) continue;
    if (lo < 0) lo = 0;
    if (hi >= pageCount) hi = pageCount - 1;
    for (long i = lo; i <= hi; ++i) add(i);
  }
  return out.GetSize();
}

}  // namespace

CCA_String GetDllPath(const char* libraryName) {
  if (!libraryName) return CCA_String();
  DllSearch s;
  s.wanted1 = std::string("lib") + libraryName + ".so";
  s.wanted2 = libraryName;
  dl_iterate_phdr(VisitLibrary, &s);
  return CCA_String(s.found);
}

int ParsePageIndexRange(const char* text, int pageCount, CCA_ArrayTemplate<int>& out, int) {
  return ParseRange(text, pageCount, out, 0);
}

int ParsePageNumberRange(const char* text, int pageCount, CCA_ArrayTemplate<int>& out, int) {
  return ParseRange(text, pageCount, out, 1);
}
