// Page range texts of the host base library.
#include <gtest/gtest.h>

#include <vector>

#include "host/tq_util.h"

namespace {

// Runs one of the two lenient parsers into a fresh array. The returned count is checked against
// the stored size here, so each table row that calls this tests the return value as well as the
// indexes.
std::vector<int> Indexes(const char* text, int pageCount, bool numbers) {
  CCA_ArrayTemplate<int> out;
  int n = numbers ? ParsePageNumberRange(text, pageCount, out, 0) : ParsePageIndexRange(text, pageCount, out, 0);
  std::vector<int> v(out.begin(), out.end());
  EXPECT_EQ(n, static_cast<int>(v.size()));
  return v;
}

// Indexes come out in the order of the text, and a page already selected is not added again:
// "1,1,0-2" gives 1, then 0, then 2. A well-formed part is only clipped to the document ("2-9" of
// 4 pages keeps 2 and 3), while one malformed part empties the whole result, as in "0,2-4,z".
TEST(PageRange, IndexRanges) {
  struct Case {
    const char* text;
    int pages;
    std::vector<int> indexes;
  } cases[] = {
      {"ALL", 5, {0, 1, 2, 3, 4}},
      {"all", 3, {0, 1, 2}},
      {" ALL ", 2, {0, 1}},
      {"ALL", 0, {}},
      {"0,2-4", 5, {0, 2, 3, 4}},
      {"0, 2 - 4", 5, {0, 2, 3, 4}},
      {"3,1", 5, {3, 1}},
      {"1,1,0-2", 5, {1, 0, 2}},
      {"0,2-4", 3, {0, 2}},  // the part beyond the document is dropped
      {"7,1", 3, {1}},
      {"5-9", 3, {}},
      {"2-9", 4, {2, 3}},
      {"0", 1, {0}},
      {"", 5, {}},
      {"x", 5, {}},  // malformed texts select nothing
      {"1,", 5, {}},
      {",1", 5, {}},
      {"1-", 5, {}},
      {"-1", 5, {}},
      {"3-1", 5, {}},
      {"1;2", 5, {}},
      {"1 2", 5, {}},
      {"0,2-4,z", 5, {}},
      {"ALL,1", 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Indexes(c.text, c.pages, false), c.indexes);
  }
  // A null text selects nothing, like the empty one.
  CCA_ArrayTemplate<int> out;
  EXPECT_EQ(ParsePageIndexRange(nullptr, 5, out, 0), 0);
}

// Each number is lowered by one: "1,3-5" gives 0, 2, 3, 4. In "0-2" the 0 falls before the first
// page and is dropped, leaving 0 and 1.
TEST(PageRange, NumberRangesAreOneBased) {
  struct Case {
    const char* text;
    int pages;
    std::vector<int> indexes;
  } cases[] = {
      {"ALL", 3, {0, 1, 2}}, {"1", 3, {0}},      {"1,3-5", 5, {0, 2, 3, 4}},
      {"0", 3, {}},  // page number 0 lies before the first page
      {"0-2", 3, {0, 1}},    {"3-6", 4, {2, 3}}, {"5", 4, {}},
      {"2-1", 4, {}},        {"a-b", 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Indexes(c.text, c.pages, true), c.indexes);
  }
}

}  // namespace

// The checked form reads the same syntax but refuses, with a message naming the part, what the
// lenient forms drop silently.
TEST(PageRange, CheckedRangesNameWhatIsWrong) {
  // A null error marks a row that must be accepted. For a range past the end the message names its
  // last page, so "2-9" of 4 pages reports page 9, and "1," reports the empty part after the
  // comma.
  struct Case {
    const char* text;
    int pages;
    bool numbers;
    std::vector<int> indexes;  // when accepted
    const char* error;         // when refused
  } cases[] = {
      {"ALL", 3, false, {0, 1, 2}, nullptr},
      {"all", 2, true, {0, 1}, nullptr},
      {"0, 2 - 4", 5, false, {0, 2, 3, 4}, nullptr},
      {"1,1,0-2", 5, false, {1, 0, 2}, nullptr},
      {"1,3-5", 5, true, {0, 2, 3, 4}, nullptr},
      {"0,2-4", 3, false, {}, "the document has 3 pages (indexes 0-2), not page index 4"},
      {"3", 3, false, {}, "the document has 3 pages (indexes 0-2), not page index 3"},
      {"0", 1, true, {}, "the document has 1 page, not page 0"},
      {"2-9", 4, true, {}, "the document has 4 pages, not page 9"},
      {"1", 0, true, {}, "the document has 0 pages, not page 1"},
      {"1,x", 5, true, {}, "page list \"x\" is not a page number or range such as 1,3-5"},
      {"3-1", 5, false, {}, "page list \"3-1\" is not a page index or range such as 0,2-4"},
      {"1 2", 5, false, {}, "page list \"1 2\" is not a page index or range such as 0,2-4"},
      {"1,", 5, false, {}, "page list \"\" is not a page index or range such as 0,2-4"},
      {"", 5, false, {}, "page list \"\" is not a page index or range such as 0,2-4"},
      {"ALL,1", 5, true, {}, "page list \"ALL\" is not a page number or range such as 1,3-5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CCA_ArrayTemplate<int> out;
    out.Add(7);  // replaced, not appended to
    CCA_String error;
    const bool ok = ParsePageRangeChecked(c.text, c.pages, c.numbers, out, &error);
    // A refused text must leave the array empty, without the 7 put in beforehand, and an accepted
    // one must leave the error empty.
    EXPECT_EQ(ok, c.error == nullptr);
    EXPECT_EQ(std::string(error.c_str()), c.error ? c.error : "");
    EXPECT_EQ(std::vector<int>(out.begin(), out.end()), c.indexes);
  }
}
