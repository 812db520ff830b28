// Page range texts of the host base library.
#include <gtest/gtest.h>

#include <vector>

#include "host/tq_util.h"

namespace {

std::vector<int> Indexes(const char* text, int pageCount, bool numbers) {
  CCA_ArrayTemplate<int> out;
  int n = numbers ? ParsePageNumberRange(text, pageCount, out, 0) : ParsePageIndexRange(text, pageCount, out, 0);
  std::vector<int> v(out.begin(), out.end());
  EXPECT_EQ(n, static_cast<int>(v.size()));
  return v;
}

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
  CCA_ArrayTemplate<int> out;
  EXPECT_EQ(ParsePageIndexRange(nullptr, 5, out, 0), 0);
}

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
