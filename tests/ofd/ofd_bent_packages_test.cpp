// Packages that bend the format, read as other OFD readers read them.
#include <gtest/gtest.h>

#include <string>

#include "ofd/document.h"
#include "tests/ofd/ofd_test_util.h"

namespace ofdtest {
namespace {

// Builds small OFD packages in memory, each departing from the format in one way, and checks how
// the reader copes. Package wraps a one-page document whose only text is known, so a case passes
// when that text comes back from page 0. The negative-box test assembles its own package because
// it needs a different page, and the last test checks that leniency about DocRoot ends where the
// folder has no document.
std::string PageWithText() { return PageXml(TextObj(5, "10 20 50 5", 2, "X=\"0\" Y=\"3\"", "发票")); }

// Only OFD.xml receives docRoot; the parts themselves stay under Doc_0. That lets a caller point
// the root at the folder, at the file or at something absent.
std::string Package(const std::string& docRoot, const std::string& ns = "http://www.ofdspec.org/2016",
                    std::vector<std::pair<std::string, std::string>> extra = {}) {
  const std::string standard = "http://www.ofdspec.org/2016";
  auto withNs = [&](std::string xml) {
    if (ns == standard) return xml;
    // Resumes after the inserted text, so a replacement that itself contained the standard URI
    // would not be matched again without end.
    for (size_t at = 0; (at = xml.find(standard, at)) != std::string::npos; at += ns.size())
      xml.replace(at, standard.size(), ns);
    return xml;
  };
  std::vector<std::pair<std::string, std::string>> entries = {
      {"OFD.xml", withNs(OfdXml(docRoot))},
      {"Doc_0/Document.xml", withNs(DocumentXml("", "<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>"))},
      {"Doc_0/Pages/Page_0/Content.xml", withNs(PageWithText())},
  };
  // Extra parts go in as given, without the namespace rewrite. The vector is taken by value, so
  // its entries can be moved out.
  for (auto& e : extra) entries.push_back(std::move(e));
  return BuildZip(entries);
}

TEST(OfdBentPackages, ReadAsOtherReadersReadThem) {
  struct Case {
    const char* what;
    std::string zip;
  };
  const Case cases[] = {
      {"DocRoot names the document's folder", Package("Doc_0")},
      {"DocRoot names the folder with a slash", Package("/Doc_0/")},
      {"a namespace URI that is not the standard one", Package("Doc_0/Document.xml", "http://www.ofdspec.org")},
      {"zero-length resource parts", Package("Doc_0/Document.xml", "http://www.ofdspec.org/2016",
                                             {{"Doc_0/PublicRes.xml", ""}, {"Doc_0/DocumentRes.xml", ""}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ofd::Error e;
    auto d = ofd::Document::OpenMemory(c.zip, e);
    // A failed ASSERT leaves the whole test, so the cases after it do not run; the trace names the
    // one that stopped it.
    ASSERT_TRUE(d) << e.message;
    ASSERT_EQ(d->PageCount(), 1u);
    EXPECT_EQ(AllText(d->Text(0)), "发票");
  }
}

// Boxes with a negative width or height span back from their corner: the page keeps its size
// and its text.
TEST(OfdBentPackages, NegativeWidthsAndHeights) {
  // The text box starts at x 60 with width -50, so it covers 60 - 50 = 10 to 60. The page box has
  // height -297, which must read as 297.
  const std::string page = PageXml(TextObj(5, "60 20 -50 5", 2, "X=\"0\" Y=\"3\"", "发票"),
                                   "<ofd:Area><ofd:PhysicalBox>0 0 210 -297</ofd:PhysicalBox></ofd:Area>");
  ofd::Error e;
  auto d = ofd::Document::OpenMemory(
      BuildZip({{"OFD.xml", OfdXml()},
                {"Doc_0/Document.xml", DocumentXml("", "<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>")},
                {"Doc_0/Pages/Page_0/Content.xml", page}}),
      e);
  ASSERT_TRUE(d) << e.message;
  const auto size = d->PageSize(0);
  EXPECT_DOUBLE_EQ(size.first, 210);
  EXPECT_DOUBLE_EQ(size.second, 297);
  const ofd::PageText& t = d->Text(0);
  EXPECT_EQ(AllText(t), "发票");
  // Guards the indexing of items[0] below.
  ASSERT_EQ(t.items.size(), 1u);
  EXPECT_DOUBLE_EQ(t.items[0].Boundary.l, 10);
  EXPECT_DOUBLE_EQ(t.items[0].Boundary.r, 60);
  EXPECT_DOUBLE_EQ(t.glyphs[0].x, 60);  // the object's space starts at the declared corner
}

// A DocRoot naming a folder without a Document.xml is still missing.
TEST(OfdBentPackages, AFolderWithoutItsDocumentIsMissing) {
  ofd::Error e;
  // The package holds Doc_0/Document.xml only, so neither Doc_1 nor a Document.xml inside it can
  // be found.
  EXPECT_FALSE(ofd::Document::OpenMemory(Package("Doc_1"), e));
  EXPECT_NE(e.message.find("DocRoot part is missing"), std::string::npos) << e.message;
}

}  // namespace
}  // namespace ofdtest
