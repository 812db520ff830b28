// XML parts declared in the GB family of charsets.
#include <gtest/gtest.h>
#include <cstring>
#include <random>

#include "ofd/document.h"
#include "unicode/utf_convert.h"
#include "unicode/xml_encoding.h"
#include "ofd_test_util.h"
#include "tests/support/gb18030.h"

namespace {

using billtally_test::ToGb18030;

// The three GB names map to one value, matched in either case, with single or double quotes,
// spaces around the equals sign and a leading byte order mark. An encoding attribute on the root
// element does not count as a declaration.
TEST(OfdCharset, DeclarationsOfTheGbFamilyAreRecognised) {
  struct Case {
    const char* xml;
    unicode::XmlCharset want;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"GB2312\"?><a/>", unicode::XmlCharset::kGb18030},
      {"<?xml version='1.0' encoding = 'gbk' ?><a/>", unicode::XmlCharset::kGb18030},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"GB18030\"?><a/>", unicode::XmlCharset::kGb18030},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", unicode::XmlCharset::kAsIs},
      {"<?xml version=\"1.0\"?><a encoding=\"gbk\"/>", unicode::XmlCharset::kAsIs},
      {"<a/>", unicode::XmlCharset::kAsIs},
      {"<?xml version=\"1.0\" encoding=\"gbk", unicode::XmlCharset::kAsIs},  // cut short
      {"", unicode::XmlCharset::kAsIs},
  };
  // The length passed stops at the terminating NUL, so the cut case really ends after "gbk", with
  // no closing quote to find.
  for (const auto& c : cases) EXPECT_EQ(unicode::DeclaredCharset(c.xml, std::strlen(c.xml)), c.want) << c.xml;
}

TEST(OfdCharset, GbkTextIsConvertedAndTheDeclarationRewritten) {
  // ASCII bytes are the same in GB18030, so the declaration stays readable while the Chinese text
  // becomes multi-byte.
  std::string xml = ToGb18030("<?xml version=\"1.0\" encoding=\"GBK\"?><a>发票代码：</a>");
  ASSERT_NE(xml.find("GBK"), std::string::npos);
  ASSERT_TRUE(unicode::ConvertXmlToUtf8(xml));
  EXPECT_EQ(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>发票代码：</a>");
  // Bytes that are not GB18030 (a lone lead byte at the end) are refused and left alone.
  std::string bad = "<?xml version=\"1.0\" encoding=\"GBK\"?><a>\x81";
  // The conversion works in place, so a copy is needed to show that a refusal changes nothing.
  const std::string before = bad;
  EXPECT_FALSE(unicode::ConvertXmlToUtf8(bad));
  EXPECT_EQ(bad, before);
}

TEST(OfdCharset, GbkPageContentReadsAsChinese) {
  // The whole part is encoded, text object included, so the characters read back correctly only if
  // the declaration is honoured when the page is loaded.
  const std::string page = ToGb18030(
      "<?xml version=\"1.0\" encoding=\"GB2312\"?><ofd:Page xmlns:ofd=\"http://www.ofdspec.org/2016\">"
      "<ofd:Content><ofd:Layer ID=\"2\">" +
      ofdtest::TextObj(3, "10 10 30 5", 3, "X=\"0\" Y=\"3\" DeltaX=\"3 3 3 3\"", "发票代码") +
      "</ofd:Layer></ofd:Content></ofd:Page>");
  const std::string zip = ofdtest::BuildZip({
      {"OFD.xml", ofdtest::OfdXml()},
      {"Doc_0/Document.xml", ofdtest::DocumentXml("", "<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>")},
      {"Doc_0/Pages/Page_0/Content.xml", page},
  });
  ofd::Error e;
  auto doc = ofd::Document::OpenMemory(zip, e);
  ASSERT_TRUE(doc) << e.message;
  EXPECT_EQ(ofdtest::AllText(doc->Text(0)), "发票代码");
}

// UTF-16 to UTF-8 against the code-point encoder: pairs joined, lone surrogates replaced, every
// length class of the output, on random sequences mixing them.
TEST(OfdUtf, Utf16ToUtf8MatchesTheCodePointEncoder) {
  auto oracle = [](const std::u16string& s) {
    std::u32string cps;
    for (std::size_t i = 0; i < s.size(); ++i) {
      char32_t c = s[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        // For U+20000 the units are D840 DC00: 0x40 shifted left by 10 gives 0x10000, plus 0x10000
        // and a low part of 0 makes 0x20000.
        cps.push_back(0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00));
        ++i;
      } else {
        // Reached by a high surrogate at the end or before a non-low unit, and by a low one with
        // no high before it.
        cps.push_back(c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
      }
    }
    std::string out;
    for (char32_t cp : cps) unicode::AppendUtf8(out, cp);
    return out;
  };
  EXPECT_EQ(unicode::Utf16ToUtf8(u""), "");
  EXPECT_EQ(unicode::Utf16ToUtf8(u"发票代码：050001700111"), "发票代码：050001700111");
  EXPECT_EQ(unicode::Utf16ToUtf8(u"\U00020000"), "\xF0\xA0\x80\x80");
  EXPECT_EQ(unicode::Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
  std::mt19937 rng(7);
  // Each start pairs with the span at the same index: one-byte, two-byte and three-byte output,
  // high surrogates, low surrogates, then three-byte output above the surrogates, up to 0xFFFE.
  const char16_t starts[] = {0x20, 0x80, 0x800, 0xD800, 0xDC00, 0xE000};
  const char16_t spans[] = {0x60, 0x780, 0x1000, 0x400, 0x400, 0x1FFF};
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 0 to 11, so empty strings and surrogates cut off at the end both occur.
    std::u16string s(rng() % 12, u'a');
    for (auto& c : s) {
      const int k = static_cast<int>(rng() % 6);
      c = static_cast<char16_t>(starts[k] + rng() % spans[k]);
    }
    ASSERT_EQ(unicode::Utf16ToUtf8(s), oracle(s)) << "round " << round;
  }
}

}  // namespace
