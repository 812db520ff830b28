// The in-place zip directory against libzip: every package it takes must be one that libzip
// opens with the same entries, and every part read through it must be what libzip reads.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ofd/package.h"
#include "ofd/path.h"
#include "ofd/zip_directory.h"
#include "ofd_test_util.h"
#include "tests/support/samples.h"

namespace {

using ofd::Error;
using ofd::Package;
namespace zipdir = ofd::zipdir;

struct Libzip {
  zip_t* z = nullptr;
  explicit Libzip(const std::string& bytes) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (src) {
      z = zip_open_from_source(src, ZIP_RDONLY, &err);
      if (!z) zip_source_free(src);
    }
    zip_error_fini(&err);
  }
  ~Libzip() {
    if (z) zip_discard(z);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
      const char* n = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      out.push_back(n ? n : "<none>");
    }
    return out;
  }
  // The bytes of an entry, or nullopt when libzip cannot read it whole.
  std::optional<std::string> Read(zip_uint64_t index) const {
    zip_file_t* f = zip_fopen_index(z, index, 0);
    if (!f) return std::nullopt;
    std::string out;
    char buf[4096];
    zip_int64_t got;
    while ((got = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(got));
    zip_fclose(f);
    if (got < 0) return std::nullopt;
    return out;
  }
};

std::uint32_t At32(const std::string& s, std::size_t p) {
  std::uint32_t v;
  std::memcpy(&v, s.data() + p, 4);
  return v;
}
std::uint16_t At16(const std::string& s, std::size_t p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[p]) | (static_cast<unsigned char>(s[p + 1]) << 8));
}
void Put16(std::string& s, std::size_t p, std::uint16_t v) {
  s[p] = static_cast<char>(v & 0xFF);
  s[p + 1] = static_cast<char>(v >> 8);
}

std::uint32_t Crc32(std::string_view s) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Offsets of the end record and of the central records of a package built in the plain form.
struct Layout {
  std::size_t end = 0;
  std::vector<std::size_t> central;
};
Layout LayoutOf(const std::string& zip) {
  Layout l;
  l.end = zip.rfind("PK\x05\x06");
  std::size_t p = At32(zip, l.end + 16);
  for (int i = 0; i < At16(zip, l.end + 10); ++i) {
    l.central.push_back(p);
    p += 46 + At16(zip, p + 28) + At16(zip, p + 30) + At16(zip, p + 32);
  }
  return l;
}

// Whether the package reads through Package exactly as through libzip: same entries, and for
// the entry at `index` (every entry when npos) the same bytes or a failure on both sides.
void ExpectSameAsLibzip(const std::string& zip, std::size_t index, const std::string& what) {
  Libzip lz(zip);
  Error e;
  std::unique_ptr<Package> pkg = Package::OpenMemory(zip, ofd::Limits{}, e);
  // The served names: libzip's entries normalised, folders left out. A name that escapes the
  // root or resolves to a name already there makes the package ambiguous: it is refused.
  std::vector<std::pair<std::string, zip_uint64_t>> served;
  bool ambiguous = false;
  std::vector<std::string> names = lz.z ? lz.Names() : std::vector<std::string>{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& raw = names[i];
    if (!raw.empty() && (raw.back() == '/' || raw.back() == '\\')) continue;
    std::optional<std::string> norm = ofd::NormalizePath(raw);
    if (!norm) {
      ambiguous = true;
      continue;
    }
    bool seen = false;
    for (const auto& s : served) seen = seen || s.first == *norm;
    ambiguous = ambiguous || seen;
    if (!seen) served.emplace_back(*norm, i);
  }
  if (lz.z && ambiguous) {
    EXPECT_FALSE(pkg) << what;
    EXPECT_NE(e.message.find("ambiguous package"), std::string::npos) << what << ": " << e.message;
    return;
  }
  ASSERT_EQ(lz.z != nullptr, pkg != nullptr) << what << ": " << e.message;
  if (!pkg) return;
  std::vector<std::string> listed = pkg->EntryNames();
  std::vector<std::string> expected;
  for (const auto& s : served) expected.push_back(s.first);
  // EntryNames lists every entry, in zip order.
  ASSERT_EQ(listed, expected) << what;
  for (const auto& s : served) {
    if (index != std::string::npos && s.second != index) continue;
    std::optional<std::string> want = lz.Read(s.second);
    Error re;
    std::optional<std::string> got = pkg->Read(s.first, re);
    ASSERT_EQ(want.has_value(), got.has_value()) << what << ": " << s.first << ": " << re.message;
    if (want) EXPECT_TRUE(*want == *got) << what << ": " << s.first;
  }
}

// The package with `field` appended to the extra fields of the central record at `at`.
std::string WithCentralExtra(std::string zip, std::size_t at, const std::string& field) {
  const Layout l = LayoutOf(zip);
  const std::size_t extraAt = at + 46 + At16(zip, at + 28);
  const std::size_t extraLen = At16(zip, at + 30);
  zip.insert(extraAt + extraLen, field);
  Put16(zip, at + 30, static_cast<std::uint16_t>(extraLen + field.size()));
  const std::size_t end = l.end + field.size();
  std::uint32_t dirSize = At32(zip, end + 12) + static_cast<std::uint32_t>(field.size());
  std::memcpy(&zip[end + 12], &dirSize, 4);
  return zip;
}

std::string ExtraField(std::uint16_t id, const std::string& data) {
  std::string f(4, '\0');
  Put16(f, 0, id);
  Put16(f, 2, static_cast<std::uint16_t>(data.size()));
  return f + data;
}

const std::string kPage = "<ofd:Page xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:Content/></ofd:Page>";

TEST(ZipDirectory, PlainPackagesAreReadInPlaceAndUnusualOnesAreLeftToLibzip) {
  const std::string plain = ofdtest::BuildZip(
      {{"OFD.xml", ofdtest::OfdXml()}, {"Doc_0/Document.xml", "<d/>"}, {"Doc_0/Pages/Page_0/Content.xml", kPage}});
  const Layout l = LayoutOf(plain);
  ASSERT_EQ(l.central.size(), 3u);
  auto with = [&](auto change) {
    std::string z = plain;
    change(z);
    return z;
  };
  struct Case {
    const char* what;
    std::string zip;
    bool inPlace;
  };
  const std::size_t c0 = l.central[0], c1 = l.central[1], c2 = l.central[2];
  // An Info-ZIP Unicode path field renames the entry for libzip: version 1, the CRC of the
  // name it replaces, the new name.
  std::string unicodePath(5, '\0');
  unicodePath[0] = 1;
  const std::uint32_t nameCrc = Crc32("Doc_0/Document.xml");
  std::memcpy(&unicodePath[1], &nameCrc, 4);
  unicodePath += "Doc_0/Renamed.xml";
  const Case cases[] = {
      {"plain", plain, true},
      {"archive comment", with([&](std::string& z) {
         Put16(z, l.end + 20, 5);
         z += "notes";
       }),
       true},
      {"bytes after the end record", plain + "x", false},
      {"comment shorter than declared", with([&](std::string& z) {
         Put16(z, l.end + 20, 9);
         z += "ab";
       }),
       false},
      {"a second end-record signature",
       ofdtest::BuildZip(
           {{"OFD.xml", ofdtest::OfdXml()}, {"blob", std::string("PK\x05\x06", 4) + std::string(30, 'x')}}, true),
       false},
      {"zip64 locator before the end record",
       with([&](std::string& z) { std::memcpy(&z[l.end - 20], "PK\x06\x07", 4); }), false},
      {"directory not ending at the end record", with([&](std::string& z) {
         std::uint32_t off = At32(z, l.end + 16) + 1;
         std::memcpy(&z[l.end + 16], &off, 4);
       }),
       false},
      {"encrypted entry", with([&](std::string& z) { z[c0 + 8] = static_cast<char>(z[c0 + 8] | 1); }), false},
      {"other compression method", with([&](std::string& z) { Put16(z, c2 + 10, 12); }), false},
      {"a timestamp extra field", WithCentralExtra(plain, c1, ExtraField(0x5455, std::string(5, '\1'))), true},
      {"a Unicode path extra field", WithCentralExtra(plain, c1, ExtraField(0x7075, unicodePath)), false},
      {"an extra field longer than its space", with([&](std::string& z) { Put16(z, c1 + 30, 2); }), false},
      {"second disk", with([&](std::string& z) { Put16(z, l.end + 4, 1); }), false},
      {"entry count off by one", with([&](std::string& z) {
         Put16(z, l.end + 8, 2);
         Put16(z, l.end + 10, 2);
       }),
       false},
      {"name not in ASCII, not flagged as UTF-8", with([&](std::string& z) { z[c0 + 46] = static_cast<char>(0xE4); }),
       true},
      {"name flagged as UTF-8, not in ASCII", with([&](std::string& z) {
         z[c0 + 9] = static_cast<char>(z[c0 + 9] | 0x08);
         z[c0 + 46] = static_cast<char>(0xE4);
       }),
       false},
      {"name flagged as UTF-8 with a control character", with([&](std::string& z) {
         z[c0 + 9] = static_cast<char>(z[c0 + 9] | 0x08);
         z[c0 + 47] = '\x07';
       }),
       false},
      {"name flagged as UTF-8 with a tab", with([&](std::string& z) {
         z[c0 + 9] = static_cast<char>(z[c0 + 9] | 0x08);
         z[c0 + 47] = '\t';
       }),
       true},
      {"NUL in a name", with([&](std::string& z) { z[c0 + 47] = '\0'; }), false},
  };
  for (const Case& c : cases) {
    std::vector<zipdir::Record> records;
    EXPECT_EQ(zipdir::Read(c.zip, 100, records), c.inPlace) << c.what;
    ExpectSameAsLibzip(c.zip, std::string::npos, c.what);
  }
  std::vector<zipdir::Record> records;
  EXPECT_FALSE(zipdir::Read(plain, 2, records)) << "more entries than the limit";
  ASSERT_TRUE(zipdir::Read(plain, 3, records));
  EXPECT_EQ(records[2].name, "Doc_0/Pages/Page_0/Content.xml");
  EXPECT_EQ(records[2].method, 8);
}

TEST(ZipDirectory, DamagedLocalHeadersAreLeftToLibzip) {
  const std::string plain = ofdtest::BuildZip(
      {{"OFD.xml", ofdtest::OfdXml()}, {"Doc_0/Document.xml", "<d/>"}, {"Doc_0/Pages/Page_0/Content.xml", kPage}});
  const Layout l = LayoutOf(plain);
  std::vector<zipdir::Record> records;
  ASSERT_TRUE(zipdir::Read(plain, 10, records));
  std::string_view data;
  ASSERT_TRUE(zipdir::Data(plain, records[2], data));
  const std::size_t local = records[2].localOffset;
  std::string badMagic = plain;
  badMagic[local + 3] = 'x';
  std::string longName = plain;
  Put16(longName, local + 26, 0xFFFF);
  std::string badExtra = plain;
  Put16(badExtra, local + 28, 3);  // three bytes cannot hold an extra field
  for (const std::string* z : {&badMagic, &longName, &badExtra}) {
    ASSERT_TRUE(zipdir::Read(*z, 10, records));
    EXPECT_FALSE(zipdir::Data(*z, records[2], data));
    ExpectSameAsLibzip(*z, 2, "local header");
  }
  // Many writers put a zip64 field in every local header; the sizes stay the directory's, so
  // such an entry is still read in place. The last entry's header grows by the field, and the
  // directory after it moves.
  std::string zip64Local = plain;
  const std::string field = ExtraField(0x0001, std::string(16, '\0'));
  const std::size_t extraAt = local + 30 + At16(plain, local + 26) + At16(plain, local + 28);
  zip64Local.insert(extraAt, field);
  Put16(zip64Local, local + 28, static_cast<std::uint16_t>(At16(plain, local + 28) + field.size()));
  const std::size_t end = l.end + field.size();
  const std::uint32_t dirOffset = At32(zip64Local, end + 16) + static_cast<std::uint32_t>(field.size());
  std::memcpy(&zip64Local[end + 16], &dirOffset, 4);
  ASSERT_TRUE(zipdir::Read(zip64Local, 10, records));
  EXPECT_TRUE(zipdir::Data(zip64Local, records[2], data));
  ExpectSameAsLibzip(zip64Local, std::string::npos, "zip64 field in a local header");
}

// Every byte of the directory, the end record and the first local header of real packages,
// changed a few ways: whatever the in-place reader takes reads exactly as libzip reads it.
TEST(ZipDirectory, ChangedDirectoryBytesReadAsLibzipReadsThem) {
  // libzip converts every entry's time when it opens a package; with TZ set, glibc does not
  // look at /etc/localtime for each of the thousands of opens below.
  if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 1);
  for (const char* sample : {"standard-1p.ofd", "standard-goodslist-5p.ofd"}) {
    const std::string zip = billtally_test::ReadSample(sample);
    if (zip.empty()) continue;
    const Layout l = LayoutOf(zip);
    ASSERT_FALSE(l.central.empty()) << sample;
    int taken = 0, refused = 0;
    // The first entry's local header, then the directory and the end record.
    const std::size_t firstData = 30 + At16(zip, 26) + At16(zip, 28);
    for (std::size_t p = 0; p < zip.size(); p = p + 1 == firstData ? l.central.front() : p + 1) {
      for (unsigned char v : {static_cast<unsigned char>(zip[p] ^ 0x01), static_cast<unsigned char>(0xFF)}) {
        if (v == static_cast<unsigned char>(zip[p])) continue;
        std::string z = zip;
        z[p] = static_cast<char>(v);
        std::vector<zipdir::Record> records;
        if (!zipdir::Read(z, 10000, records)) {
          ++refused;
          continue;
        }
        ++taken;
        // The record holding the changed byte, if any.
        std::size_t index = std::string::npos;
        for (std::size_t i = 0; i < l.central.size(); ++i)
          if (p >= l.central[i]) index = i;
        if (p < firstData) index = 0;                   // the samples' first entry is the first in the file
        if (p >= l.end) index = std::string::npos - 1;  // end record: no entry read
        ExpectSameAsLibzip(z, index, std::string(sample) + " byte " + std::to_string(p));
        if (HasFatalFailure()) return;
      }
    }
    EXPECT_GT(taken, 0) << sample;
    EXPECT_GT(refused, 0) << sample;
  }
}

}  // namespace
