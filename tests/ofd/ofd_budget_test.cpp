// The document budget of limits.h: CheckBudget names the bound a document passes, with shared
// content counted once per use; the reads stay inside it without the check; a template page is
// drawn once per page however often it is named; real samples are far inside the defaults, and
// the check reads none of their page content.
#include <gtest/gtest.h>

#include <filesystem>

#include "ofd/document.h"
#include "ofd_test_util.h"

namespace {

using namespace ofd;
using namespace ofdtest;

std::string Pages(int n, const std::string& loc = "Pages/Page_0/Content.xml") {
  std::string out;
  for (int i = 0; i < n; ++i) out += "<ofd:Page ID=\"" + std::to_string(100 + i) + "\" BaseLoc=\"" + loc + "\"/>";
  return out;
}

std::string Objects(int n, const std::string& text = "ab") {
  std::string out;
  for (int i = 0; i < n; ++i) out += TextObj(10 + i, "10 10 50 5", 3, "X=\"0\" Y=\"3\"", text);
  return out;
}

// `pages` pages sharing one content part of `objects` objects.
std::string SharedPages(int pages, int objects, const std::string& text = "ab") {
  return BuildZip({{"OFD.xml", OfdXml()},
                   {"Doc_0/Document.xml", DocumentXml("", Pages(pages))},
                   {"Doc_0/Pages/Page_0/Content.xml", PageXml(Objects(objects, text))}});
}

// `lists` annotation list entries naming one file of `each` annotations.
std::string ManyAnnotations(int lists, int each) {
  std::string entries, annots;
  for (int i = 0; i < lists; ++i) entries += "<ofd:Page PageID=\"100\"><ofd:FileLoc>A.xml</ofd:FileLoc></ofd:Page>";
  for (int i = 0; i < each; ++i)
    annots += "<ofd:Annot ID=\"" + std::to_string(i) + "\" Type=\"Link\"><ofd:Appearance Boundary=\"0 0 1 1\"/></ofd:Annot>";
  return BuildZip({{"OFD.xml", OfdXml()},
                   {"Doc_0/Document.xml", DocumentXml("", Pages(1), "<ofd:Annotations>Annots.xml</ofd:Annotations>")},
                   {"Doc_0/Pages/Page_0/Content.xml", PageXml(Objects(1))},
                   {"Doc_0/Annots.xml", std::string("<ofd:Annotations ") + kNs + ">" + entries + "</ofd:Annotations>"},
                   {"Doc_0/A.xml", std::string("<ofd:PageAnnot ") + kNs + ">" + annots + "</ofd:PageAnnot>"}});
}

// `count` signatures naming one Signature.xml of `stamps` stamps.
std::string ManySignatures(int count, int stamps) {
  std::string entries, annots;
  for (int i = 0; i < count; ++i) entries += "<ofd:Signature ID=\"" + std::to_string(i) + "\" BaseLoc=\"S.xml\"/>";
  for (int i = 0; i < stamps; ++i)
    annots += "<ofd:StampAnnot ID=\"" + std::to_string(i) + "\" PageRef=\"100\" Boundary=\"0 0 9 9\"/>";
  return BuildZip({{"OFD.xml", OfdXml("Doc_0/Document.xml", "<ofd:Signatures>Signs.xml</ofd:Signatures>")},
                   {"Doc_0/Document.xml", DocumentXml("", Pages(1))},
                   {"Doc_0/Pages/Page_0/Content.xml", PageXml(Objects(1))},
                   {"Signs.xml", std::string("<ofd:Signatures ") + kNs + ">" + entries + "</ofd:Signatures>"},
                   {"S.xml", std::string("<ofd:Signature ") + kNs + "><ofd:SignedInfo>" + annots +
                                 "</ofd:SignedInfo><ofd:SignedValue>V.dat</ofd:SignedValue></ofd:Signature>"}});
}

// `n` template pages, each naming all the others; the page names them all.
std::string TemplatesUsingEachOther(int n) {
  std::string common, uses;
  for (int i = 0; i < n; ++i) {
    common += "<ofd:TemplatePage ID=\"" + std::to_string(50 + i) + "\" BaseLoc=\"T" + std::to_string(i) + ".xml\"/>";
    uses += "<ofd:Template TemplateID=\"" + std::to_string(50 + i) + "\"/>";
  }
  std::vector<std::pair<std::string, std::string>> entries = {
      {"OFD.xml", OfdXml()},
      {"Doc_0/Document.xml", DocumentXml(common, Pages(1))},
      {"Doc_0/Pages/Page_0/Content.xml", PageXml(Objects(1, "page"), uses)}};
  for (int i = 0; i < n; ++i)
    entries.push_back({"Doc_0/T" + std::to_string(i) + ".xml",
                       PageXml(TextObj(500 + i, "10 20 50 5", 3, "X=\"0\" Y=\"3\"", "t" + std::to_string(i)), uses)});
  return BuildZip(entries);
}

TEST(OfdBudget, CheckBudgetNamesTheBoundPassed) {
  Limits small;
  small.maxDocumentTextObjects = 100;
  small.maxDocumentGlyphs = 1000;
  small.maxDocumentTemplateUses = 50;
  small.maxDocumentAnnotations = 20;
  small.maxDocumentSignatures = 5;
  small.maxDocumentStamps = 12;
  struct Case {
    const char* what;
    std::string zip;
    const char* message;  // "" when the document is inside the budget
  };
  const Case cases[] = {
      // 10 pages x 10 objects is at the bound; one page more passes it: a shared part counts
      // once per page that shows it.
      {"shared content at the bound", SharedPages(10, 10), ""},
      {"shared content past the bound", SharedPages(11, 10), "too many text objects: over 100"},
      {"glyphs", SharedPages(5, 2, std::string(101, 'x')), "too many glyphs: over 1000"},
      {"annotations at the bound", ManyAnnotations(4, 5), ""},
      {"annotations", ManyAnnotations(3, 7), "too many annotations: over 20"},
      {"signatures", ManySignatures(6, 1), "too many signatures: over 5"},
      {"stamps", ManySignatures(4, 4), "too many stamps: over 12"},
      // 6 templates each naming the 6: the page follows 6 references and each template drawn
      // 6 more, 42 in all; 8 make 72.
      {"template references inside", TemplatesUsingEachOther(6), ""},
      {"template references", TemplatesUsingEachOther(8), "too many template uses: over 50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Error e;
    auto d = Document::OpenMemory(c.zip, e, small);
    ASSERT_TRUE(d) << e.message;  // opening stays lazy: the budget is the caller's check
    Error b;
    EXPECT_EQ(d->CheckBudget(b), !*c.message) << b.message;
    EXPECT_EQ(b.message, c.message);
    if (*c.message) EXPECT_EQ(b.code, ErrorCode::kTooLarge);
  }
}

TEST(OfdBudget, ReadsStayInsideTheBudgetWithoutTheCheck) {
  Limits small;
  small.maxDocumentTextObjects = 100;
  small.maxDocumentAnnotations = 20;
  small.maxDocumentSignatures = 5;
  small.maxDocumentStamps = 12;
  Error e;
  auto pages = Document::OpenMemory(SharedPages(30, 10), e, small);
  ASSERT_TRUE(pages) << e.message;
  std::size_t kept = 0, empty = 0;
  for (std::size_t i = 0; i < pages->PageCount(); ++i) {
    const PageText& t = pages->Text(i);
    kept += t.items.size();
    if (t.items.empty()) {
      EXPECT_TRUE(t.truncated);
      ++empty;
    }
  }
  EXPECT_EQ(kept, 100u);  // the first ten pages, whole
  EXPECT_EQ(empty, 20u);

  auto annots = Document::OpenMemory(ManyAnnotations(50, 50), e, small);
  ASSERT_TRUE(annots);
  EXPECT_EQ(annots->Annotations().size(), 20u);
  auto signs = Document::OpenMemory(ManySignatures(50, 50), e, small);
  ASSERT_TRUE(signs);
  ASSERT_EQ(signs->Signatures().size(), 5u);
  std::size_t stamps = 0;
  for (const Signature& s : signs->Signatures()) stamps += s.StampAnnots.size();
  EXPECT_EQ(stamps, 12u);
}

TEST(OfdBudget, ATemplateIsDrawnOncePerPage) {
  Error e;
  auto d = Document::OpenMemory(TemplatesUsingEachOther(5), e);
  ASSERT_TRUE(d) << e.message;
  const PageText& t = d->Text(0);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < t.items.size(); ++i) texts.push_back(t.ItemText(i));
  // Below the page content, each once, a template's own templates below it: t0 names t1,
  // which names t2, which names t3 and t4 (level 4, the depth bound: their own templates are
  // not followed); t4, already drawn, is not drawn again for the page.
  const std::vector<std::string> want = {"t3", "t4", "t2", "t1", "t0", "page"};
  EXPECT_EQ(texts, want);
}

TEST(OfdBudget, RealSamplesAreFarInsideTheDefaults) {
  // A tenth of every default still reads every sample.
  Limits tenth;
  tenth.maxDocumentTextObjects /= 10;
  tenth.maxDocumentGlyphs /= 10;
  tenth.maxDocumentTemplateUses /= 10;
  tenth.maxDocumentAnnotations /= 10;
  tenth.maxDocumentSignatures /= 10;
  tenth.maxDocumentStamps /= 10;
  const char* env = std::getenv("BILLTALLY_SAMPLES");
  std::filesystem::path dir = env ? env : BILLTALLY_SAMPLES_DIR;
  if (std::filesystem::is_directory(dir / "ofd")) dir /= "ofd";
  int read = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    if (f.path().extension() != ".ofd") continue;
    SCOPED_TRACE(f.path().string());
    Error e;
    auto d = Document::Open(f.path().string(), e, tenth);
    ASSERT_TRUE(d) << e.message;
    EXPECT_TRUE(d->CheckBudget(e)) << e.message;
    ++read;
  }
  EXPECT_GE(read, 10);

  // Under the defaults the check reads no page or template content of a real document: its
  // parts' declared sizes already keep it inside. At most the annotation and signature lists
  // are read.
  Error e;
  auto goods = Document::Open((dir / "standard-goodslist-5p.ofd").string(), e);
  ASSERT_TRUE(goods) << e.message;
  const std::size_t before = goods->package().ParsedPartCount();
  EXPECT_TRUE(goods->CheckBudget(e)) << e.message;
  EXPECT_LE(goods->package().ParsedPartCount() - before, 2u);
}

}  // namespace
