#include "ofd/package.h"
#include "unicode/xml_encoding.h"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ofd/path.h"

namespace ofd {

namespace {

std::string FoldAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

pugi::xml_node ChildByLocalName(pugi::xml_node parent, const char* name) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && std::strcmp(LocalName(c.name()), name) == 0) return c;
  return pugi::xml_node();
}

const char* ChildText(pugi::xml_node parent, const char* name) { return ChildByLocalName(parent, name).child_value(); }

pugi::xml_attribute AttrByLocalName(pugi::xml_node node, const char* name) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    if (std::strcmp(LocalName(a.name()), name) == 0) return a;
  return pugi::xml_attribute();
}

Package::Package(std::string bytes, const Limits& limits) : bytes_(std::move(bytes)), limits_(limits) {}

Package::~Package() {
  if (zip_) zip_discard(zip_);
}

std::unique_ptr<Package> Package::OpenFile(const std::string& path, const Limits& limits, Error& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = Error::Make(ErrorCode::kIo, "cannot open file: " + path);
    return nullptr;
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    error = Error::Make(ErrorCode::kIo, "cannot read file: " + path);
    return nullptr;
  }
  const bool regular = S_ISREG(st.st_mode);
  if (regular && static_cast<std::uint64_t>(st.st_size) > limits.maxPackageBytes) {
    error = Error::Make(ErrorCode::kTooLarge, "package file larger than the limit: " + path);
    return nullptr;
  }
  // A regular file is read in its declared size; anything else (a pipe, a device) up to the
  // limit and one byte more, to tell a package of exactly the limit from a larger one.
  std::string bytes(regular ? static_cast<std::size_t>(st.st_size) : std::size_t{1} << 16, '\0');
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (regular || bytes.size() > limits.maxPackageBytes) break;
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, limits.maxPackageBytes + 1));
    }
    const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = Error::Make(ErrorCode::kIo, "cannot read file: " + path);
      return nullptr;
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (regular && have != bytes.size()) {
    error = Error::Make(ErrorCode::kIo, "cannot read file: " + path);
    return nullptr;
  }
  bytes.resize(have);
  if (have > limits.maxPackageBytes) {
    error = Error::Make(ErrorCode::kTooLarge, "package file larger than the limit: " + path);
    return nullptr;
  }
  return OpenMemory(std::move(bytes), limits, error);
}

std::unique_ptr<Package> Package::OpenMemory(std::string bytes, const Limits& limits, Error& error) {
  if (bytes.size() > limits.maxPackageBytes) {
    error = Error::Make(ErrorCode::kTooLarge, "package larger than the limit");
    return nullptr;
  }
  std::unique_ptr<Package> p(new Package(std::move(bytes), limits));
  if (!p->Init(error)) return nullptr;
  return p;
}

bool Package::Init(Error& error) {
  // An empty buffer is not a zip; libzip would create an empty archive from it.
  if (bytes_.empty()) {
    error = Error::Make(ErrorCode::kNotZip, "empty file is not a zip package");
    return false;
  }
  std::size_t n = 0;
  if (zipdir::Read(bytes_, limits_.maxEntries, records_)) {
    n = records_.size();
  } else {
    records_.clear();
    if (!OpenZip(error)) return false;
    zip_int64_t count = zip_get_num_entries(zip_, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > limits_.maxEntries) {
      error = Error::Make(ErrorCode::kTooLarge, "too many zip entries");
      return false;
    }
    n = static_cast<std::size_t>(count);
  }
  order_.reserve(n);
  std::vector<std::string> raw;  // entry names as the zip holds them, by order_ position
  raw.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view sv;
    if (!records_.empty()) {
      sv = records_[i].name;
    } else {
      const char* name = zip_get_name(zip_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      if (!name) continue;
      sv = name;
    }
    if (!sv.empty() && (sv.back() == '/' || sv.back() == '\\')) continue;  // folder
    std::optional<std::string> norm = NormalizePath(sv);
    // One view of the package: every entry has one canonical name, and no name climbs out of
    // the root. A package that another reader could resolve differently is refused.
    if (!norm) {
      error = Error::Make(ErrorCode::kBadReference,
                          "ambiguous package: entry name \"" + std::string(sv) + "\" points outside the package");
      return false;
    }
    order_.push_back({std::move(*norm), static_cast<std::int64_t>(i)});
    raw.emplace_back(sv);
  }
  byName_.resize(order_.size());
  for (std::uint32_t k = 0; k < byName_.size(); ++k) byName_[k] = k;
  std::stable_sort(byName_.begin(), byName_.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return order_[a].name < order_[b].name; });
  // Two entries resolving to one name ("Doc_0/../OFD.xml" and "OFD.xml", "./a" and "a", or
  // the same name twice) would let readers disagree on which one the package holds.
  for (std::size_t k = 1; k < byName_.size(); ++k) {
    const Entry& a = order_[byName_[k - 1]];
    const Entry& b = order_[byName_[k]];
    if (a.name == b.name) {
      error = Error::Make(ErrorCode::kBadReference, "ambiguous package: entries \"" + raw[byName_[k - 1]] +
                                                        "\" and \"" + raw[byName_[k]] + "\" both name " + a.name);
      return false;
    }
  }
  return true;
}

bool Package::OpenZip(Error& error) {
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* src = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &zerr);
  if (!src) {
    error = Error::Make(ErrorCode::kNotZip, zip_error_strerror(&zerr));
    zip_error_fini(&zerr);
    return false;
  }
  zip_ = zip_open_from_source(src, ZIP_RDONLY, &zerr);
  if (!zip_) {
    zip_source_free(src);
    error = Error::Make(ErrorCode::kNotZip, std::string("not a readable zip package: ") + zip_error_strerror(&zerr));
    zip_error_fini(&zerr);
    return false;
  }
  zip_error_fini(&zerr);
  // The in-place directory and libzip's must list the same entries for indexes to agree.
  if (!records_.empty() && zip_get_num_entries(zip_, 0) != static_cast<zip_int64_t>(records_.size())) {
    error = Error::Make(ErrorCode::kNotZip, "not a readable zip package: inconsistent directory");
    return false;
  }
  return true;
}

const Package::Entry* Package::EntryOf(std::string_view normalisedPath) const {
  auto it = std::lower_bound(byName_.begin(), byName_.end(), normalisedPath,
                             [&](std::uint32_t k, std::string_view key) { return order_[k].name < key; });
  if (it != byName_.end() && order_[*it].name == normalisedPath) return &order_[*it];
  // Ignoring ASCII case: the first entry in zip order whose folded name matches. The folded
  // table is made on the first look-up that needs it; most packages never do.
  if (!foldedMade_) {
    foldedMade_ = true;
    folded_.reserve(order_.size());
    for (std::uint32_t k = 0; k < order_.size(); ++k) folded_.emplace_back(FoldAscii(order_[k].name), k);
    std::stable_sort(folded_.begin(), folded_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  const std::string key = FoldAscii(normalisedPath);
  auto jt = std::lower_bound(folded_.begin(), folded_.end(), key,
                             [](const auto& e, const std::string& k) { return e.first < k; });
  if (jt != folded_.end() && jt->first == key) return &order_[jt->second];
  return nullptr;
}

std::optional<std::int64_t> Package::IndexOf(std::string_view normalisedPath) const {
  const Entry* e = EntryOf(normalisedPath);
  if (!e) return std::nullopt;
  return e->index;
}

std::optional<std::size_t> Package::SizeBound(std::string_view normalisedPath) const {
  const Entry* e = EntryOf(normalisedPath);
  if (!e || records_.empty()) return std::nullopt;
  return records_[static_cast<std::size_t>(e->index)].size;
}

std::optional<std::string> Package::Find(std::string_view normalisedPath) const {
  const Entry* e = EntryOf(normalisedPath);
  if (!e) return std::nullopt;
  return e->name;
}

std::vector<std::string> Package::EntryNames() const {
  std::vector<std::string> out;
  out.reserve(byName_.size());
  for (const Entry& e : order_) out.push_back(e.name);
  return out;
}

void Package::Buffer::Grow(std::size_t atLeast) {
  if (atLeast <= capacity) return;
  // The first allocation is exactly what is asked for (the declared size of the entry): a
  // larger one costs page faults on every part once it is past the allocator's mmap threshold.
  std::size_t cap = capacity ? capacity : atLeast;
  while (cap < atLeast) cap *= 2;
  std::unique_ptr<char[]> grown(new char[cap]);  // not zero-filled: inflating overwrites it
  if (size) std::memcpy(grown.get(), data.get(), size);
  data = std::move(grown);
  capacity = cap;
}

std::optional<std::string> Package::Read(std::string_view normalisedPath, Error& error) {
  Buffer buf;
  if (!ReadInto(normalisedPath, error, buf)) return std::nullopt;
  return std::string(buf.data.get(), buf.size);
}

bool Package::ReadInto(std::string_view normalisedPath, Error& error, Buffer& out) {
  std::optional<std::int64_t> idx = IndexOf(normalisedPath);
  if (!idx) {
    error = Error::Make(ErrorCode::kMissingPart, "no such part: " + std::string(normalisedPath));
    return false;
  }
  std::size_t budget = limits_.maxEntryBytes;
  std::size_t docLeft = limits_.maxDocumentBytes > inflated_ ? limits_.maxDocumentBytes - inflated_ : 0;
  bool docBound = docLeft < budget;
  if (docBound) budget = docLeft;
  if (docBound && budget == 0) {
    error = Error::Make(ErrorCode::kTooLarge, "document inflates past its limit at " + std::string(normalisedPath));
    return false;
  }

  if (!records_.empty()) {
    if (ReadDirect(records_[static_cast<std::size_t>(*idx)], budget, out)) {
      inflated_ += out.size;
      return true;
    }
    if (!zip_ && !OpenZip(error)) return false;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  std::size_t reserve = 0;
  if (zip_stat_index(zip_, static_cast<zip_uint64_t>(*idx), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
    // The declared size only sizes the first allocation; it is never trusted beyond that.
    reserve = st.size < budget ? static_cast<std::size_t>(st.size) : budget;
    if (reserve > (1u << 20)) reserve = 1u << 20;
  }
  if (ReadWhole(*idx, st, budget, out)) {
    inflated_ += out.size;
    return true;
  }
  zip_file_t* zf = zip_fopen_index(zip_, static_cast<zip_uint64_t>(*idx), 0);
  if (!zf) {
    error = Error::Make(ErrorCode::kNotZip,
                        "cannot open zip entry " + std::string(normalisedPath) + ": " + zip_strerror(zip_));
    return false;
  }
  out.size = 0;
  // Room for the declared size and the probe byte below, so that an entry whose size was
  // declared right is read without growing the buffer.
  out.Grow(reserve + 1);
  bool failed = false, tooLarge = false;
  for (;;) {
    // One byte more than the budget is asked for, so that an entry of exactly the budget
    // still reads while a larger one is caught. The buffer doubles when full; it never holds
    // more than the budget and that byte.
    std::size_t room = budget - out.size + 1;
    if (out.size == out.capacity) out.Grow(out.size + (room < 4096 ? room : 4096));
    std::size_t free = out.capacity - out.size;
    std::size_t want = free < room ? free : room;
    zip_int64_t got = zip_fread(zf, out.data.get() + out.size, want);
    if (got < 0) {
      failed = true;
      break;
    }
    if (got == 0) break;
    out.size += static_cast<std::size_t>(got);
    if (out.size > budget) {
      tooLarge = true;
      break;
    }
  }
  std::string zmsg = failed ? zip_file_strerror(zf) : "";
  zip_fclose(zf);
  // The probe byte past the budget is not counted: the total never exceeds the limit.
  inflated_ += out.size < budget ? out.size : budget;
  if (tooLarge) {
    error = Error::Make(ErrorCode::kTooLarge, std::string(docBound ? "document inflates past its limit at "
                                                                   : "zip entry inflates past its limit: ") +
                                                  std::string(normalisedPath));
    return false;
  }
  if (failed) {
    error = Error::Make(ErrorCode::kNotZip, "damaged zip entry " + std::string(normalisedPath) + ": " + zmsg);
    return false;
  }
  return true;
}

namespace {

// One decompressor per thread, made on its first deflated entry: it holds only tables that each
// call rebuilds, and making one costs more than inflating a small part.
libdeflate_decompressor* ThreadDecompressor() {
  struct Owner {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Owner() {
      if (d) libdeflate_free_decompressor(d);
    }
  };
  thread_local Owner owner;
  return owner.d;
}

}  // namespace

namespace {

constexpr std::uint64_t kMaxDeflateRatio = 1032;  // the most a deflate stream can expand

// Whether a declared entry is one for the one-call read: within the budget, and for a
// deflated one a declared size that its compressed size can reach.
bool Plausible(bool stored, std::uint64_t compSize, std::uint64_t size, std::size_t budget) {
  if (size > budget) return false;
  if (stored) return compSize == size;
  return compSize != 0 && size / kMaxDeflateRatio <= compSize;
}

}  // namespace

// An entry whose central-directory record is consistent (not encrypted, stored or deflated,
// a declared size within the budget that deflate can reach from the compressed size) is read
// raw (in place from the package bytes, else through libzip) and inflated in one call into a
// buffer of exactly the declared size, then checked against the declared CRC. Anything else, or any mismatch (the data
// inflates to another size, is damaged, or fails the CRC), answers false and leaves the entry to the streaming read,
// which finds and reports the fault as it always has.
bool Package::Inflate(const char* comp, std::size_t compSize, bool stored, std::size_t size, std::uint32_t crc,
                      Buffer& out) {
  out.size = 0;
  out.Grow(size + 1);
  if (stored) {
    if (size) std::memcpy(out.data.get(), comp, size);
  } else {
    libdeflate_decompressor* d = ThreadDecompressor();
    if (!d || libdeflate_deflate_decompress(d, comp, compSize, out.data.get(), size, nullptr) != LIBDEFLATE_SUCCESS)
      return false;
  }
  if (libdeflate_crc32(0, out.data.get(), size) != crc) return false;
  out.size = size;
  return true;
}

bool Package::ReadWhole(std::int64_t index, const zip_stat_t& st, std::size_t budget, Buffer& out) {
  const zip_uint64_t need =
      ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_ENCRYPTION_METHOD;
  if ((st.valid & need) != need || st.encryption_method != ZIP_EM_NONE) return false;
  const bool stored = st.comp_method == ZIP_CM_STORE;
  if (!stored && st.comp_method != ZIP_CM_DEFLATE) return false;
  if (!Plausible(stored, st.comp_size, st.size, budget) || st.comp_size > bytes_.size()) return false;
  const std::size_t compSize = static_cast<std::size_t>(st.comp_size);
  zip_file_t* zf = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), ZIP_FL_COMPRESSED);
  if (!zf) return false;
  if (raw_.capacity < compSize) raw_.Grow(compSize ? compSize : 1);
  const zip_int64_t got = compSize ? zip_fread(zf, raw_.data.get(), compSize) : 0;
  zip_fclose(zf);
  if (got < 0 || static_cast<std::size_t>(got) != compSize) return false;
  return Inflate(raw_.data.get(), compSize, stored, static_cast<std::size_t>(st.size),
                 static_cast<std::uint32_t>(st.crc), out);
}

// The package bytes hold the entry's data: it is inflated from where it lies.
bool Package::ReadDirect(const zipdir::Record& record, std::size_t budget, Buffer& out) {
  const bool stored = record.method == 0;
  if (!Plausible(stored, record.compSize, record.size, budget)) return false;
  std::string_view data;
  if (!zipdir::Data(bytes_, record, data)) return false;
  return Inflate(data.data(), data.size(), stored, record.size, record.crc, out);
}

Package::Part& Package::ReadPart(const std::string& key) {
  auto it = parts_.find(key);
  if (it != parts_.end()) return *it->second;
  auto part = std::make_unique<Part>();
  if (ReadInto(key, part->error, part->bytes)) {
    ++parsedCount_;
    Buffer& b = part->bytes;
    // Parts declared in the GB family are read as UTF-8 after conversion; a part that is not
    // valid in its declared charset stays as it is and is parsed as UTF-8.
    if (unicode::DeclaredCharset(b.data.get(), b.size) == unicode::XmlCharset::kGb18030) {
      std::string text(b.data.get(), b.size);
      if (unicode::ConvertXmlToUtf8(text)) {
        b.size = 0;
        b.Grow(text.size() + 1);
        std::memcpy(b.data.get(), text.data(), text.size());
        b.size = text.size();
      }
    }
    part->read = true;
  }
  Part& out = *part;
  parts_.emplace(key, std::move(part));
  return out;
}

const pugi::xml_document* Package::Parse(const std::string& key, Part& part) {
  if (part.parsed) return part.ok ? &part.doc : nullptr;
  part.parsed = true;
  if (!part.read) return nullptr;  // the read error is kept
  Buffer& b = part.bytes;
  // Whitespace-only text is kept when it is an element's only child: a TextCode holding
  // a single space is a glyph.
  // No end-of-line or attribute whitespace normalisation: the reader splits on any
  // whitespace itself, and skipping both passes makes parsing faster.
  unsigned opts = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_ws_pcdata_single;
  // Bytes handed out by XmlBytes are still looked at: parse a copy, not them.
  pugi::xml_parse_result r = part.handedOut ? part.doc.load_buffer(b.data.get(), b.size, opts)
                                            : part.doc.load_buffer_inplace(b.data.get(), b.size, opts);
  if (!r) {
    part.error = Error::Make(ErrorCode::kBadXml, "invalid XML in " + key + ": " + r.description() + " at offset " +
                                                     std::to_string(r.offset));
  } else if (!part.doc.document_element()) {
    part.error = Error::Make(ErrorCode::kBadXml, "no root element in " + key);
  } else {
    part.ok = true;
  }
  return part.ok ? &part.doc : nullptr;
}

const pugi::xml_document* Package::Xml(std::string_view normalisedPath) {
  std::string key(normalisedPath);
  return Parse(key, ReadPart(key));
}

bool Package::XmlBytes(std::string_view normalisedPath, std::string_view& bytes) {
  Part& part = ReadPart(std::string(normalisedPath));
  if (!part.read) return false;
  if (part.parsed && !part.handedOut && part.ok) {
    // Parsed in place already: the bytes are the parser's now. Callers fall back to Xml.
    return false;
  }
  if (part.parsed && !part.ok) return false;
  part.handedOut = true;
  bytes = std::string_view(part.bytes.data.get(), part.bytes.size);
  return true;
}

const Error* Package::PartError(std::string_view normalisedPath) const {
  auto it = parts_.find(std::string(normalisedPath));
  if (it == parts_.end() || it->second->ok) return nullptr;
  if (it->second->read && !it->second->parsed) return nullptr;  // read, not parsed yet
  return &it->second->error;
}

}  // namespace ofd
