// The host's UTF-8 reads of page text (GetTextBlocks, GetTextPiecesInRect) on every page of
// every real sample, both kinds of text page, against the reads they stand for: the
// rectangles of GetTextRects with their GetRectText buffers, and the text objects of
// GetTextObjectsInRect. The host's search, by UTF-16 and by UTF-8 text, against the engine's
// search of the UTF-8 of both texts. The host's attachment readers against the engine's bytes,
// and its text blocks against the engine's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ofd/document.h"
#include "tests/support/real_host.h"
#include "tests/ofd/ofd_test_util.h"

namespace {

using billtally_test::SamplesDir;

std::vector<G_TextPiece> BlocksByBuffers(IG_TextPage* page) {
  std::vector<G_TextPiece> out;
  std::vector<CCA_GRect> rects;
  page->GetTextRects(rects);
  for (const CCA_GRect& rect : rects) {
    char16_t* buffer = nullptr;
    page->GetRectText(rect, &buffer);
    if (!buffer) continue;
    CCA_String text = CCA_StringConverter::unicode_to_utf8(buffer, -1);
    std::free(buffer);
    if (!text.IsEmpty()) out.push_back(G_TextPiece{text, rect, 0.0f});
  }
  return out;
}

std::vector<G_TextPiece> PiecesByObjects(IG_TextPage* page, const CCA_GRect& region) {
  std::vector<G_TextPiece> out;
  std::vector<IG_TextObject*> objects;
  page->GetTextObjectsInRect(region, objects);
  for (IG_TextObject* object : objects) {
    std::unique_ptr<IG_TextObject> owned(object);
    CCA_String text = CCA_StringConverter::unicode_to_utf8(object->GetText());
    if (!text.IsEmpty()) out.push_back(G_TextPiece{text, object->GetBoundary(), object->GetFontSize()});
  }
  return out;
}

// Opens every real sample through the host and through the engine and hands both to `body`
// (the file name, the host's document, the engine's), then closes the host's document.
void ForEachSampleInHostAndEngine(
    const std::function<void(const std::string& name, IG_Document* doc, ofd::Document& engine)>& body) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(SamplesDir()))
    if (entry.path().extension() == ".ofd") names.push_back(entry.path().filename().string());
  ASSERT_FALSE(names.empty()) << "no samples in " << SamplesDir();
  const bool madeContext = !CCA_Context::Get();
  if (madeContext) CCA_Context::Create();
  {
    TQHost host;
    TQContext ctx(&host);
    EXPECT_NE(host.GetDocumentManager(), nullptr);
    for (const std::string& name : names) {
      if (!host.GetDocumentManager()) break;
      const std::string path = billtally_test::Sample(name.c_str());
      IG_Document* doc = host.GetDocumentManager()->OpenDocument(&ctx, Utf8ToUtf16(path.c_str()), nullptr);
      EXPECT_NE(doc, nullptr) << name;
      ofd::Error error;
      std::unique_ptr<ofd::Document> engine = ofd::Document::Open(path, error);
      EXPECT_NE(engine, nullptr) << name;
      if (doc && engine) body(name, doc, *engine);
      if (doc) host.GetDocumentManager()->CloseDocument(&ctx);
    }
  }
  if (madeContext) CCA_Context::Destroy();
}

// Equal texts, sizes and rectangles, bit for bit (a NaN edge equals a NaN edge).
void ExpectSame(const std::vector<G_TextPiece>& want, const std::vector<G_TextPiece>& got, const std::string& where) {
  ASSERT_EQ(want.size(), got.size()) << where;
  auto same = [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i].text.str(), got[i].text.str()) << where << " piece " << i;
    EXPECT_TRUE(same(want[i].size, got[i].size)) << where << " piece " << i;
    const CCA_GRect& a = want[i].rect;
    const CCA_GRect& b = got[i].rect;
    EXPECT_TRUE(same(a.left, b.left) && same(a.top, b.top) && same(a.right, b.right) && same(a.bottom, b.bottom))
        << where << " piece " << i;
  }
}

class HostPieces : public billtally_test::RealHostTest {
 protected:
  // The document of a one-page package built from page content; null when it does not open.
  IG_Document* OpenPage(const std::string& body) {
    const std::string bytes = ofdtest::OnePage(body);
    if (bytes.empty()) return nullptr;
    std::unique_ptr<ICA_StreamReader> reader(ICA_StreamReader::CreateMemoryStreamReader(bytes.data(), bytes.size(), 1));
    return host_.GetDocumentManager()->OpenDocumentFromStream(ctx_.get(), reader.get(), 0, nullptr);
  }
  // The blocks of the default text page of page 0 of doc (none, with a failure, when there is
  // no such page).
  std::vector<G_TextPiece> FirstPageBlocks(IG_Document* doc) {
    std::vector<G_TextPiece> blocks;
    IG_PageManager page(doc, 0);
    EXPECT_TRUE(page);
    IG_TextPage* textPage = page ? page->GetTextPage(nullptr) : nullptr;
    EXPECT_NE(textPage, nullptr);
    if (textPage) textPage->GetTextBlocks(blocks);
    return blocks;
  }
  static std::vector<std::string> Texts(const std::vector<G_TextPiece>& pieces) {
    std::vector<std::string> out;
    for (const G_TextPiece& p : pieces) out.push_back(p.text.str());
    return out;
  }

  // Compares both reads on every page of doc, both kinds of text page; returns the number of
  // blocks and pieces compared.
  int ComparePages(IG_Document* doc, const std::string& name) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    int compared = 0;
    for (int p = 0; p < doc->GetPageCount(); ++p) {
      IG_PageManager page(doc, p);
      EXPECT_TRUE(page) << name;
      if (!page) continue;
      for (bool merge : {false, true}) {
        TQSharedPtr<TQJson> options = TQJson::NewObject();
        options->SetBool("IsMerge", merge);
        IG_TextPage* textPage = page->GetTextPage(options);
        if (!textPage) continue;
        EXPECT_TRUE(textPage->LoadText(nullptr)) << name;
        const std::string where = name + " page " + std::to_string(p) + (merge ? " merged" : "");
        std::vector<G_TextPiece> blocks;
        textPage->GetTextBlocks(blocks);
        ExpectSame(BlocksByBuffers(textPage), blocks, where + " blocks");
        compared += static_cast<int>(blocks.size());

        // Regions: the whole page, a grid of cells and strips, every block's own rectangle,
        // an empty and a NaN region.
        const float w = page->GetPageWidth(), h = page->GetPageHeight();
        std::vector<CCA_GRect> regions = {CCA_GRect(0, 0, w, h), CCA_GRect(-10, -10, w + 10, h + 10),
                                          CCA_GRect(5, 5, 5, 5), CCA_GRect(nan, 0, w, h)};
        for (float y = 0; y < h; y += h / 7)
          for (float x = 0; x < w; x += w / 5) regions.emplace_back(x, y, x + w / 3, y + h / 9);
        for (float y = 0; y < h; y += h / 23) regions.emplace_back(0, y, w, y + h / 17);
        for (const G_TextPiece& b : blocks) regions.push_back(b.rect);
        for (const CCA_GRect& region : regions) {
          std::vector<G_TextPiece> pieces;
          textPage->GetTextPiecesInRect(region, pieces);
          ExpectSame(PiecesByObjects(textPage, region), pieces, where + " region");
          compared += static_cast<int>(pieces.size());
        }
        // The pieces are appended to what the list holds.
        std::vector<G_TextPiece> appended = {G_TextPiece{CCA_String("kept"), CCA_GRect(1, 2, 3, 4), 5.0f}};
        textPage->GetTextPiecesInRect(CCA_GRect(0, 0, w, h), appended);
        EXPECT_EQ(appended[0].text.str(), "kept");
        EXPECT_EQ(appended.size(), 1 + PiecesByObjects(textPage, CCA_GRect(0, 0, w, h)).size()) << where;
      }
    }
    return compared;
  }
};

TEST_F(HostPieces, EverySamplePageReadsWhatTheBuffersAndTextObjectsRead) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(SamplesDir()))
    if (entry.path().extension() == ".ofd") names.push_back(entry.path().filename().string());
  ASSERT_FALSE(names.empty()) << "no samples in " << SamplesDir();
  for (const std::string& name : names) {
    IG_Document* doc = Open(name.c_str());
    ASSERT_NE(doc, nullptr) << name;
    EXPECT_GT(ComparePages(doc, name), 0) << name;
    host_.GetDocumentManager()->CloseDocument(ctx_.get());
  }
}

// Blocks that share a rectangle read the text of the first of them, as a buffer read by that
// rectangle does.
TEST_F(HostPieces, BlocksSharingARectangleReadTheFirstOfThem) {
  using ofdtest::TextObj;
  // Three objects painted on one rectangle (one of them after an object elsewhere), one a
  // hundredth of a millimetre beside it, one on a line of its own.
  const std::string at = "X=\"0\" Y=\"5\" DeltaX=\"5\"";
  const std::string body = TextObj(10, "20 20 40 6", 5, at, "AB") + TextObj(11, "20 20 40 6", 5, at, "CD") +
                           TextObj(12, "20 90 40 6", 5, at, "GH") + TextObj(13, "20 20 40 6", 5, at, "EF") +
                           TextObj(14, "20.01 20 40 6", 5, at, "IJ");
  IG_Document* doc = OpenPage(body);
  ASSERT_NE(doc, nullptr);
  EXPECT_GT(ComparePages(doc, "hand-made"), 0);
  const std::vector<G_TextPiece> blocks = FirstPageBlocks(doc);
  EXPECT_EQ(Texts(blocks), (std::vector<std::string>{"AB", "AB", "AB", "IJ", "GH"}));
}

// Text codes holding a zero character: the blocks read what their zero-terminated buffers
// read (the text before the zero character; nothing for a text code that starts with one),
// and the block between them reads whole.
TEST_F(HostPieces, ABlockWithAZeroCharacterReadsUpToIt) {
  using ofdtest::TextObj;
  const std::string at = "X=\"0\" Y=\"5\" DeltaX=\"5 5 5\"";
  const std::string body = TextObj(10, "20 20 40 6", 5, at, "AB&#0;C") + TextObj(11, "20 40 40 6", 5, at, "EFG") +
                           TextObj(12, "20 60 40 6", 5, at, "&#0;XY");
  IG_Document* doc = OpenPage(body);
  ASSERT_NE(doc, nullptr);
  EXPECT_GT(ComparePages(doc, "zero character"), 0);
  const std::vector<G_TextPiece> blocks = FirstPageBlocks(doc);
  EXPECT_EQ(Texts(blocks), (std::vector<std::string>{"AB", "EFG"}));
}

// Many blocks, each on a rectangle of its own: each reads its own text (the look-up of the
// first block with a rectangle tells rectangles apart however they are stored).
TEST_F(HostPieces, BlocksOnRectanglesOfTheirOwnReadTheirOwnText) {
  using ofdtest::TextObj;
  const std::string at = "X=\"0\" Y=\"3\" DeltaX=\"3\"";
  std::string body;
  std::vector<std::string> want;
  for (int k = 0; k < 96; ++k) {
    char text[8];
    std::snprintf(text, sizeof text, "%c%c", 'A' + k / 26, 'a' + k % 26);
    const std::string boundary = std::to_string(5 + 25 * (k % 8)) + " " + std::to_string(5 + 10 * (k / 8)) + " 20 4";
    body += TextObj(100 + k, boundary, 3, at, text);
    want.push_back(text);
  }
  IG_Document* doc = OpenPage(body);
  ASSERT_NE(doc, nullptr);
  IG_PageManager page(doc, 0);
  ASSERT_TRUE(page);
  IG_TextPage* textPage = page->GetTextPage(nullptr);
  ASSERT_NE(textPage, nullptr);
  std::vector<G_TextPiece> blocks;
  textPage->GetTextBlocks(blocks);
  std::vector<std::string> got = Texts(blocks);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  ExpectSame(BlocksByBuffers(textPage), blocks, "grid");
}

// Both searches of the host (UTF-16 and UTF-8 needles) find what the engine's search of the
// UTF-8 needle and skip characters finds, hit for hit, on every page of every sample: needles
// taken from the page's own blocks (whole, halves, with a skipped character inside), ones that
// are not on the page, invalid UTF-8 and a lone surrogate among the skipped characters.
TEST(HostSearch, BothNeedleFormsFindWhatTheEngineFinds) {
  const std::u16string skips[] = {u"", u" ", u" \u3000:", std::u16string(u"a") + char16_t(0xD800)};
  int hits = 0;
  ForEachSampleInHostAndEngine([&](const std::string& name, IG_Document* doc, ofd::Document& engineDoc) {
    ofd::Document* engine = &engineDoc;
    for (const std::u16string& skip : skips) {
      TQSearchOption option;
      option.skipChars = CCA_WString(skip);
      std::unique_ptr<IG_Search> search(doc->CreateSearch(option, nullptr));
      ASSERT_NE(search, nullptr);
      const std::string skip8 = Utf16ToUtf8(skip);
      for (int p = 0; p < doc->GetPageCount(); ++p) {
        std::vector<std::string> needles = {"", "\xE5\x8F\x91", "\xFF", "a\xC0\x80", "\xE5\x8F", "no such text"};
        const ofd::BlockList& blocks = engine->Text(static_cast<size_t>(p)).BlockSlices(true);
        for (std::size_t bi = 0; bi < blocks.size(); ++bi) {
          const std::string text(blocks.Text(bi));
          if (needles.size() > 60) break;
          needles.push_back(text);
          needles.push_back(text.substr(0, text.size() / 2));  // may end inside a character
          if (text.size() > 3) needles.push_back(text.substr(0, 3) + " " + text.substr(3));
        }
        for (const std::string& needle : needles) {
          const std::string where = name + " page " + std::to_string(p) + " needle '" + needle + "'";
          std::vector<CCA_GRect> want;
          if (!needle.empty())
            for (const ofd::SearchHit& hit : engine->Text(static_cast<size_t>(p)).Search(needle, skip8))
              want.push_back(CCA_GRect(static_cast<float>(hit.rect.l), static_cast<float>(hit.rect.t),
                                       static_cast<float>(hit.rect.r), static_cast<float>(hit.rect.b)));
          auto check = [&](int count, const char* form) {
            ASSERT_EQ(count, static_cast<int>(want.size())) << where << " " << form;
            ASSERT_EQ(search->GetResults().size(), want.size()) << where << " " << form;
            for (size_t i = 0; i < want.size(); ++i) {
              const G_SearchResult& r = search->GetResults()[i];
              EXPECT_EQ(r.pageIndex, p) << where;
              ASSERT_EQ(r.rects.size(), 1u) << where;
              EXPECT_TRUE(r.rects[0] == want[i]) << where << " " << form << " hit " << i;
            }
          };
          check(search->Search(CCA_StringConverter::utf8_to_unicode(needle.c_str(), static_cast<int>(needle.size())), p,
                               p, 0),
                "UTF-16");
          check(search->SearchUtf8(needle.data(), static_cast<int>(needle.size()), p, p, 0), "UTF-8");
          hits += static_cast<int>(want.size());
        }
      }
      // A search over every page gives each page's hits in page order; a null or empty UTF-8
      // needle finds nothing and clears the last results.
      EXPECT_GE(search->SearchUtf8("\xE5\x8F\x91", -1, 0, doc->GetPageCount() + 3, 0), 0);
      int page = 0;
      for (const G_SearchResult& r : search->GetResults()) {
        EXPECT_LE(page, r.pageIndex);
        page = r.pageIndex;
      }
      search->SearchUtf8("\xE5\x8F\x91", 3, 0, doc->GetPageCount(), 0);
      EXPECT_EQ(search->SearchUtf8(nullptr, 4, 0, doc->GetPageCount(), 0), 0);
      EXPECT_TRUE(search->GetResults().empty());
      search->SearchUtf8("\xE5\x8F\x91", 3, 0, doc->GetPageCount(), 0);
      EXPECT_EQ(search->SearchUtf8("", 0, 0, doc->GetPageCount(), 0), 0);
      EXPECT_TRUE(search->GetResults().empty());
    }
  });
  EXPECT_GT(hits, 100);
}

// Every attachment of every sample reads, through the host's reader, the bytes the engine
// reads for it: whole, in blocks, and held in memory; a range past the end is refused.
TEST(HostAttachments, ReadersGiveTheEnginesBytes) {
  int attachments = 0;
  ForEachSampleInHostAndEngine([&](const std::string& path, IG_Document* doc, ofd::Document& engineDoc) {
    ofd::Document* engine = &engineDoc;
    ofd::Error error;
    ASSERT_EQ(doc->CountAttachments(), static_cast<int>(engine->Attachments().size())) << path;
    for (int i = 0; i < doc->CountAttachments(); ++i) {
      std::optional<std::string> want = engine->AttachmentBytes(engine->Attachments()[static_cast<size_t>(i)], error);
      std::unique_ptr<ICA_StreamReader> reader(doc->OpenAttachment(i));
      ASSERT_EQ(reader != nullptr, want.has_value()) << path << " attachment " << i;
      if (!reader) continue;
      ++attachments;
      const size_t size = reader->GetSize();
      ASSERT_EQ(size, want->size()) << path;
      ASSERT_NE(reader->GetData(), nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader->GetData()), size), *want) << path;
      std::string blocks(size, '\0');
      for (size_t at = 0; at < size; at += 1000)
        ASSERT_TRUE(reader->ReadBlock(blocks.data() + at, at, std::min<size_t>(1000, size - at)));
      EXPECT_EQ(blocks, *want) << path;
      char byte = 0;
      EXPECT_TRUE(reader->ReadBlock(&byte, size, 0));
      EXPECT_FALSE(reader->ReadBlock(&byte, size, 1));
      EXPECT_FALSE(reader->ReadBlock(&byte, size + 1, 0));
    }
    EXPECT_EQ(doc->OpenAttachment(doc->CountAttachments()), nullptr);
    EXPECT_EQ(doc->OpenAttachment(-1), nullptr);
  });
  EXPECT_GT(attachments, 0);
}

// The host's block reads give the engine's text blocks of every sample page, both kinds:
// their rectangles in order, and the text of each block (the first block's text for blocks on
// one rectangle).
TEST(HostBlocks, BlocksAreTheEnginesTextBlocks) {
  int blocks = 0;
  ForEachSampleInHostAndEngine([&](const std::string& path, IG_Document* doc, ofd::Document& engineDoc) {
    ofd::Document* engine = &engineDoc;
    for (int p = 0; p < doc->GetPageCount(); ++p) {
      IG_PageManager page(doc, p);
      ASSERT_TRUE(page);
      for (bool merge : {false, true}) {
        TQSharedPtr<TQJson> options = TQJson::NewObject();
        options->SetBool("IsMerge", merge);
        IG_TextPage* textPage = page->GetTextPage(options);
        ASSERT_NE(textPage, nullptr);
        ASSERT_TRUE(textPage->LoadText(nullptr));
        const ofd::BlockList& want = engine->Text(static_cast<size_t>(p)).BlockSlices(merge);
        std::vector<CCA_GRect> rects;
        textPage->GetTextRects(rects);
        ASSERT_EQ(rects.size(), want.size()) << path << " page " << p;
        std::vector<std::string> texts;
        for (size_t i = 0; i < want.size(); ++i) {
          const ofd::Rect& wr = want.blocks[i].rect;
          const CCA_GRect w(static_cast<float>(wr.l), static_cast<float>(wr.t), static_cast<float>(wr.r),
                            static_cast<float>(wr.b));
          EXPECT_TRUE(rects[i] == w || (std::isnan(w.left) && std::isnan(rects[i].left))) << path << " block " << i;
          size_t first = i;
          for (size_t k = 0; k < i; ++k)
            if (rects[k] == rects[i]) {
              first = k;
              break;
            }
          // A block's text ends at a zero character, and an empty one is not listed.
          const std::string text = std::string(want.Text(first)).substr(0, want.Text(first).find('\0'));
          if (!text.empty()) texts.push_back(text);
        }
        std::vector<G_TextPiece> got;
        textPage->GetTextBlocks(got);
        std::vector<std::string> gotTexts;
        for (const G_TextPiece& b : got) gotTexts.push_back(b.text.str());
        EXPECT_EQ(gotTexts, texts) << path << " page " << p << (merge ? " merged" : "");
        blocks += static_cast<int>(want.size());
      }
    }
  });
  EXPECT_GT(blocks, 100);
}

}  // namespace
