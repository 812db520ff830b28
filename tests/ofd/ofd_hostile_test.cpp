// Bad input: every case ends in a clear error from Open or an empty / bounded result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ofd/document.h"
#include "ofd_test_util.h"

namespace {

using ofd::Document;
using ofd::Error;
using ofd::ErrorCode;
using ofdtest::BuildZip;
using ofdtest::DocumentXml;
using ofdtest::OfdXml;
using ofdtest::OnePage;
using ofdtest::PageXml;
using ofdtest::TextObj;

// Many packages below hold this part but not the page it names, and several of them still have to
// open, so a missing page must not fail the open.
const std::string kDoc = DocumentXml("", "<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>");
// The object ID 5 and the text "ok" are what later tests read back, through ObjectText(2, 5), to
// prove that a sound page still reads beside a broken one.
const std::string kPage = PageXml(TextObj(5, "10 10 50 5", 3, "X=\"0\" Y=\"3\"", "ok"));

// One package for OpenMemory and the error code it must give; bytes is the whole zip, and name
// only labels a failing case.
struct OpenCase {
  const char* name;
  std::string bytes;
  ErrorCode code;
};

// The cases follow the order in which an open can fail: the zip itself, then OFD.xml, then its
// DocRoot, then Document.xml. Each stage has its own code, so a caller can tell a file that is no
// zip from a package with a part absent or unreadable.
TEST(OfdHostile, BrokenPackagesFailToOpenWithAReason) {
  std::string sample = ofdtest::ReadSample("standard-1p.ofd");
  ASSERT_FALSE(sample.empty());
  std::string corruptCentral = sample;
  // Overwrite the end-of-central-directory record.
  std::size_t eocd = corruptCentral.rfind(std::string("PK\x05\x06", 4));
  // The end record closes a zip, so rfind picks its last signature and not equal bytes in earlier
  // data. Without this check a miss would leave npos, and npos + 16 wraps round to index 15, so
  // the memset would overwrite the wrong bytes.
  ASSERT_NE(eocd, std::string::npos);
  // Bytes 16 to 19 of the end record hold the offset of the central directory; filled with 0xFF
  // they give 0xFFFFFFFF, far beyond the sample's length.
  std::memset(&corruptCentral[eocd + 16], 0xFF, 4);
  // kMissingPart covers both an empty DocRoot and one whose target is not in the zip. A DocRoot
  // that climbs out of the root is kBadReference instead, as no entry could ever match it.
  const std::vector<OpenCase> cases = {
      {"empty file", "", ErrorCode::kNotZip},
      {"not a zip", "this is plainly not a zip archive at all", ErrorCode::kNotZip},
      {"truncated zip", sample.substr(0, sample.size() / 2), ErrorCode::kNotZip},
      {"central directory offset past the end", corruptCentral, ErrorCode::kNotZip},
      {"missing OFD.xml", BuildZip({{"Doc_0/Document.xml", kDoc}}), ErrorCode::kMissingPart},
      {"OFD.xml not XML", BuildZip({{"OFD.xml", "<ofd:OFD><unclosed"}}), ErrorCode::kBadXml},
      {"OFD.xml of another kind", BuildZip({{"OFD.xml", "<html/>"}}), ErrorCode::kBadXml},
      {"no DocRoot", BuildZip({{"OFD.xml", OfdXml("")}}), ErrorCode::kMissingPart},
      {"DocRoot escapes the package", BuildZip({{"OFD.xml", OfdXml("../../etc/passwd")}}), ErrorCode::kBadReference},
      {"DocRoot part missing", BuildZip({{"OFD.xml", OfdXml()}}), ErrorCode::kMissingPart},
      {"Document.xml not XML", BuildZip({{"OFD.xml", OfdXml()}, {"Doc_0/Document.xml", "<<<"}}), ErrorCode::kBadXml},
  };
  // EXPECT, not ASSERT, lets the remaining cases run after one fails, and the name in each message
  // tells them apart.
  for (const auto& c : cases) {
    Error e;
    auto d = Document::OpenMemory(c.bytes, e);
    EXPECT_FALSE(d) << c.name;
    EXPECT_EQ(e.code, c.code) << c.name << ": " << e.message;
    EXPECT_FALSE(e.message.empty()) << c.name;
  }
  Error e;
  // A path that cannot be read must give kIo and not kNotZip: no bytes were there to judge.
  EXPECT_FALSE(Document::Open("/nonexistent/dir/file.ofd", e));
  EXPECT_EQ(e.code, ErrorCode::kIo);
}

TEST(OfdHostile, ZipBombsStopAtTheEntryAndDocumentLimits) {
  // Both limits count inflated bytes: 1 MiB for one entry and 3 MiB for the whole document. The 8
  // MiB filler breaks either one, though its packed size is tiny.
  ofd::Limits small;
  small.maxEntryBytes = 1u << 20;
  small.maxDocumentBytes = 3u << 20;
  std::string zeros(8u << 20, '0');  // deflates to a few kB
  {
    // OFD.xml itself inflates past the entry limit: open fails.
    std::string bomb = "<ofd:OFD>" + zeros + "</ofd:OFD>";
    Error e;
    // An open cannot do without OFD.xml, so here the limit surfaces as the error of the open
    // itself, unlike the page in the next block.
    auto d = Document::OpenMemory(BuildZip({{"OFD.xml", bomb}}), e, small);
    EXPECT_FALSE(d);
    EXPECT_EQ(e.code, ErrorCode::kTooLarge) << e.message;
  }
  {
    // A page that bombs gives an empty page, the others still read.
    std::string bombPage = PageXml("<!--" + zeros + "-->");
    std::string doc = DocumentXml("",
                                  "<ofd:Page ID=\"1\" BaseLoc=\"Pages/bomb.xml\"/>"
                                  "<ofd:Page ID=\"2\" BaseLoc=\"Pages/ok.xml\"/>");
    Error e;
    auto d = Document::OpenMemory(BuildZip({{"OFD.xml", OfdXml()},
                                            {"Doc_0/Document.xml", doc},
                                            {"Doc_0/Pages/bomb.xml", bombPage},
                                            {"Doc_0/Pages/ok.xml", kPage}}),
                                  e, small);
    ASSERT_TRUE(d) << e.message;
    EXPECT_TRUE(d->Text(0).glyphs.empty());
    // An empty page alone does not say why it is empty; the reason is kept under the part's path.
    // The ASSERT guards the dereference on the next line.
    ASSERT_TRUE(d->package().PartError("Doc_0/Pages/bomb.xml"));
    EXPECT_EQ(d->package().PartError("Doc_0/Pages/bomb.xml")->code, ErrorCode::kTooLarge);
    EXPECT_EQ(d->ObjectText(2, 5), "ok");
    EXPECT_LE(d->package().InflatedBytes(), small.maxDocumentBytes);
  }
  {
    // Many entries just under the entry limit: the document limit stops them together.
    std::vector<std::pair<std::string, std::string>> entries = {{"OFD.xml", OfdXml()}, {"Doc_0/Document.xml", kDoc}};
    // Each entry is 1,048,566 bytes, ten under the entry limit, so none can be refused for its own
    // size.
    std::string chunk(small.maxEntryBytes - 10, 'x');
    for (int i = 0; i < 6; ++i) entries.emplace_back("big" + std::to_string(i), chunk);
    Error e;
    auto d = Document::OpenMemory(BuildZip(entries), e, small);
    ASSERT_TRUE(d) << e.message;
    // A read that fails with some other code counts in neither total, so the two sums below also
    // prove that no other error occurred.
    int read = 0, refused = 0;
    for (int i = 0; i < 6; ++i) {
      Error re;
      if (d->package().Read("big" + std::to_string(i), re))
        ++read;
      else if (re.code == ErrorCode::kTooLarge)
        ++refused;
    }
    // Two entries take 2,097,132 of the 3,145,728 bytes. A third would leave only 30, and OFD.xml
    // and Document.xml have already used more than that, so the third and all after it are
    // refused.
    EXPECT_EQ(read, 2);
    EXPECT_EQ(refused, 4);
    EXPECT_LE(d->package().InflatedBytes(), small.maxDocumentBytes);
  }
}

// Rewrites the uncompressed size of every entry (local header and central directory).
std::string LieAboutSizes(std::string zip, std::uint32_t size) {
  // The uncompressed size is a four-byte field at offset 22 of a local header, hence the bound of
  // 26. Stepping by 4 moves past the signature just found; otherwise find would return the same
  // place for ever.
  for (std::size_t p = 0; (p = zip.find("PK\x03\x04", p)) != std::string::npos; p += 4)
    if (p + 26 <= zip.size()) std::memcpy(&zip[p + 22], &size, 4);
  // In a central directory record the same field lies at offset 24. Both places get the same
  // value, so a reader cannot notice the change by comparing the two headers.
  for (std::size_t p = 0; (p = zip.find("PK\x01\x02", p)) != std::string::npos; p += 4)
    if (p + 28 <= zip.size()) std::memcpy(&zip[p + 24], &size, 4);
  // The zip came in by value, so the caller's copy is unchanged and can be used again for the next
  // declared size.
  return zip;
}

// The real entry is 4 MiB, four times the entry limit. A declared 16 would slip under a limit
// check made on the header, and 0xFFFFFFF0 would ask for almost 4 GiB if a buffer were sized from
// it.
TEST(OfdHostile, DeclaredSizesAreNeverTrusted) {
  ofd::Limits small;
  small.maxEntryBytes = 1u << 20;
  std::string big(4u << 20, 'y');
  std::string zip = BuildZip({{"OFD.xml", OfdXml()}, {"Doc_0/Document.xml", kDoc}, {"big", big}});
  for (std::uint32_t declared : {16u, 0xFFFFFFF0u}) {
    Error e;
    auto d = Document::OpenMemory(LieAboutSizes(zip, declared), e, small);
    // The sizes of OFD.xml and Document.xml are changed as well, so a failed open is a valid
    // outcome here, as long as it gives a reason.
    if (!d) {
      EXPECT_FALSE(e.message.empty());
      continue;
    }
    Error re;
    auto bytes = d->package().Read("big", re);
    // Either libzip notices the lie or the limit stops the read; never 4 MiB in memory.
    if (bytes) EXPECT_LE(bytes->size(), small.maxEntryBytes);
    // The package has three entries, each capped at maxEntryBytes, which gives the factor 3. The
    // document limit keeps its default in this test.
    EXPECT_LE(d->package().InflatedBytes(), small.maxEntryBytes * 3);
  }
}

// Rewrites the CRC of every entry named `name` (local header and central directory).
std::string LieAboutCrc(std::string zip, const std::string& name, std::uint32_t crc) {
  // The two header kinds hold the same fields at different offsets, so one loop serves both, and
  // the third signature byte (0x03 or 0x01) tells which is being patched.
  for (const char* sig : {"PK\x03\x04", "PK\x01\x02"}) {
    const bool central = sig[2] == '\x01';
    // Offsets from the signature: the name follows the fixed part of the header, 46 bytes in the
    // central directory and 30 in a local header, and the CRC lies at 16 and 14.
    const std::size_t nameAt = central ? 46 : 30, crcAt = central ? 16 : 14;
    for (std::size_t p = 0; (p = zip.find(sig, p)) != std::string::npos; p += 4)
      if (zip.compare(p + nameAt, name.size(), name) == 0) std::memcpy(&zip[p + crcAt], &crc, 4);
  }
  return zip;
}

// A package may open with a damaged part inside; the damage has to show when that part is read.
// Stored entries matter here because no decompressor runs over them that could stumble on a bad
// byte, so the CRC alone must catch it.
TEST(OfdHostile, DamagedEntriesAreRefusedStoredOrDeflated) {
  // Text that deflates well, so that a flipped byte lands inside the compressed stream.
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 37) + "\n";
  for (bool store : {false, true}) {
    const std::string zip = BuildZip({{"OFD.xml", OfdXml()}, {"Doc_0/Document.xml", kDoc}, {"part", text}}, store);
    std::string flipped = zip;
    // The first "part" in the zip is taken to be the name in the entry's local header, with the
    // data right behind its 4 letters, so nothing packed earlier may contain that word. The text
    // has over 14,000 bytes, so 100 is well inside when stored; 20 lands in the compressed stream.
    const std::size_t data = flipped.find("part") + 4 + (store ? 100 : 20);
    // XOR with a nonzero value always changes the byte, whatever it was, so this case can never
    // equal the intact zip.
    flipped[data] = static_cast<char>(flipped[data] ^ 0x5A);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"intact", zip},
        {"wrong CRC", LieAboutCrc(zip, "part", 0x12345678u)},
        {"flipped data byte", flipped},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(store ? "stored, " : "deflated, ") + c.first);
      Error e;
      auto d = Document::OpenMemory(c.second, e);
      ASSERT_TRUE(d) << e.message;
      Error re;
      auto bytes = d->package().Read("part", re);
      // The intact zip is the control: it proves that the refusals below come from the damage and
      // not from the way the package was built.
      if (c.second == zip) {
        ASSERT_TRUE(bytes) << re.message;
        EXPECT_EQ(*bytes, text);
        continue;
      }
      // With the wrong CRC the data bytes themselves are sound, yet the read must still give
      // nothing rather than bytes that fail their checksum.
      EXPECT_FALSE(bytes);
      EXPECT_EQ(re.code, ErrorCode::kNotZip) << re.message;
      EXPECT_NE(re.message.find("part"), std::string::npos) << re.message;
    }
  }
}

TEST(OfdHostile, EntriesAreFoundExactlyThenIgnoringCase) {
  // Zip order matters: two names differ in case only.
  const std::string zip = BuildZip({{"OFD.xml", OfdXml()},
                                    {"Doc_0/Document.xml", kDoc},
                                    {"Doc_0/./Page.xml", "first"},
                                    {"Doc_0/Mixed.XML", "mixed"},
                                    {"doc_0/mixed.xml", "lower"},
                                    {"Other/Case.xml", "case"}});
  Error e;
  auto d = Document::OpenMemory(zip, e);
  ASSERT_TRUE(d) << e.message;
  ofd::Package& pkg = d->package();
  struct Lookup {
    const char* path;
    const char* bytes;   // nullptr: not found
    const char* actual;  // the entry's own name
  };
  // The page is stored as "Doc_0/./Page.xml" but is looked up, and reported by Find, under its
  // cleaned name without the "." segment.
  const Lookup lookups[] = {
      {"Doc_0/Page.xml", "first", "Doc_0/Page.xml"},
      {"Doc_0/Mixed.XML", "mixed", "Doc_0/Mixed.XML"},
      {"doc_0/mixed.xml", "lower", "doc_0/mixed.xml"},  // an exact match beats a folded one
      {"DOC_0/MIXED.xml", "mixed", "Doc_0/Mixed.XML"},  // folded: the first in zip order
      {"other/case.XML", "case", "Other/Case.xml"},
      {"Other/Case.xm", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (int round = 0; round < 2; ++round) {  // the second round hits the folded table made
    for (const Lookup& l : lookups) {
      SCOPED_TRACE(l.path);
      Error re;
      auto bytes = pkg.Read(l.path, re);
      auto actual = pkg.Find(l.path);
      // Read and Find must agree on a miss, and an empty path is a plain miss, not an error of
      // another kind.
      if (!l.bytes) {
        EXPECT_FALSE(bytes);
        EXPECT_EQ(re.code, ErrorCode::kMissingPart);
        EXPECT_FALSE(actual);
        continue;
      }
      ASSERT_TRUE(bytes) << re.message;
      EXPECT_EQ(*bytes, l.bytes);
      ASSERT_TRUE(actual);
      EXPECT_EQ(*actual, l.actual);
    }
  }
  // The names come back cleaned and in zip order. Two names that differ only in case both stay, so
  // they do not count as the same entry, while names equal after cleaning are refused in the next
  // test.
  EXPECT_EQ(pkg.EntryNames(), (std::vector<std::string>{"OFD.xml", "Doc_0/Document.xml", "Doc_0/Page.xml",
                                                        "Doc_0/Mixed.XML", "doc_0/mixed.xml", "Other/Case.xml"}));
}

TEST(OfdHostile, PackagesWhoseEntriesAliasOneNameAreRefusedNamingBoth) {
  // Each package holds a second entry that resolves to a name already there (or a name
  // outside the root): one reader would show the first, another the second.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
    // These are the names as stored in the zip, not their resolved form, so that the message lets
    // a user find both entries.
    std::vector<std::string> named;  // raw names the message must hold
  };
  // This OFD.xml points at another document root, so which of the two entries a reader picks would
  // decide which document is shown.
  const std::string other = OfdXml("Doc_1/Document.xml");
  const Case cases[] = {
      {"\"..\" climbs back to the root",
       {{"Doc_0/../OFD.xml", other}, {"OFD.xml", OfdXml()}, {"Doc_0/Document.xml", kDoc}},
       {"Doc_0/../OFD.xml", "OFD.xml"}},
      {"\".\" segment",
       {{"./OFD.xml", other}, {"OFD.xml", OfdXml()}, {"Doc_0/Document.xml", kDoc}},
       {"./OFD.xml", "OFD.xml"}},
      {"backslash",
       {{"OFD.xml", OfdXml()}, {"Doc_0/Document.xml", kDoc}, {"Doc_0\\Document.xml", kDoc}},
       {"Doc_0/Document.xml", "Doc_0\\Document.xml"}},
      {"leading slash",
       {{"OFD.xml", OfdXml()}, {"/OFD.xml", other}, {"Doc_0/Document.xml", kDoc}},
       {"OFD.xml", "/OFD.xml"}},
      {"name outside the root",
       {{"OFD.xml", OfdXml()}, {"Doc_0/Document.xml", kDoc}, {"../evil.xml", "x"}},
       {"../evil.xml"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Error e;
    auto d = Document::OpenMemory(BuildZip(c.entries), e);
    EXPECT_FALSE(d);
    EXPECT_EQ(e.code, ErrorCode::kBadReference);
    EXPECT_NE(e.message.find("ambiguous package"), std::string::npos) << e.message;
    // The quotes are part of the search: "OFD.xml" with its opening quote does not match inside
    // "Doc_0/../OFD.xml", so each name has to appear on its own.
    for (const std::string& n : c.named)
      EXPECT_NE(e.message.find("\"" + n + "\""), std::string::npos) << n << ": " << e.message;
  }
  {
    // The same name twice: a writer that does not check makes it, and readers differ on which
    // of the two they take. Made by renaming a second entry in the zip's bytes (in its local
    // header and in the central directory; names are not covered by the CRC).
    std::string zip = BuildZip({{"OFX.xml", other}, {"OFD.xml", OfdXml()}, {"Doc_0/Document.xml", kDoc}});
    // Both names have 7 bytes, so every offset and length in the zip stays right. The search may
    // restart at the same place because the replaced name no longer matches.
    for (std::size_t at = zip.find("OFX.xml"); at != std::string::npos; at = zip.find("OFX.xml", at))
      zip.replace(at, 7, "OFD.xml");
    Error e;
    auto d = Document::OpenMemory(zip, e);
    EXPECT_FALSE(d);
    EXPECT_EQ(e.code, ErrorCode::kBadReference);
    EXPECT_NE(e.message.find("ambiguous package: entries \"OFD.xml\" and \"OFD.xml\""), std::string::npos)
        << e.message;
  }
}

TEST(OfdHostile, BadNumbersDropTheObjectNotThePage) {
  // The sound object is painted first on each page, so a case fails if the bad object behind it
  // takes the page or its neighbour down.
  const std::string good = TextObj(1, "10 10 50 5", 3, "X=\"0\" Y=\"3\"", "good");
  // Each case spoils one thing that placing the object depends on: a boundary that is not four
  // finite numbers of sensible size, a matrix that is singular or not finite, or a font size that
  // is zero or absent.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"NaN boundary", TextObj(2, "NaN 10 50 5", 3, "X=\"0\" Y=\"3\"", "bad")},
      {"infinite boundary", TextObj(2, "inf 10 50 5", 3, "X=\"0\" Y=\"3\"", "bad")},
      {"huge boundary", TextObj(2, "1e308 10 50 5", 3, "X=\"0\" Y=\"3\"", "bad")},
      {"short boundary", TextObj(2, "10 10", 3, "X=\"0\" Y=\"3\"", "bad")},
      {"singular CTM", TextObj(2, "10 10 50 5", 3, "X=\"0\" Y=\"3\"", "bad", "CTM=\"0 0 0 0 0 0\"")},
      {"NaN CTM", TextObj(2, "10 10 50 5", 3, "X=\"0\" Y=\"3\"", "bad", "CTM=\"1 0 0 nan 0 0\"")},
      {"zero size",
       "<ofd:TextObject ID=\"2\" Boundary=\"10 10 50 5\" Size=\"0\"><ofd:TextCode X=\"0\" "
       "Y=\"3\">bad</ofd:TextCode></ofd:TextObject>"},
      {"missing size",
       "<ofd:TextObject ID=\"2\" Boundary=\"10 10 50 5\"><ofd:TextCode X=\"0\" "
       "Y=\"3\">bad</ofd:TextCode></ofd:TextObject>"},
  };
  for (const auto& c : cases) {
    auto zip = OnePage(good + c.second);
    Error e;
    auto d = Document::OpenMemory(zip, e);
    ASSERT_TRUE(d) << c.first << ": " << e.message;
    const auto& t = d->Text(0);
    EXPECT_EQ(t.items.size(), 1u) << c.first;
    EXPECT_EQ(t.TextByRect(ofd::Rect{0, 0, 300, 300}), "good") << c.first;
  }
  // Bad numbers inside a TextCode keep the object and place its glyphs sanely.
  Error oe;
  // Here the object's own boundary and size are sound and only the pen data is bad: a NaN start, a
  // value too large for a double, a NaN step, a negative repeat count and very long steps.
  auto d = Document::OpenMemory(OnePage(TextObj(3, "10 10 50 5", 3, "X=\"NaN\" Y=\"1e999\" DeltaX=\"1 nan 2\"", "abc") +
                                        TextObj(4, "10 20 50 5", 3, "X=\"0\" Y=\"3\" DeltaX=\"g -5 1\"", "de") +
                                        TextObj(5, "10 30 50 5", 3, "X=\"0\" Y=\"3\" DeltaX=\"999999 999999\"", "xyz")),
                                oe);
  ASSERT_TRUE(d);
  const auto& t = d->Text(0);
  ASSERT_EQ(t.items.size(), 3u);
  for (const auto& g : t.glyphs) {
    EXPECT_TRUE(std::isfinite(g.box.l) && std::isfinite(g.box.r) && std::isfinite(g.box.t));
    // With its steps taken as given, "xyz" starts glyphs at 10, 1000009 and 2000008, so 3e6 leaves
    // room for the last box but still catches a runaway position.
    EXPECT_LE(std::fabs(g.box.r), 3e6);
  }
}

TEST(OfdHostile, HugePagesAreReadWithinTheirBounds) {
  // 100,000 one-glyph objects on one page.
  std::string body;
  body.reserve(100000 * 120);
  // Sixty objects fill a row at 3 mm steps and the rows are 5 mm apart, so the last ones lie at y
  // = 8330, far below the page. The letters run through the alphabet, which puts "abc" at the
  // start of the first row.
  for (int i = 0; i < 100000; ++i) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "<ofd:TextObject ID=\"%d\" Boundary=\"%d %d 3 4\" Size=\"3\"><ofd:TextCode "
                  "X=\"0\" Y=\"3\">%c</ofd:TextCode></ofd:TextObject>",
                  i + 10, (i % 60) * 3, (i / 60) * 5, 'a' + i % 26);
    body += buf;
  }
  std::string zip = OnePage(body);
  {
    Error e;
    auto d = Document::OpenMemory(zip, e);
    ASSERT_TRUE(d) << e.message;
    const auto& t = d->Text(0);
    EXPECT_EQ(t.items.size(), 100000u);
    EXPECT_FALSE(t.truncated);
    EXPECT_FALSE(t.TextByRect(ofd::Rect{0, 0, 10, 10}).empty());
    // Each letter is an object of its own, so this hit has to join three objects on one line.
    EXPECT_FALSE(t.Search("abc", "").empty());
  }
  {
    ofd::Limits small;
    small.maxTextObjectsPerPage = 1000;
    Error e;
    auto d = Document::OpenMemory(zip, e, small);
    ASSERT_TRUE(d) << e.message;
    // The limit keeps the first 1000 objects and sets truncated, so a caller can tell a cut page
    // from a complete one.
    EXPECT_EQ(d->Text(0).items.size(), 1000u);
    EXPECT_TRUE(d->Text(0).truncated);
  }
}

TEST(OfdHostile, DeepNestingAndTemplateCyclesEndSafely) {
  std::string deep;
  // A reader that called itself once per level without a bound would risk running out of stack at
  // 20,000 levels.
  for (int i = 0; i < 20000; ++i) deep += "<ofd:PageBlock>";
  deep += TextObj(5, "0 0 10 5", 3, "X=\"0\" Y=\"3\"", "deep");
  for (int i = 0; i < 20000; ++i) deep += "</ofd:PageBlock>";
  std::string shallow = "<ofd:PageBlock>" + TextObj(6, "0 10 10 5", 3, "X=\"0\" Y=\"3\"", "top") + "</ofd:PageBlock>";
  // Template 20 uses itself and template 21, which uses 20 again.
  std::string tpl20 = PageXml(TextObj(7, "0 20 10 5", 3, "X=\"0\" Y=\"3\"", "t20"),
                              "<ofd:Template TemplateID=\"20\"/><ofd:Template TemplateID=\"21\"/>");
  std::string tpl21 =
      PageXml(TextObj(8, "0 30 10 5", 3, "X=\"0\" Y=\"3\"", "t21"), "<ofd:Template TemplateID=\"20\"/>");
  Error e;
  // The page also uses template 99, which is declared nowhere; it must be passed over without harm
  // to the rest.
  auto d =
      Document::OpenMemory(OnePage(shallow + deep, "<ofd:Template TemplateID=\"20\"/><ofd:Template TemplateID=\"99\"/>",
                                   {{"Doc_0/T20.xml", tpl20}, {"Doc_0/T21.xml", tpl21}},
                                   "<ofd:TemplatePage ID=\"20\" BaseLoc=\"T20.xml\"/>"
                                   "<ofd:TemplatePage ID=\"21\" BaseLoc=\"T21.xml\"/>"),
                           e);
  ASSERT_TRUE(d) << e.message;
  const auto& t = d->Text(0);
  EXPECT_TRUE(t.truncated);  // the deep block is past maxBlockDepth
  EXPECT_EQ(d->ObjectText(1, 6), "top");
  // No value, as opposed to an empty string, shows that the object was not read at all.
  EXPECT_FALSE(d->ObjectText(1, 5).has_value());
  EXPECT_EQ(d->ObjectText(1, 7), "t20");
  EXPECT_EQ(d->ObjectText(1, 8), "t21");
  // Template 20 is reached from the page, from itself and from template 21, but may paint once
  // only. ID 7 appears in no other part, so counting it counts the paintings.
  std::size_t t20 = 0;
  for (const auto& it : t.items) t20 += it.ID == 7;
  EXPECT_EQ(t20, 1u);
}

TEST(OfdHostile, ReferencesOutsideThePackageAreRefused) {
  // Document.xml lies one level down, in Doc_0, so "../../" climbs one step above the root; "/../"
  // starts at the root and leaves it at once.
  std::string doc = DocumentXml("<ofd:PublicRes>../../PublicRes.xml</ofd:PublicRes>",
                                "<ofd:Page ID=\"1\" BaseLoc=\"../../../Page.xml\"/>"
                                "<ofd:Page ID=\"2\" BaseLoc=\"Pages/Page_0/Content.xml\"/>",
                                "<ofd:Attachments>Attachs/Attachments.xml</ofd:Attachments>"
                                "<ofd:CustomTags>/../Tags.xml</ofd:CustomTags>");
  std::string atts = std::string("<ofd:Attachments ") + ofdtest::kNs +
                     "><ofd:Attachment ID=\"1\" Name=\"evil\"><ofd:FileLoc>../../../etc/passwd"
                     "</ofd:FileLoc></ofd:Attachment><ofd:Attachment ID=\"2\" Name=\"gone\">"
                     "<ofd:FileLoc>nothing.xml</ofd:FileLoc></ofd:Attachment></ofd:Attachments>";
  Error e;
  auto d = Document::OpenMemory(BuildZip({{"OFD.xml", OfdXml()},
                                          {"Doc_0/Document.xml", doc},
                                          {"Doc_0/Pages/Page_0/Content.xml", kPage},
                                          {"Doc_0/Attachs/Attachments.xml", atts}}),
                                e);
  ASSERT_TRUE(d) << e.message;
  // The page with the bad reference keeps its place in the list, so the indexes of the pages after
  // it do not shift. Its empty path marks it as unresolvable.
  ASSERT_EQ(d->PageCount(), 2u);
  EXPECT_TRUE(d->Pages()[0].path.empty());
  EXPECT_TRUE(d->Text(0).glyphs.empty());
  // ObjectText takes the page's ID, here 2, while Text above takes its index from 0.
  EXPECT_EQ(d->ObjectText(2, 5), "ok");
  EXPECT_TRUE(d->Res().parts.empty());
  EXPECT_TRUE(d->CustomTags().empty());
  // Both attachments are listed although neither can be read; the error comes only when the bytes
  // are asked for. The codes differ: the first reference leaves the package, the second names an
  // entry that is not there.
  ASSERT_EQ(d->Attachments().size(), 2u);
  Error ae;
  EXPECT_FALSE(d->AttachmentBytes(d->Attachments()[0], ae));
  EXPECT_EQ(ae.code, ErrorCode::kBadReference);
  EXPECT_FALSE(d->AttachmentBytes(d->Attachments()[1], ae));
  EXPECT_EQ(ae.code, ErrorCode::kMissingPart);
}

TEST(OfdHostile, MissingAndBrokenOptionalPartsGiveEmptyResults) {
  // Every optional list names a part that is missing or broken.
  std::string ofd = OfdXml("Doc_0/Document.xml", "<ofd:Signatures>Signs/Signatures.xml</ofd:Signatures>");
  std::string doc = DocumentXml("<ofd:PublicRes>PublicRes.xml</ofd:PublicRes>",
                                "<ofd:Page ID=\"1\" BaseLoc=\"Pages/missing.xml\"/>"
                                "<ofd:Page ID=\"2\" BaseLoc=\"Pages/broken.xml\"/>",
                                "<ofd:Attachments>Attachs/Attachments.xml</ofd:Attachments>"
                                "<ofd:CustomTags>Tags/CustomTags.xml</ofd:CustomTags>"
                                "<ofd:Annotations>Annots/Annotations.xml</ofd:Annotations>");
  // The signature's BaseLoc is relative to the part that lists it, so it resolves to
  // Signs/S/Signature.xml, the broken entry packed below.
  std::string sigs = std::string("<ofd:Signatures ") + ofdtest::kNs +
                     "><ofd:Signature ID=\"1\" BaseLoc=\"S/Signature.xml\"/></ofd:Signatures>";
  Error e;
  auto d = Document::OpenMemory(BuildZip({{"OFD.xml", ofd},
                                          {"Doc_0/Document.xml", doc},
                                          {"Doc_0/Pages/broken.xml", "<ofd:Page><a></b>"},
                                          {"Doc_0/PublicRes.xml", "not xml <"},
                                          {"Signs/Signatures.xml", sigs},
                                          {"Signs/S/Signature.xml", "<<"}}),
                                e);
  ASSERT_TRUE(d) << e.message;
  EXPECT_TRUE(d->Text(0).glyphs.empty());
  EXPECT_TRUE(d->Text(1).glyphs.empty());
  EXPECT_TRUE(d->Text(7).glyphs.empty());                   // out of range
  EXPECT_EQ(d->PageSize(1), std::make_pair(210.0, 140.0));  // falls back to PageArea
  EXPECT_EQ(d->package().PartError("Doc_0/Pages/broken.xml")->code, ErrorCode::kBadXml);
  EXPECT_TRUE(d->Attachments().empty());
  EXPECT_TRUE(d->CustomTags().empty());
  EXPECT_TRUE(d->Annotations().empty());
  EXPECT_TRUE(d->Res().fonts.empty());
  // The signature still counts, because the list names it; parsed tells the caller that its own
  // part could not be read, and asking for its signed value then fails.
  ASSERT_EQ(d->SignatureCount(), 1u);
  EXPECT_FALSE(d->Signatures()[0].parsed);
  Error se;
  EXPECT_FALSE(d->SignedValueBytes(d->Signatures()[0], se));
}

}  // namespace
