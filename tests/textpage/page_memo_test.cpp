// The per-call memo of page readings: a remembered reading answers for its own page, text page
// kind and preset flag only, gives what a fresh reading gives, writes the log lines of the
// reading again in order, and lives no longer than its scope on its own thread and document.
#include <cstdio>
#include <cmath>
#include <limits>
#include <thread>

#include "tests/textpage/textpage_fixture.h"
#include "textpage/page_memo.h"

namespace textpage_test {
namespace {

using billtally::ReadingMemo;
using billtally::ReadingScope;

// What one classification gives.
struct Reading {
  int type = -1;
  bool embedded = false;
  std::vector<std::string> items;  // "text@left,top"
  std::vector<std::string> log;    // every line the reading logged, with its level
};

std::vector<std::string> Describe(const TextItemList& items) {
  std::vector<std::string> out;
  for (const TextRectItem& i : items)
    out.push_back(i.text.str() + "@" + std::to_string(i.rect.left) + "," + std::to_string(i.rect.top));
  return out;
}

class PageMemoTest : public TextPageTest {
 protected:
  // Pages of different classes, each with its own way through the classifier:
  // 0 standard by the first look, 1 standard by the second look (the header band's items are
  // added), 2 goods list by the digits (sets the embedded flag), 3 nothing found (the digit
  // fallback leaves the flag as preset), 4 standard with a printed title.
  void SetUp() override {
    TextPageTest::SetUp();
    AddLabels(doc.AddPage(),
              {{"发票代码:", 150, 7}, {"发票号码:", 150, 12}, {"校验码:", 150, 24}, {"机器编号:", 5, 26}});
    AddLabels(doc.AddPage(),
              {{"发票代码:", 150, 7}, {"发票号码:", 150, 12}, {"校验码:", 150, 24}, {"机器编号:", 20, 26}});
    FakePageData& list = doc.AddPage();
    list.Add("代码011002000111", 10, 52, 90, 55);
    list.Add("号码12345678", 100, 52, 130, 55);
    doc.AddPage().Add("回单", 20, 20, 40, 25);
    AddStandardPage(doc);
  }

  // The reading as the classifier gives it without a memo.
  Reading Fresh(int index, bool preset) {
    session->logger().ClearLines();
    Reading r;
    TextItemList items;
    invoice.GetPageTextItems(TextPageOf(index), items);
    r.embedded = preset;
    r.type = invoice.CheckInvoice(TextPageOf(index), items, &doc, r.embedded);
    r.items = Describe(items);
    r.log = session->Lines();
    return r;
  }

  // The reading through the memo of the running scope (or none).
  Reading Remembered(int index, bool preset, bool merged = true, IG_TextPage* textPage = nullptr) {
    session->logger().ClearLines();
    Reading r;
    TextItemList own;
    const TextItemList* items = nullptr;
    r.embedded = preset;
    IG_TextPage* read = textPage ? textPage : TextPageOf(index);
    r.type = invoice.ClassifyPageText(read, &doc, index, merged, r.embedded, items, own);
    r.items = Describe(*items);
    r.log = session->Lines();
    return r;
  }

  static void ExpectSame(const Reading& got, const Reading& want, const std::string& what) {
    EXPECT_EQ(got.type, want.type) << what;
    EXPECT_EQ(got.embedded, want.embedded) << what;
    EXPECT_EQ(got.items, want.items) << what;
    EXPECT_EQ(got.log, want.log) << what;
  }

  static constexpr int kPages = 5;
};

TEST_F(PageMemoTest, TheFixturePagesTakeDifferentPaths) {
  // Guards the other tests: they prove nothing if the pages read alike.
  EXPECT_EQ(Fresh(0, false).type, 1);
  Reading second = Fresh(1, false);
  EXPECT_EQ(second.type, 1);
  TextItemList plain;
  invoice.GetPageTextItems(TextPageOf(1), plain);
  EXPECT_GT(second.items.size(), plain.size());
  Reading list = Fresh(2, false);
  EXPECT_EQ(list.type, 2);
  EXPECT_TRUE(list.embedded);
  EXPECT_EQ(Fresh(3, false).type, 0);
  EXPECT_TRUE(Fresh(3, true).embedded);
  EXPECT_EQ(Fresh(4, false).type, 1);
}

TEST_F(PageMemoTest, EveryPageAndPresetGetsItsOwnReadingInAnyOrder) {
  Reading want[kPages][2];
  for (int p = 0; p < kPages; ++p)
    for (int preset = 0; preset < 2; ++preset) want[p][preset] = Fresh(p, preset != 0);

  ReadingScope scope(&doc);
  // Forwards, then backwards with the other preset first, then forwards again: every
  // reading after the first of its key comes from the memo.
  const int order[] = {0, 1, 2, 3, 4, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4};
  int step = 0;
  for (int p : order) {
    const bool presetFirst = step >= kPages && step < 2 * kPages;
    for (bool preset : {presetFirst, !presetFirst}) {
      ExpectSame(Remembered(p, preset), want[p][preset ? 1 : 0],
                 "page " + std::to_string(p) + " preset " + std::to_string(preset) + " step " + std::to_string(step));
    }
    ++step;
  }
  ReadingMemo* memo = ReadingScope::Current(&doc);
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->PageCount(), static_cast<size_t>(kPages));  // one entry per page, merged text pages
}

TEST_F(PageMemoTest, MergedAndUnmergedTextPagesAreRememberedApart) {
  // The two kinds of text page of one page may read different blocks (region reads take the
  // page's text objects and are shared). Here "page 0 unmerged" is given the text page of
  // page 2: a memo that ignored the kind would hand out page 0's items.
  const Reading page0 = Fresh(0, false);
  const Reading page2 = Fresh(2, false);
  ReadingScope scope(&doc);
  ExpectSame(Remembered(0, false, true), page0, "merged");
  EXPECT_EQ(Remembered(0, false, false, TextPageOf(2)).items, page2.items);
  ExpectSame(Remembered(0, false, true), page0, "merged again");
}

TEST_F(PageMemoTest, ARememberedReadingWritesItsLogLinesAgainInOrder) {
  // The digit fallback logs info and debug lines (its region texts); a memo answer must log
  // the same lines at the same levels, and between other readings, in call order.
  const Reading list = Fresh(2, false);
  const Reading none = Fresh(3, false);
  ASSERT_GT(list.log.size(), 3u);
  ReadingScope scope(&doc);
  session->logger().ClearLines();
  TextItemList own;
  const TextItemList* items = nullptr;
  for (int p : {2, 3, 2, 2, 3}) {
    bool embedded = false;
    IG_TextPage* read = TextPageOf(p);
    invoice.ClassifyPageText(read, &doc, p, true, embedded, items, own);
  }
  std::vector<std::string> want;
  for (const Reading* r : {&list, &none, &list, &list, &none}) want.insert(want.end(), r->log.begin(), r->log.end());
  EXPECT_EQ(session->Lines(), want);
}

TEST_F(PageMemoTest, RegionsAreRememberedByPageAndExactEdges) {
  // Regions that differ in one edge by the smallest step, or hold a NaN edge, and the same
  // region on other pages: each must read as GetRectTextItems reads it.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const CCA_GRect regions[] = {
      CCA_GRect(0, 0, 210, 50),
      CCA_GRect(0, 0, 210, std::nextafter(50.0f, 0.0f)),
      CCA_GRect(146.09f, 10.42f, 180.0f, 54.0f),
      CCA_GRect(1, 3, 220, 40.1f),
      CCA_GRect(nan, 3, 220, 40.1f),
      CCA_GRect(149, 5, 150.5f, 13),
  };
  auto fresh = [&](int page, const CCA_GRect& region) {
    TextItemList items;
    invoice.GetRectTextItems(TextPageOf(page), region, items);
    return Describe(items);
  };
  std::vector<std::vector<std::string>> want;
  for (int p = 0; p < kPages; ++p)
    for (const CCA_GRect& r : regions) want.push_back(fresh(p, r));

  ReadingScope scope(&doc);
  for (int round = 0; round < 2; ++round) {
    size_t k = 0;
    for (int p = 0; p < kPages; ++p) {
      for (const CCA_GRect& r : regions) {
        TextItemList items;
        invoice.ReadRegionItems(TextPageOf(p), &doc, p, r, items);
        EXPECT_EQ(Describe(items), want[k])
            << "page " << p << " region " << (k % std::size(regions)) << " round " << round;
        ++k;
      }
    }
  }
  EXPECT_EQ(ReadingScope::Current(&doc)->RegionCount(), kPages * std::size(regions));
  // A list that holds items already gets the region's pieces appended, as GetRectTextItems does.
  TextItemList items{Item("X", 0, 0, 1, 1)};
  invoice.ReadRegionItems(TextPageOf(0), &doc, 0, regions[0], items);
  ASSERT_EQ(items.size(), want[0].size() + 1);
  EXPECT_EQ(Str(items[0].text), "X");
}

TEST_F(PageMemoTest, AForgottenPageIsReadAgainAndTheOthersStay) {
  const Reading want[] = {Fresh(1, false), Fresh(2, false), Fresh(3, false)};
  ReadingScope scope(&doc);
  ReadingMemo* memo = ReadingScope::Current(&doc);
  for (int p : {1, 2, 3}) Remembered(p, false);
  const size_t regions = memo->RegionCount();
  memo->Forget(2);
  EXPECT_EQ(memo->PageCount(), 2u);
  EXPECT_LT(memo->RegionCount(), regions);
  for (int p : {3, 2, 1, 2}) ExpectSame(Remembered(p, false), want[p - 1], "page " + std::to_string(p));
  EXPECT_EQ(memo->PageCount(), 3u);
  EXPECT_EQ(memo->RegionCount(), regions);
}

TEST_F(PageMemoTest, TitleReadAgainIsTheSameAndJoinsAnExistingTitleAsBefore) {
  // Page 4 prints a title. A record that holds a title already gets the page's pieces joined
  // to it as without the memo (the memo only keeps titles read into an empty one).
  auto titleOf = [&](const char* start) {
    IG_PageManager page(&doc, 4);
    G_InvoiceInfoData record;
    record.InvoiceTitle = start;
    invoice.GetInvoiceTitleFromPage(page.GetPage(), &record, &doc);
    return record.InvoiceTitle.str();
  };
  const std::string fresh = titleOf("");
  const std::string joined = titleOf("前");
  ASSERT_FALSE(fresh.empty());
  ReadingScope scope(&doc);
  EXPECT_EQ(titleOf(""), fresh);
  EXPECT_EQ(titleOf("前"), joined);
  EXPECT_EQ(titleOf(""), fresh);
}

TEST_F(PageMemoTest, ScopesBelongToOneDocumentAndOneThreadAndEndWithTheCall) {
  FakeDocument other;
  EXPECT_EQ(ReadingScope::Current(&doc), nullptr);
  {
    ReadingScope outer(&doc);
    ReadingMemo* memo = ReadingScope::Current(&doc);
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(ReadingScope::Current(&other), nullptr);
    EXPECT_EQ(ReadingScope::Current(nullptr), nullptr);
    {
      ReadingScope inner(&doc);  // an operation called by the running one shares its memo
      EXPECT_EQ(ReadingScope::Current(&doc), memo);
    }
    {
      ReadingScope inner(&other);  // one on another document has its own
      EXPECT_NE(ReadingScope::Current(&other), nullptr);
      EXPECT_NE(ReadingScope::Current(&other), memo);
      EXPECT_EQ(ReadingScope::Current(&doc), nullptr);
    }
    EXPECT_EQ(ReadingScope::Current(&doc), memo);
    ReadingMemo* seenByAnotherThread = memo;
    std::thread([&] { seenByAnotherThread = ReadingScope::Current(&doc); }).join();
    EXPECT_EQ(seenByAnotherThread, nullptr);
  }
  EXPECT_EQ(ReadingScope::Current(&doc), nullptr);

  // A new call starts empty: a page changed between calls is read again.
  {
    ReadingScope call(&doc);
    EXPECT_EQ(Remembered(3, false).type, 0);
  }
  AddLabels(doc.Page(3), {{"发票代码:", 150, 7}, {"发票号码:", 150, 12}, {"校验码:", 150, 24}, {"机器编号:", 5, 26}});
  {
    ReadingScope call(&doc);
    EXPECT_EQ(Remembered(3, false).type, 1);
  }
}

}  // namespace
}  // namespace textpage_test

namespace textpage_test {
namespace {

// A line the logger drops is kept on no tape, so a replay writes nothing the first reading did
// not; a line it writes is kept in full, at its level.
TEST(PageMemoLogLevel, OnlyLinesTheLoggerTakesAreRecorded) {
  FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  ITQLogger* previous = PluginLogger;
  struct Case {
    int setting;
    bool keep;
    std::vector<int> recorded;  // levels of the lines on the tape
  };
  const Case cases[] = {
      {-1, false, {}},
      {ITQLogger::kError, false, {ITQLogger::kError}},
      {ITQLogger::kInfo, false, {ITQLogger::kError, ITQLogger::kInfo}},
      {ITQLogger::kDebug, false, {ITQLogger::kError, ITQLogger::kInfo, ITQLogger::kDebug}},
      {-1, true, {ITQLogger::kError, ITQLogger::kInfo, ITQLogger::kDebug}},
  };
  for (const Case& c : cases) {
    TQLogger logger;
    logger.SetStream(stream);
    logger.SetLevel(c.setting);
    logger.SetKeepLines(c.keep);
    PluginLogger = &logger;
    billtally::LogTape tape;
    {
      billtally::TapeRecorder recorder(tape);
      billtally::LogLine(ITQLogger::kError, "e %d", 1);
      billtally::LogLine(ITQLogger::kInfo, "i %s", "two");
      billtally::LogLine(ITQLogger::kDebug, "d %d", 3);
    }
    std::vector<int> levels;
    for (const billtally::LoggedLine& line : tape) levels.push_back(line.level);
    EXPECT_EQ(levels, c.recorded) << "setting " << c.setting << " keep " << c.keep;
    const char* const texts[] = {"e 1", "i two", "d 3"};
    for (const billtally::LoggedLine& line : tape) EXPECT_EQ(line.text, texts[line.level]);
  }
  PluginLogger = previous;
  std::fclose(stream);
}

}  // namespace
}  // namespace textpage_test
