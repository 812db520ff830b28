/*
 * Finds the folder of a loaded shared library and turns page range texts into zero-based page
 * indexes. The folder lookup walks the loaded objects with a callback that stops at the first
 * match. The range functions share one routine, which splits the text into pairs, then checks or
 * clamps them against the page count, and only then adds indexes. A base of 0 or 1 separates
 * indexes from page numbers, and a strict flag decides whether a part outside the document is an
 * error or is cut down.
 */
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

// Callback for dl_iterate_phdr: a nonzero return ends the walk, so the first match wins. Entries
// without a name, such as the main program, are skipped.
int VisitLibrary(struct dl_phdr_info* info, size_t, void* data) {
  auto* s = static_cast<DllSearch*>(data);
  if (!info->dlpi_name || !*info->dlpi_name) return 0;
  std::string path = info->dlpi_name;
  size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // lib<name>.so, lib<name>.so.1, or the exact file name.
  if (base == s->wanted1 || base.rfind(s->wanted1 + ".", 0) == 0 || base == s->wanted2) {
    // The slash is kept so that a caller can append a file name directly; a bare name yields "./".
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
    // Once v has nine digits, further ones are consumed but not added, so v stays at or below
    // 999999999 and cannot overflow a 32-bit long.
    if (v < 100000000) v = v * 10 + (*p - '0');
    ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  out = v;
  return true;
}

// The parts of a range text (trimmed, not "ALL") as (first, last) pairs as written; false, with
// *bad set to the part, for a part that is not N or N-M with N <= M.
bool ReadParts(const std::string& t, std::vector<std::pair<long, long>>& parts, std::string* bad) {
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = t.find(',', from);
    const std::string part = t.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    const char* p = part.c_str();
    long a = 0, z = 0;
    bool ok = ReadNumber(p, a);
    z = a;
    if (ok && *p == '-') {
      ++p;
      ok = ReadNumber(p, z) && z >= a;
    }
    // Text left after the number fails the part, so "1 2" is refused, as are "5-3" and the empty
    // part in "1,,3".
    if (!ok || *p != '\0') {
      if (bad) {
        std::size_t b = part.find_first_not_of(" \t"), e = part.find_last_not_of(" \t");
        *bad = b == std::string::npos ? std::string() : part.substr(b, e - b + 1);
      }
      return false;
    }
    parts.emplace_back(a, z);
    if (comma == std::string::npos) return true;
    from = comma + 1;
  }
}

// strict: a malformed text or a part naming a page the document does not have selects nothing
// and sets *error; otherwise such parts are dropped (and a malformed text selects nothing).
int ParseRange(const char* text, int pageCount, CCA_ArrayTemplate<int>& out, long base, bool strict,
               std::string* error) {
  // Strict mode goes on with zero pages, so that a named page still produces an error.
  if (!text || (!strict && pageCount <= 0)) return out.GetSize();
  if (pageCount < 0) pageCount = 0;
  std::string t = text;
  size_t b = t.find_first_not_of(" \t");
  size_t e = t.find_last_not_of(" \t");
  t = b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
  std::vector<bool> taken(static_cast<size_t>(pageCount), false);
  // Indexes already in out count as taken, so a caller can add to a filled array without
  // duplicates.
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
  std::string bad;
  if (!ReadParts(t, parts, &bad)) {
    if (error)
      *error = "page list \"" + bad + "\" is not a page " + (base ? "number" : "index") + " or range such as " +
               (base ? "1,3-5" : "0,2-4");
    return out.GetSize();
  }
  // All parts are checked before any is added. With 5 pages and base 1, "1,3-6" fails because 6 -
  // 1 is not below 5, and the message names page 6.
  if (strict) {
    for (auto [a, z] : parts) {
      if (a >= base && z - base < pageCount) continue;
      if (error) {
        const long wrong = a < base ? a : z;
        *error = "the document has " + std::to_string(pageCount) + (pageCount == 1 ? " page" : " pages");
        if (base)
          *error += ", not page " + std::to_string(wrong);
        else
          *error += (pageCount ? " (indexes 0-" + std::to_string(pageCount - 1) + ")" : std::string()) +
                    ", not page index " + std::to_string(wrong);
      }
      return out.GetSize();
    }
  }
  for (auto [a, z] : parts) {
    // With 5 pages and base 1, "4-9" gives lo 3 and hi 8, which is cut to 4, so indexes 3 and 4
    // are added. Clamping first also keeps a huge range from looping past the document.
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
  return ParseRange(text, pageCount, out, 0, false, nullptr);
}

int ParsePageNumberRange(const char* text, int pageCount, CCA_ArrayTemplate<int>& out, int) {
  return ParseRange(text, pageCount, out, 1, false, nullptr);
}

bool ParsePageRangeChecked(const char* text, int pageCount, bool numbers, CCA_ArrayTemplate<int>& out,
                           CCA_String* error) {
  std::string why;
  out.RemoveAll();
  ParseRange(text ? text : "", pageCount, out, numbers ? 1 : 0, true, &why);
  // The message is the failure signal, since a count of 0 is also the valid result of "ALL" on an
  // empty document.
  if (why.empty()) return true;
  out.RemoveAll();
  if (error) *error = CCA_String(why);
  return false;
}
