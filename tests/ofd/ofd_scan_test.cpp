// The page content scanner against its reference, the walk over the parsed part (DiffPart):
// every sample page and template, hand-made pages with the constructs the scanner reads or
// hands on, and mutations of the sample pages; and documents whose pages the scanner declines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "ofd/document.h"
#include "ofd/numbers.h"
#include "tests/ofd/ofd_test_util.h"
#include "tests/ofd/scan_diff.h"

namespace {

using ofdtest::DiffPart;
using ofdtest::PageXml;
using ofdtest::TextObj;

// Feeds page XML to DiffPart, which tells whether the scanner took the part and describes the
// first departure from the parser's reading, an empty `mismatch` meaning none. The XML comes from
// the sample parts, from the hand-made table of Cases, from Mutations applied to the samples and
// from generated names and values. Declining a part is allowed where the parser takes over, so
// `scanned` and `mismatch` are checked separately. Other tests go through a whole Document, built
// in memory, and compare its text, templates and sizes with what ReadParsedPage and TextCollector
// give.
const char* const kSamples[] = {"standard-goodslist-5p.ofd",    "standard-1p.ofd",
                                "standard-text-only.ofd",       "digital-special-1p.ofd",
                                "not-invoice-bank-receipt.ofd", "not-invoice-attachment.ofd"};

// A failed open is reported here and null is returned, so callers check the pointer as well.
std::unique_ptr<ofd::Document> Open(const std::string& bytes) {
  ofd::Error e;
  auto d = ofd::Document::OpenMemory(bytes, e);
  EXPECT_TRUE(d) << e.message;
  return d;
}

std::string SampleBytes(const char* name) { return ofdtest::ReadSample(name); }

// The page and template parts of a sample, as the parser would read them.
std::vector<std::pair<std::string, std::string>> SampleParts(const char* name) {
  std::vector<std::pair<std::string, std::string>> out;
  auto d = Open(SampleBytes(name));
  if (!d) return out;
  std::vector<std::string> paths;
  for (const ofd::PageEntry& p : d->Pages()) paths.push_back(p.path);
  for (const ofd::TemplatePageEntry& t : d->TemplatePages()) paths.push_back(t.path);
  for (const std::string& p : paths) {
    std::optional<std::string> actual = d->package().Find(p);
    // `bytes` is only a view of data reached through the document, which ends with this function,
    // so each part is copied into a string before it is returned.
    std::string_view bytes;
    if (actual && d->package().XmlBytes(*actual, bytes))
      out.emplace_back(std::string(name) + ":" + p, std::string(bytes));
  }
  return out;
}

TEST(OfdScan, EverySamplePartIsScannedAndReadsAsParsed) {
  for (const char* name : kSamples) {
    auto parts = SampleParts(name);
    EXPECT_FALSE(parts.empty()) << name;
    for (const auto& [what, xml] : parts) {
      ofdtest::PartDiff d = DiffPart(xml);
      EXPECT_TRUE(d.scanned) << what;  // the fast path is the one the samples take
      EXPECT_EQ(d.mismatch, "") << what;
    }
  }
}

TEST(OfdScan, ScannedDocumentStillBuildsTheDomOnDemand) {
  auto d = Open(SampleBytes("standard-goodslist-5p.ofd"));
  ASSERT_TRUE(d);
  for (std::size_t i = 0; i < d->PageCount(); ++i) {
    d->Text(i);
    d->PageSize(i);
    EXPECT_TRUE(d->PageReadable(i));
  }
  // The DOM is still built on demand, from an intact copy of the bytes: it reads as the scan.
  ASSERT_TRUE(d->PageXml(0));
  EXPECT_STREQ(d->PageXml(0)->document_element().name(), "ofd:Page");
  ofd::ScannedPage parsed;
  ofd::ReadParsedPage(d->PageXml(0)->document_element(), ofd::DefaultLimits().maxBlockDepth, parsed);
  ofd::PageText viaDom;
  ofd::TextCollector(viaDom, ofd::DefaultLimits()).Add(parsed, ofd::TextSource::kContent, 0);
  // The page's own objects (its templates' come before and after them) read alike.
  const ofd::PageText& t = d->Text(0);
  std::vector<std::string> own, dom;
  for (std::size_t i = 0; i < t.items.size(); ++i)
    if (t.items[i].source == ofd::TextSource::kContent) own.push_back(t.ItemText(i));
  for (std::size_t i = 0; i < viaDom.items.size(); ++i) dom.push_back(viaDom.ItemText(i));
  EXPECT_FALSE(dom.empty());
  EXPECT_EQ(own, dom);
}

// Hand-made pages: constructs the scanner reads, and ones it hands to the parser. In both
// cases what is read must equal the parser's reading.
struct Case {
  const char* name;
  // A std::string and not a C string, because one case holds a NUL byte.
  std::string xml;
  bool scanned;  // the scanner takes it
};

// Puts one TextCode into an object with fixed ID, box, size and font. Both arguments go in as they
// are, unescaped, so a case can pass entities, markup or broken attributes through them.
std::string Tc(const std::string& attrs, const std::string& text) {
  return "<ofd:TextObject ID=\"5\" Boundary=\"10 10 80 8\" Size=\"3\" Font=\"1\"><ofd:TextCode " + attrs + ">" + text +
         "</ofd:TextCode></ofd:TextObject>";
}

// Builds the table of hand-made pages. `scanned` is what the scanner is expected to do with a
// page, not whether the page is valid: a comment inside TextCode is legal XML and is still
// declined. Cases that need their own prolog or root are put together from `decl` and `ns`.
std::vector<Case> Cases() {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  const std::string ns = ofdtest::kNs;
  auto page = [&](const std::string& body) { return PageXml(body); };
  // Several cases come in pairs that differ in a detail. The two entity cases part at the
  // hexadecimal reference: `&#X41;` with a capital X is declined, `&#x4e;` is taken. CDATA alone
  // is taken, CDATA after a space is not. `X` together with `ofd:X` counts as a duplicate because
  // attributes are matched by local name. Whitespace after the root is taken, a letter there is
  // not.
  return {
      {"plain", page(Tc("X=\"0\" Y=\"3\" DeltaX=\"g 3 1.5\"", "abcd")), true},
      {"whitespace-only text is a glyph", page(Tc("X=\"0\" Y=\"3\"", " ")), true},
      {"empty and self-closing TextCode",
       page("<ofd:TextObject ID=\"5\" Boundary=\"0 0 9 9\" Size=\"3\"><ofd:TextCode X=\"1\" "
            "Y=\"2\"/><ofd:TextCode></ofd:TextCode><ofd:TextCode>z</ofd:TextCode>"
            "</ofd:TextObject>"),
       true},
      {"entities", page(Tc("X=\"0\" Y=\"3\"", "&lt;&gt;&amp;&quot;&apos;&#20013;&#x6587;&#X41;")), false},
      {"entities scanned", page(Tc("X=\"&#48;\" Y=\"3\"", "&lt;&gt;&amp;&quot;&apos;&#20013;&#x6587;&#x4e;")), true},
      // The values of one tag are decoded in the order of the names read, not as written:
      // every one must still read its own decoded bytes.
      {"entities in attributes written in reverse order",
       page("<ofd:TextObject Font=\"&#49;\" Size=\"&#51;\" ID=\"&#53;\" CTM=\"&#49; 0 0 1 0 0\" "
            "Boundary=\"&#49;0 10 80 8\"><ofd:TextCode DeltaY=\"&#48;\" DeltaX=\"&#49; 2\" "
            "Y=\"&#51;\" X=\"&#48;\">a&amp;b</ofd:TextCode><ofd:TextCode X=\"&#52;&#48;\" "
            "Y=\"&#51;\">&#20013;&lt;</ofd:TextCode></ofd:TextObject>"),
       true},
      {"unknown entity", page(Tc("X=\"0\" Y=\"3\"", "a&nbsp;b")), false},
      {"reference to NUL", page(Tc("X=\"0\" Y=\"3\"", "a&#0;b")), false},
      {"reference past Unicode", page(Tc("X=\"0\" Y=\"3\"", "a&#x110000;b")), false},
      {"CDATA", page(Tc("X=\"0\" Y=\"3\"", "<![CDATA[a<b&c]]>")), true},
      {"CDATA after whitespace", page(Tc("X=\"0\" Y=\"3\"", " <![CDATA[ab]]>")), false},
      {"comment inside TextCode", page(Tc("X=\"0\" Y=\"3\"", "ab<!--c-->cd")), false},
      {"comments and PIs between elements",
       decl + "<!--a--><ofd:Page " + ns + "><!--b--><ofd:Content><?pi x?><ofd:Layer ID=\"3\">" +
           Tc("X=\"0\" Y=\"3\"", "x") + "<!--c--></ofd:Layer></ofd:Content></ofd:Page><!--d-->",
       true},
      {"attribute order, quotes and spaces around =",
       page("<ofd:TextObject Font = '1' Size='3' Boundary =\"10 10 80 8\" ID= \"5\">"
            "<ofd:TextCode DeltaX='1 1' Y = \"3\" X='0'>abc</ofd:TextCode></ofd:TextObject>"),
       true},
      {"other prefix and none",
       decl + "<x:Page xmlns:x=\"u\"><Area><x:PhysicalBox>0 0 100 50</x:PhysicalBox></Area>"
              "<x:Content><Layer ID=\"4\"><x:TextObject x:ID=\"9\" Boundary=\"1 1 9 9\" "
              "x:Size=\"2\"><TextCode X=\"0\" x:Y=\"2\">p</TextCode></x:TextObject></Layer>"
              "</x:Content></x:Page>",
       true},
      {"duplicate attribute", page(Tc("X=\"0\" Y=\"3\" ofd:X=\"5\"", "ab")), false},
      {"duplicate object attribute",
       page("<ofd:TextObject ID=\"5\" Boundary=\"0 0 9 9\" Size=\"3\" ofd:Size=\"4\">"
            "<ofd:TextCode X=\"0\" Y=\"3\">a</ofd:TextCode></ofd:TextObject>"),
       false},
      {"nested PageBlocks, CTM, skipped objects",
       page("<ofd:PathObject ID=\"1\" Boundary=\"0 0 1 1\"><ofd:AbbreviatedData>M 0 0"
            "</ofd:AbbreviatedData></ofd:PathObject><ofd:PageBlock><ofd:PageBlock>"
            "<ofd:TextObject ID=\"6\" Boundary=\"5 5 50 9\" Size=\"10\" CTM=\"0.35 0 0 0.35 0 "
            "0\"><ofd:FillColor Value=\"0 0 0\"/><ofd:TextCode X=\"0\" Y=\"9\" DeltaY=\"g 2 "
            "4\">vert</ofd:TextCode></ofd:TextObject></ofd:PageBlock><ofd:ImageObject "
            "ID=\"2\"/></ofd:PageBlock><ofd:CompositeObject><ofd:TextObject ID=\"7\" "
            "Boundary=\"0 0 9 9\" Size=\"3\"><ofd:TextCode>hidden</ofd:TextCode>"
            "</ofd:TextObject></ofd:CompositeObject>"),
       true},
      {"templates, area, second content ignored",
       decl + "<ofd:Page " + ns +
           "><ofd:Template TemplateID=\"3\"/><ofd:Template "
           "TemplateID=\" 4 \" ZOrder=\"Foreground\"><x/></ofd:Template><ofd:Area>"
           "<ofd:PhysicalBox>0 0 210 140</ofd:PhysicalBox><ofd:PhysicalBox>1 1 1 1"
           "</ofd:PhysicalBox></ofd:Area><ofd:Area><ofd:PhysicalBox>0 0 5 5"
           "</ofd:PhysicalBox></ofd:Area><ofd:Content>" +
           Tc("X=\"0\" Y=\"3\"", "one") + "</ofd:Content><ofd:Content>" + Tc("X=\"0\" Y=\"3\"", "two") +
           "</ofd:Content></ofd:Page>",
       true},
      {"PhysicalBox in CDATA",
       decl + "<ofd:Page " + ns +
           "><ofd:Area><ofd:PhysicalBox><![CDATA[0 0 20 10]]>"
           "</ofd:PhysicalBox></ofd:Area></ofd:Page>",
       true},
      {"byte order mark", "\xEF\xBB\xBF" + page(Tc("X=\"0\" Y=\"3\"", "bom")), true},
      {"DOCTYPE", "<!DOCTYPE Page>" + page(Tc("X=\"0\" Y=\"3\"", "d")), false},
      {"Latin-1 declaration",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><ofd:Page " + ns + "><ofd:Content><ofd:Layer>" +
           Tc("X=\"0\" Y=\"3\"", "\xE9t\xE9") + "</ofd:Layer></ofd:Content></ofd:Page>",
       false},
      {"mismatched end tag", decl + "<ofd:Page " + ns + "><ofd:Content></ofd:Contents></ofd:Page>", false},
      {"unclosed root", decl + "<ofd:Page " + ns + "><ofd:Content></ofd:Content>", false},
      {"attributes run together", page(Tc("X=\"0\"Y=\"3\"", "ab")), false},
      {"non-ASCII name",
       page("<ofd:TextObject ID=\"5\" Boundary=\"0 0 9 9\" Size=\"3\"><\xE5\xAD\x97/>"
            "<ofd:TextCode X=\"0\" Y=\"3\">a</ofd:TextCode></ofd:TextObject>"),
       false},
      {"text before the root", "junk" + page(Tc("X=\"0\" Y=\"3\"", "a")), false},
      {"element after the root", page(Tc("X=\"0\" Y=\"3\"", "a")) + "<ofd:Page/>", false},
      {"NUL byte", page(Tc("X=\"0\" Y=\"3\"", std::string("a\0b", 3))), false},
      {"no root", decl + "<!--only a comment-->", false},
      {"element inside TextCode", page(Tc("X=\"0\" Y=\"3\"", "a<b/>c")), false},
      {"raw < in attribute", page(Tc("X=\"0\" Y=\"3\" Note=\"a<b\"", "a")), true},
      // Names end where their characters do, a local name after the last ':'.
      {"names with two colons and none",
       page("<a:b:TextObject ID=\"5\" a:b:Boundary=\"10 10 80 8\" Size=\"3\"><x:y:TextCode "
            "X=\"0\" p:q:Y=\"3\">ab</x:y:TextCode></a:b:TextObject><TextObject ID=\"6\" "
            "Boundary=\"0 0 9 9\" Size=\"3\"><TextCode X=\"1\" Y=\"2\">c</TextCode></TextObject>"),
       true},
      {"whitespace after the root", page(Tc("X=\"0\" Y=\"3\"", "a")) + "\n\t ", true},
      {"text after the root", page(Tc("X=\"0\" Y=\"3\"", "a")) + "x", false},
  };
}

TEST(OfdScan, HandMadePagesReadAsParsed) {
  for (const Case& c : Cases()) {
    ofdtest::PartDiff d = DiffPart(c.xml);
    // The flag must match both ways, so a page that the scanner newly takes or newly declines
    // needs its table entry changed.
    EXPECT_EQ(d.scanned, c.scanned) << c.name;
    EXPECT_EQ(d.mismatch, "") << c.name;
  }
}

TEST(OfdScan, WhitespaceOnlyTextCodeIsOneGlyph) {
  // The XML has to be a named string that outlives `scan`; a temporary would leave the views
  // dangling.
  const std::string xml = PageXml(Tc("X=\"0\" Y=\"3\"", " "));
  ofd::ScannedPage scan;  // views into `xml`
  ASSERT_TRUE(ofd::ScanPage(xml, 64, scan));
  ofd::PageText t;
  ofd::TextCollector(t, ofd::DefaultLimits()).Add(scan, ofd::TextSource::kContent, 0);
  ASSERT_EQ(t.glyphs.size(), 1u);
  EXPECT_EQ(t.glyphs[0].ch, U' ');
}

TEST(OfdScan, BlocksNestedPastTheBoundTruncateAlike) {
  std::string body = Tc("X=\"0\" Y=\"3\"", "top");
  // Each turn wraps what is there and adds an object behind it, so `top` ends up four blocks deep,
  // past the bound of 2, while `after` stands outside all these blocks.
  for (int i = 0; i < 4; ++i) body = "<ofd:PageBlock>" + body + Tc("X=\"0\" Y=\"3\"", "n") + "</ofd:PageBlock>";
  ofd::Limits limits;
  limits.maxBlockDepth = 2;
  ofdtest::PartDiff d = DiffPart(PageXml(body + Tc("X=\"0\" Y=\"3\"", "after")), limits);
  EXPECT_TRUE(d.scanned);
  EXPECT_EQ(d.mismatch, "");
  // The body has six text objects in all: `top`, four times `n`, and `after`. With a cap of 2 next
  // to the depth bound, both readings must still agree on what is left.
  limits.maxTextObjectsPerPage = 2;
  d = DiffPart(PageXml(body + Tc("X=\"0\" Y=\"3\"", "after")), limits);
  EXPECT_EQ(d.mismatch, "");
}

// A document reads each page and template part the same whether the scanner takes it or it is
// read from the parsed part: size, templates and text as the parsed part gives them.
TEST(OfdScan, DocumentsReadEveryPageAsItsParsedPart) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // The same XML serves as the page and as template 3, so a case that uses template 3 shows its
    // text twice, once from each source.
    std::string pkg = ofdtest::BuildZip({
        {"OFD.xml", ofdtest::OfdXml()},
        {"Doc_0/Document.xml", ofdtest::DocumentXml("<ofd:TemplatePage ID=\"3\" BaseLoc=\"Tpls/t.xml\"/>",
                                                    "<ofd:Page ID=\"1\" BaseLoc=\"Pages/p.xml\"/>")},
        {"Doc_0/Pages/p.xml", c.xml},
        {"Doc_0/Tpls/t.xml", c.xml},
    });
    auto d = Open(pkg);
    ASSERT_TRUE(d);
    // load_buffer_inplace changes the buffer and leaves the nodes pointing into it. It therefore
    // works on a copy, and the copy is declared before `doc` so that it is destroyed after it.
    std::unique_ptr<char[]> copy(new char[c.xml.size() + 1]);
    std::memcpy(copy.get(), c.xml.data(), c.xml.size());
    pugi::xml_document doc;
    // The flags decide what counts as the parser's reading: CDATA is kept, references are decoded,
    // and whitespace-only text survives when it is an element's only child.
    const bool parses =
        doc.load_buffer_inplace(copy.get(), c.xml.size(),
                                pugi::parse_cdata | pugi::parse_escapes | pugi::parse_ws_pcdata_single) &&
        doc.document_element();
    EXPECT_EQ(d->PageReadable(0), parses);
    if (!parses) {
      EXPECT_TRUE(d->Text(0).items.empty());
      continue;
    }
    ofd::ScannedPage parsed;
    ofd::ReadParsedPage(doc.document_element(), ofd::DefaultLimits().maxBlockDepth, parsed);
    // The page uses template 3 (this same part) as its Template elements say; the template's
    // own use of itself is a cycle and is not followed.
    ofd::PageText want;
    // The uses keep the order of the Template elements. Any ZOrder but `Foreground`, a missing one
    // included, counts as background.
    std::vector<std::pair<std::uint64_t, bool>> uses;  // TemplateID, foreground
    for (const ofd::ScannedTemplateUse& u : parsed.templates)
      uses.emplace_back(ofd::ParseId(u.TemplateID), u.ZOrder == "Foreground");
    // The three passes follow the order in which a page's text is put together: background
    // templates, content, foreground templates. In the case with TemplateID 3 and 4 only the first
    // adds text, since the package has no template 4; both must still be listed by PageTemplates.
    for (const auto& [id, fg] : uses)
      if (!fg && id == 3)
        ofd::TextCollector(want, ofd::DefaultLimits()).Add(parsed, ofd::TextSource::kBackgroundTemplate, 3);
    ofd::TextCollector(want, ofd::DefaultLimits()).Add(parsed, ofd::TextSource::kContent, 0);
    for (const auto& [id, fg] : uses)
      if (fg && id == 3)
        ofd::TextCollector(want, ofd::DefaultLimits()).Add(parsed, ofd::TextSource::kForegroundTemplate, 3);
    EXPECT_EQ(ofdtest::ComparePageText(d->Text(0), want), "");
    const std::vector<ofd::PageTemplateUse> got = d->PageTemplates(0);
    ASSERT_EQ(got.size(), uses.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].TemplateID, uses[k].first);
      EXPECT_EQ(got[k].ZOrder, uses[k].second ? "Foreground" : "Background");
    }
    double box[4];
    // The size is compared only when the box gives four numbers and a rectangle that is not empty;
    // for `0 0 210 140` the page must be exactly 210 by 140.
    if (ofd::ParseFixed(parsed.physicalBox, box, 4, 1e6)) {
      const ofd::Rect r = ofd::Rect::FromXYWH(box[0], box[1], box[2], box[3]);
      if (!r.Empty()) EXPECT_EQ(d->PageSize(0), std::make_pair(r.Width(), r.Height()));
    }
  }
}

TEST(OfdScan, BrokenPageKeepsTheParsersError) {
  std::string pkg = ofdtest::OnePage("<ofd:TextObject ID=\"1\"></ofd:Layer>");
  auto s = Open(pkg);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->PageReadable(0));
  EXPECT_FALSE(s->PageXml(0));
  const std::string part = "Doc_0/Pages/Page_0/Content.xml";
  ASSERT_TRUE(s->package().PartError(part));
  EXPECT_NE(s->package().PartError(part)->message.find("invalid XML in " + part), std::string::npos)
      << s->package().PartError(part)->message;
  EXPECT_TRUE(s->Text(0).items.empty());
}

// ---- Mutations of the sample pages ----------------------------------------------------------

bool NameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':'; }

// One start tag as taken apart by Rewrite. `attrs` keeps the written order and repeated names, and
// its values stay undecoded, so writing them back cannot change an entity.
struct Tag {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;  // values as written
  bool selfClosing = false;
};

// Rewrites a page: `tag` writes each start tag, `text` each run of character data (told whether
// it sits directly in a TextCode). Comments, PIs, CDATA and end tags are copied.
std::string Rewrite(const std::string& in, const std::function<std::string(const Tag&)>& tag,
                    const std::function<std::string(const std::string&, bool)>& text) {
  std::string out;
  std::size_t i = 0;
  // True only between a TextCode start tag and the next piece of markup, be it a comment or an end
  // tag.
  bool inCode = false;
  while (i < in.size()) {
    std::size_t lt = in.find('<', i);
    if (lt == std::string::npos) lt = in.size();
    if (lt > i) out += text(in.substr(i, lt - i), inCode);
    if (lt == in.size()) break;
    if (lt + 1 < in.size() && NameStart(in[lt + 1])) {
      Tag t;
      std::size_t k = lt + 1;
      while (k < in.size() && !std::isspace(static_cast<unsigned char>(in[k])) && in[k] != '>' && in[k] != '/') ++k;
      t.name = in.substr(lt + 1, k - lt - 1);
      for (;;) {
        while (k < in.size() && std::isspace(static_cast<unsigned char>(in[k]))) ++k;
        // A tag cut off before its end leaves the page as it was, with no half-made rewrite.
        if (k >= in.size()) return in;
        if (in[k] == '>') {
          ++k;
          break;
        }
        if (in[k] == '/') {
          t.selfClosing = true;
          k += 2;
          break;
        }
        // From here the input must be well-formed: an attribute has a `=` and a quoted value. Only
        // the quote that opened the value ends it, so the other kind may occur inside.
        std::size_t eq = in.find('=', k);
        std::string an = in.substr(k, eq - k);
        while (!an.empty() && std::isspace(static_cast<unsigned char>(an.back()))) an.pop_back();
        std::size_t q = in.find_first_of("\"'", eq);
        std::size_t qe = in.find(in[q], q + 1);
        t.attrs.emplace_back(an, in.substr(q + 1, qe - q - 1));
        k = qe + 1;
      }
      out += tag(t);
      // The local name is compared, so any prefix will do; a self-closing TextCode has no text and
      // does not set the flag.
      inCode = !t.selfClosing && ofd::LocalName(t.name.c_str()) == std::string("TextCode");
      i = k;
    } else {
      std::size_t gt = in.find('>', lt);
      // A CDATA section may contain `>`, so its end is looked for as `]]>`; adding 2 puts `gt` on
      // the last of the three characters, where it also stands for other markup.
      if (in.compare(lt, 9, "<![CDATA[") == 0) gt = in.find("]]>", lt) + 2;
      if (gt == std::string::npos) return in;
      out += in.substr(lt, gt + 1 - lt);
      inCode = false;
      i = gt + 1;
    }
  }
  return out;
}

// Writes the tag in a chosen attribute order, quote and `=` spelling. If a value contains the
// wanted quote the other one is used: a"b asked for in double quotes comes out in single ones. A
// value read by Rewrite cannot contain both, as its own delimiter ended it.
std::string WriteTag(const Tag& t, bool reverse, char quote, const char* eq) {
  std::string s = "<" + t.name;
  auto attrs = t.attrs;
  if (reverse) std::reverse(attrs.begin(), attrs.end());
  for (const auto& [n, v] : attrs) {
    char q = v.find(quote) == std::string::npos ? quote : (quote == '"' ? '\'' : '"');
    s += " " + n + eq + q + v + q;
  }
  return s + (t.selfClosing ? "/>" : ">");
}

// Leaves text unchanged, for mutations that touch only the tags.
std::string Same(const std::string& s, bool) { return s; }

// Gives the byte as two hexadecimal digits, so `5` becomes 35. The cast keeps bytes above 0x7F
// from turning into negative table indexes.
std::string Hex(char c) {
  static const char digits[] = "0123456789abcdef";
  const int v = static_cast<unsigned char>(c);
  return {digits[v >> 4], digits[v & 15]};
}

// `apply` gets a whole page part and returns the changed one. A false `scanned` asks nothing: the
// scanner may take or decline the page, as long as the reading agrees.
struct Mutation {
  const char* name;
  std::function<std::string(const std::string&)> apply;
  bool scanned;  // the scanner must still take every mutated sample page
};

// The search goes on behind the inserted text, because the replacement may contain what is
// searched for: the one used for `><` itself begins and ends with `><`. `from` must not be empty,
// or the loop would not end.
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
  return s;
}

// Lists the edits made to the sample parts: other spellings of the same content, changed text, and
// pages cut short. Only those marked true must stay with the scanner.
std::vector<Mutation> Mutations() {
  return {
      {"attributes reversed",
       [](const std::string& x) {
         return Rewrite(
             x, [](const Tag& t) { return WriteTag(t, true, '"', "="); }, Same);
       },
       true},
      {"single quotes and spaces around =",
       [](const std::string& x) {
         return Rewrite(
             x, [](const Tag& t) { return WriteTag(t, false, '\'', " =\t"); }, Same);
       },
       true},
      {"text as character references",
       [](const std::string& x) {
         return Rewrite(
             x, [](const Tag& t) { return WriteTag(t, false, '"', "="); },
             [](const std::string& s, bool code) {
               if (!code) return s;
               std::string o;
               int k = 0;
               // Digits and points alternate between decimal and hexadecimal references, so `05`
               // becomes `&#48;&#x35;`. Other bytes are copied, because a reference names a
               // character and a single byte of a UTF-8 sequence is not one.
               for (char c : s) {
                 if (std::isdigit(static_cast<unsigned char>(c)) || c == '.')
                   o += (k++ % 2 ? "&#x" + Hex(c) : "&#" + std::to_string(int(c))) + ";";
                 else
                   o += c;
               }
               return o;
             });
       },
       true},
      {"text in CDATA",
       [](const std::string& x) {
         return Rewrite(
             x, [](const Tag& t) { return WriteTag(t, false, '"', "="); },
             [](const std::string& s, bool code) {
               // Inside CDATA a reference is not decoded, so text that contains `&` stays as it
               // is; wrapping it would turn `&lt;` into four literal characters.
               return code && s.find('&') == std::string::npos ? "<![CDATA[" + s + "]]>" : s;
             });
       },
       true},
      {"comments between elements", [](const std::string& x) { return ReplaceAll(x, "><", "><!-- - --><"); }, true},
      {"comment inside TextCode",
       [](const std::string& x) {
         return Rewrite(
             x, [](const Tag& t) { return WriteTag(t, false, '"', "="); },
             [](const std::string& s, bool code) { return code ? "<!--c-->" + s : s; });
       },
       false},
      {"other prefix", [](const std::string& x) { return ReplaceAll(x, "ofd:", "q:"); }, true},
      {"no prefix", [](const std::string& x) { return ReplaceAll(ReplaceAll(x, "<ofd:", "<"), "</ofd:", "</"); }, true},
      {"whitespace-only texts",
       [](const std::string& x) {
         return Rewrite(
             x, [](const Tag& t) { return WriteTag(t, false, '"', "="); },
             [](const std::string& s, bool code) { return code ? std::string(" \t") : s; });
       },
       true},
      {"DOCTYPE", [](const std::string& x) { return "<!DOCTYPE p>" + x; }, false},
      {"truncated at a third", [](const std::string& x) { return x.substr(0, x.size() / 3); }, false},
      {"truncated at the half", [](const std::string& x) { return x.substr(0, x.size() / 2); }, false},
      {"last byte cut", [](const std::string& x) { return x.substr(0, x.size() - 1); }, false},
      {"end tag cut", [](const std::string& x) { return x.substr(0, x.rfind("</")); }, false},
  };
}

TEST(OfdScan, MutatedSamplePagesReadAsParsedOrFallBack) {
  std::vector<std::pair<std::string, std::string>> parts;
  for (const char* name : kSamples)
    for (auto& p : SampleParts(name)) parts.push_back(std::move(p));
  ASSERT_FALSE(parts.empty());
  for (const Mutation& m : Mutations()) {
    // A mutation that changes none of the parts would test nothing, so at least one has to differ;
    // a part without the construct may stay the same.
    bool changedAny = false;
    for (const auto& [what, xml] : parts) {
      std::string mutated = m.apply(xml);
      changedAny |= mutated != xml;
      ofdtest::PartDiff d = DiffPart(mutated);
      EXPECT_EQ(d.mismatch, "") << m.name << " on " << what;
      if (m.scanned) EXPECT_TRUE(d.scanned) << m.name << " on " << what;
    }
    EXPECT_TRUE(changedAny) << m.name << " changed nothing";
  }
}

// Every prefix of a sample page: the scanner never reads a truncated part, and never differs
// from the parser where it does.
TEST(OfdScan, EveryTruncationOfAPageFallsBack) {
  auto parts = SampleParts("standard-1p.ofd");
  ASSERT_FALSE(parts.empty());
  const std::string& xml = parts.front().second;
  // The lengths tried are 0, 7, 14 and so on, ending below the full size less one, so the whole
  // page is never among them.
  for (std::size_t n = 0; n + 1 < xml.size(); n += 7) {
    // The prefix is a view into the full page, so the rest of the page follows it in memory and
    // only the length tells the reader where to stop.
    ofdtest::PartDiff d = DiffPart(std::string_view(xml).substr(0, n));
    ASSERT_EQ(d.mismatch, "") << n;
    // A prefix that ends after the root's end tag is complete.
    if (n <= xml.rfind('>')) EXPECT_FALSE(d.scanned) << n;
  }
}

}  // namespace

// Values, texts and names of every length up to a few dozen bytes, entities at every place in
// them, and the end of the part at every distance from them read as parsed; an end tag that
// differs from its name in any one byte, or is a byte longer or shorter, is refused.
TEST(OfdScan, ValuesTextsAndNamesOfEveryLengthReadAsParsed) {
  const std::string ns = ofdtest::kNs;
  auto expectRead = [&](const std::string& xml, const std::string& what) {
    ofdtest::PartDiff d = DiffPart(xml);
    EXPECT_TRUE(d.scanned) << what;
    EXPECT_EQ(d.mismatch, "") << what;
  };
  for (std::size_t len = 0; len <= 36; ++len) {
    std::string letters, spaces(len, ' ');
    for (std::size_t k = 0; k < len; ++k) letters += static_cast<char>('a' + k % 26);
    // For length 2 the places are 0, 1 and 2, before, between and after the letters, and 3 stands
    // for no entity.
    for (std::size_t at = 0; at <= len + 1; ++at) {
      // at == len + 1: no entity at all.
      const bool entity = at <= len;
      auto with = [&](const std::string& s, const std::string& ent) {
        // Both substr calls need `at` to be within the string; the test on `entity` keeps the
        // value len + 1 away from them, where substr would throw.
        return entity ? s.substr(0, at) + ent + s.substr(at) : s;
      };
      const std::string what =
          "length " + std::to_string(len) + (entity ? ", entity at " + std::to_string(at) : ", no entity");
      // A skipped element's value, values the text reads (the ID and the pen position padded
      // with spaces around a character reference) and a TextCode's text.
      const std::string id = entity ? with(spaces, "&#53;") : spaces + "5";
      const std::string x = entity ? with(spaces, "&#49;") : spaces + "1";
      const std::string body =
          "<ofd:PathObject Note=\"" + with(letters, "&amp;") + "\" ID=\"1\"/><ofd:TextObject ID=\"" + id +
          "\" Boundary=\"10 10 80 8\" Size=\"3\"><ofd:TextCode X=\"" + x + "\" Y=\"3\">" + with(letters, "&lt;") +
          "z</ofd:TextCode>"
          "</ofd:TextObject>";
      expectRead(PageXml(body), what);
    }
    // The part's end at every distance: a self-closing root's value and the root's end tag.
    expectRead("<ofd:Page " + ns + " Note=\"" + letters + "\"/>" + spaces, "root value, " + std::to_string(len));
    // The spaces after the root are legal and move the end of the input away from the end tag one
    // byte at a time.
    expectRead(PageXml(TextObj(5, "10 10 80 8", 3, "X=\"0\" Y=\"3\"", letters + "z")) + spaces,
               "end tag before " + std::to_string(len) + " spaces");
  }
  // Names of 1 to 24 bytes: the end tag as written, then one byte changed, added or left out.
  for (std::size_t len = 1; len <= 24; ++len) {
    std::string name = "q";
    // Names hold only `q` and the capitals B to X, so the byte put in below differs from the one
    // it replaces.
    for (std::size_t k = 1; k < len; ++k) name += static_cast<char>('A' + k % 26);
    const std::string start = "<" + name + " a=\"1\">";
    expectRead(PageXml(start + "</" + name + ">"), "name of " + std::to_string(len));
    // A name of three bytes, `qBC`, gives `qBCx`, `qB`, `zBC`, `qzC` and `qBz`.
    std::vector<std::string> wrong = {name + "x", name.substr(0, len - 1)};
    for (std::size_t k = 0; k < len; ++k) {
      std::string w = name;
      w[k] = w[k] == 'z' ? 'y' : 'z';
      wrong.push_back(w);
    }
    for (const std::string& w : wrong) {
      // Leaving out the only byte of a one-byte name gives an empty one, which is passed over.
      if (w.empty()) continue;
      ofdtest::PartDiff d = DiffPart(PageXml(start + "</" + w + ">"));
      EXPECT_FALSE(d.scanned) << name << " closed by " << w;
      // The parser must refuse the page as well, so the scanner's refusal is not just a fallback.
      EXPECT_FALSE(d.parsed) << name << " closed by " << w;
    }
  }
}
