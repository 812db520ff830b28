// Differential fuzz target for the in-place zip directory (ofd/zip_directory.h): every input
// it takes must be one that libzip opens with the same entry names, and every entry must read
// through the package exactly as libzip reads it (same bytes, or a failure on both sides).
// A difference aborts.
#include <algorithm>
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ofd/package.h"
#include "ofd/path.h"
#include "ofd/zip_directory.h"

namespace {

std::optional<std::string> LibzipRead(zip_t* z, zip_uint64_t index, std::size_t limit) {
  zip_file_t* f = zip_fopen_index(z, index, 0);
  if (!f) return std::nullopt;
  std::string out;
  char buf[4096];
  zip_int64_t got;
  while ((got = zip_fread(f, buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<std::size_t>(got));
    if (out.size() > limit) break;
  }
  zip_fclose(f);
  if (got < 0 || out.size() > limit) return std::nullopt;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", ":/etc/localtime", 0);  // libzip's mktime per entry, without a stat each
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<ofd::zipdir::Record> records;
  if (!ofd::zipdir::Read(bytes, 1000, records)) return 0;

  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
  if (!z && src) zip_source_free(src);
  zip_error_fini(&err);
  if (!z) std::abort();  // taken in place, refused by libzip
  if (zip_get_num_entries(z, 0) != static_cast<zip_int64_t>(records.size())) std::abort();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const char* name = zip_get_name(z, i, ZIP_FL_ENC_RAW);
    if (!name || records[i].name != name) std::abort();
  }

  ofd::Limits limits;
  limits.maxEntryBytes = 1u << 20;
  limits.maxDocumentBytes = 1u << 30;
  ofd::Error e;
  auto pkg = ofd::Package::OpenMemory(bytes, limits, e);
  // A package whose names escape the root or alias one another is refused as ambiguous;
  // every other one opens.
  std::vector<std::string> seen;
  bool ambiguous = false;
  for (const ofd::zipdir::Record& r : records) {
    std::string_view raw = r.name;
    if (!raw.empty() && (raw.back() == '/' || raw.back() == '\\')) continue;
    std::optional<std::string> norm = ofd::NormalizePath(raw);
    if (!norm || std::find(seen.begin(), seen.end(), *norm) != seen.end()) ambiguous = true;
    if (norm) seen.push_back(*norm);
  }
  if (ambiguous) {
    if (pkg) std::abort();
    zip_discard(z);
    return 0;
  }
  if (!pkg) std::abort();
  // Each name is served by the one entry that has it.
  std::vector<std::string> names = pkg->EntryNames();
  for (const std::string& n : names) {
    zip_int64_t index = -1;
    for (std::size_t i = 0; i < records.size() && index < 0; ++i) {
      std::string_view raw = records[i].name;
      if (!raw.empty() && (raw.back() == '/' || raw.back() == '\\')) continue;
      std::optional<std::string> norm = ofd::NormalizePath(raw);
      if (norm && *norm == n) index = static_cast<zip_int64_t>(i);
    }
    if (index < 0) std::abort();
    std::optional<std::string> want = LibzipRead(z, static_cast<zip_uint64_t>(index), limits.maxEntryBytes);
    ofd::Error re;
    std::optional<std::string> got = pkg->Read(n, re);
    if (want.has_value() != got.has_value()) std::abort();
    if (want && *want != *got) std::abort();
  }
  zip_discard(z);
  return 0;
}
