// The parts of the real invoice packages that the pipeline fuzz target replaces, and the
// in-memory rebuilding of a package with one part replaced (libzip, stored entries).
//
// The packages are read from BILLTALLY_SAMPLES (the samples folder or its ofd/ folder), else
// from the folder compiled in as BILLTALLY_SAMPLES_DIR.
#pragma once

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace pipefuzz {

constexpr const char* kSampleNames[] = {"standard-1p.ofd", "standard-goodslist-5p.ofd", "digital-special-1p.ofd"};
constexpr int kSampleCount = 3;

// The part an input replaces, chosen by its first byte.
enum Part : int {
  kPageContent = 0,  // page 0's Content.xml
  kTemplateContent,  // the template page of page 0
  kAttachment,       // the original_invoice attachment
  kCustomTag,        // the custom tag XML (the file CustomTags.xml points to)
  kDocumentXml,      // Doc_0/Document.xml
  kMetadata,         // the CustomDatas block of OFD.xml
  kPartCount
};
constexpr const char* kPartNames[] = {"page", "template", "attachment", "tag", "document", "metadata"};

struct Entry {
  std::string name;
  std::string bytes;
};

struct Package {
  std::string sample;
  std::vector<Entry> entries;  // in archive order
  int partEntry[kPartCount] = {-1, -1, -1, -1, -1, -1};
  // The CustomDatas block of OFD.xml: [metaBegin, metaEnd) of that entry.
  std::size_t metaBegin = 0, metaEnd = 0;
};

inline std::string SamplesDir() {
#ifdef BILLTALLY_SAMPLES_DIR
  std::string dir = BILLTALLY_SAMPLES_DIR;
#else
  std::string dir;
#endif
  if (const char* env = std::getenv("BILLTALLY_SAMPLES"); env && *env) dir = env;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::error_code ec;
  if (std::filesystem::is_directory(dir + "/ofd", ec)) return dir + "/ofd";
  return dir;
}

inline bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

inline bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Reads every entry of the zip in bytes.
inline bool ReadZip(const std::string& bytes, std::vector<Entry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!src) return false;
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!za) {
    zip_source_free(src);
    return false;
  }
  bool ok = true;
  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n && ok; ++i) {
    zip_stat_t st;
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
      ok = false;
      break;
    }
    Entry e;
    e.name = st.name;
    if (!e.name.empty() && e.name.back() == '/') continue;  // folders
    e.bytes.resize(static_cast<std::size_t>(st.size));
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (!f) {
      ok = false;
      break;
    }
    zip_int64_t got = e.bytes.empty() ? 0 : zip_fread(f, e.bytes.data(), e.bytes.size());
    zip_fclose(f);
    if (got != static_cast<zip_int64_t>(e.bytes.size())) {
      ok = false;
      break;
    }
    entries.push_back(std::move(e));
  }
  zip_close(za);
  return ok;
}

// Loads one sample and finds its parts. Returns false (with a message on stderr) when the
// sample is missing or lacks a part every sample must have.
inline bool LoadPackage(const char* sample, Package& pkg) {
  std::string bytes;
  std::string path = SamplesDir() + "/" + sample;
  if (!ReadFile(path, bytes)) {
    std::fprintf(stderr, "pipeline: cannot read %s; set BILLTALLY_SAMPLES\n", path.c_str());
    return false;
  }
  pkg.sample = sample;
  if (!ReadZip(bytes, pkg.entries)) {
    std::fprintf(stderr, "pipeline: %s is not a readable zip\n", path.c_str());
    return false;
  }
  for (std::size_t i = 0; i < pkg.entries.size(); ++i) {
    const std::string& n = pkg.entries[i].name;
    int at = static_cast<int>(i);
    if (n == "Doc_0/Pages/Page_0/Content.xml")
      pkg.partEntry[kPageContent] = at;
    else if (n == "Doc_0/Tpls/Tpl_0/Content.xml")
      pkg.partEntry[kTemplateContent] = at;
    else if (EndsWith(n, "/original_invoice.xml"))
      pkg.partEntry[kAttachment] = at;
    else if (n.rfind("Doc_0/Tags/", 0) == 0 && n != "Doc_0/Tags/CustomTags.xml")
      pkg.partEntry[kCustomTag] = at;
    else if (n == "Doc_0/Document.xml")
      pkg.partEntry[kDocumentXml] = at;
    else if (n == "OFD.xml") {
      const std::string& x = pkg.entries[i].bytes;
      std::size_t b = x.find("<ofd:CustomDatas>");
      const std::string close = "</ofd:CustomDatas>";
      std::size_t e = b == std::string::npos ? std::string::npos : x.find(close, b);
      if (e != std::string::npos) {
        pkg.partEntry[kMetadata] = at;
        pkg.metaBegin = b;
        pkg.metaEnd = e + close.size();
      }
    }
  }
  for (int p : {kPageContent, kTemplateContent, kDocumentXml, kMetadata})
    if (pkg.partEntry[p] < 0) {
      std::fprintf(stderr, "pipeline: %s has no %s part\n", sample, kPartNames[p]);
      return false;
    }
  return true;
}

// The current bytes of a part.
inline std::string PartBytes(const Package& pkg, int part) {
  int at = pkg.partEntry[part];
  if (at < 0) return std::string();
  const std::string& x = pkg.entries[static_cast<std::size_t>(at)].bytes;
  if (part == kMetadata) return x.substr(pkg.metaBegin, pkg.metaEnd - pkg.metaBegin);
  return x;
}

// The package as a zip (stored entries) with `part` replaced by `replacement`; "" on failure.
inline std::string BuildZip(const Package& pkg, int part, const std::string& replacement) {
  std::string replaced;
  int at = pkg.partEntry[part];
  if (at >= 0) {
    const std::string& x = pkg.entries[static_cast<std::size_t>(at)].bytes;
    if (part == kMetadata)
      replaced = x.substr(0, pkg.metaBegin) + replacement + x.substr(pkg.metaEnd);
    else
      replaced = replacement;
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!out) return std::string();
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  if (!za) {
    zip_source_free(out);
    return std::string();
  }
  bool ok = true;
  for (std::size_t i = 0; i < pkg.entries.size() && ok; ++i) {
    const std::string& data = static_cast<int>(i) == at ? replaced : pkg.entries[i].bytes;
    zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
    if (!s) {
      ok = false;
      break;
    }
    zip_int64_t idx = zip_file_add(za, pkg.entries[i].name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(s);
      ok = false;
      break;
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
  }
  if (!ok || zip_close(za) != 0) {
    if (!ok) zip_discard(za);
    zip_source_free(out);
    return std::string();
  }
  std::string bytes;
  zip_stat_t st;
  if (zip_source_stat(out, &st) == 0 && zip_source_open(out) == 0) {
    bytes.resize(static_cast<std::size_t>(st.size));
    zip_int64_t got = bytes.empty() ? 0 : zip_source_read(out, bytes.data(), bytes.size());
    zip_source_close(out);
    if (got != static_cast<zip_int64_t>(bytes.size())) bytes.clear();
  }
  zip_source_free(out);
  return bytes;
}

// The sample and part an input's first byte selects; a sample without that part (the
// attachment of digital-special-1p) hands the input to the next sample that has it.
inline std::pair<int, int> Select(const Package* pkgs, unsigned char first) {
  int part = (first / kSampleCount) % kPartCount;
  int sample = first % kSampleCount;
  for (int k = 0; k < kSampleCount; ++k) {
    int s = (sample + k) % kSampleCount;
    if (pkgs[s].partEntry[part] >= 0) return {s, part};
  }
  return {sample, part};
}

// The first byte that selects (sample, part).
inline unsigned char SelectorByte(int sample, int part) {
  return static_cast<unsigned char>(part * kSampleCount + sample);
}

}  // namespace pipefuzz
