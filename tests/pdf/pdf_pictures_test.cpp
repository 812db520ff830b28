// Grey pictures of PDF pages: the images a page draws (as drawn, each once, within the bounds
// given) and the page rendered at a resolution, within a pixel budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "pdf/document.h"
#include "pdf/pictures.h"
#include "tests/pdf/pdf_fixture.h"
#include "tests/support/samples.h"

namespace {

std::unique_ptr<pdf::Document> OpenBytes(const std::string& bytes) {
  pdf::Error e;
  auto doc = pdf::Document::OpenMemory(bytes, e);
  EXPECT_TRUE(doc) << e.message;
  return doc;
}

bool Consistent(const pdf::GrayPicture& p) {
  return p.width > 0 && p.height > 0 && p.pixels.size() == static_cast<std::size_t>(p.width) * p.height;
}

// A page that draws one 16 x 8 image twice, inline, as a stencil mask: left half painted.
std::string TwoStencils() {
  std::string hex;
  for (int r = 0; r < 8; ++r) hex += "00FF";
  const std::string image = "BI /W 16 /H 8 /IM true /BPC 1 /F /AHx ID\n" + hex + ">\nEI";
  pdf_test::FixturePage page;
  page.content = pdf_test::TextAt(50, 800, 12, "Text") + "q 0 g 160 0 0 80 50 500 cm " + image + " Q\n" +
                 "q 0 g 16 0 0 8 300 500 cm " + image + " Q\n";
  return pdf_test::MakePdf({page});
}

TEST(PdfPictures, ImagesAsDrawnInGrey) {
  auto doc = OpenBytes(TwoStencils());
  ASSERT_TRUE(doc);
  std::vector<pdf::GrayPicture> images = pdf::PageImages(*doc, 0, 10, 1u << 20);
  // An inline image is a new image at each use: both are there, at their own 16 x 8.
  ASSERT_EQ(images.size(), 2u);
  for (const pdf::GrayPicture& p : images) {
    ASSERT_TRUE(Consistent(p));
    EXPECT_EQ(p.width, 16);
    EXPECT_EQ(p.height, 8);
    // Painted samples dark, the rest white.
    EXPECT_EQ(p.pixels[0], 0);
    EXPECT_EQ(p.pixels[15], 255);
  }
  // The bounds: the count, and the size of an image.
  EXPECT_EQ(pdf::PageImages(*doc, 0, 1, 1u << 20).size(), 1u);
  EXPECT_TRUE(pdf::PageImages(*doc, 0, 10, 100).empty());
  std::string error;
  EXPECT_TRUE(pdf::PageImages(*doc, 5, 10, 1u << 20, &error).empty());
  EXPECT_EQ(error, "no such page");
}

TEST(PdfPictures, ASampleImageXObjectIsDecoded) {
  auto doc = OpenBytes(billtally_test::ReadSample("../pdf/standard-1p.pdf"));
  ASSERT_TRUE(doc);
  std::vector<pdf::GrayPicture> images = pdf::PageImages(*doc, 0, 32, 4u << 20);
  ASSERT_FALSE(images.empty());
  for (const pdf::GrayPicture& p : images) {
    ASSERT_TRUE(Consistent(p));
    // Neither all black nor all white: the decoded picture, not an empty bitmap.
    auto [lo, hi] = std::minmax_element(p.pixels.begin(), p.pixels.end());
    EXPECT_LT(*lo, 128);
    EXPECT_GT(*hi, 128);
  }
}

TEST(PdfPictures, RenderedAtTheResolutionWithinTheBudget) {
  auto doc = OpenBytes(TwoStencils());
  ASSERT_TRUE(doc);
  // A4 (595 x 842 points) at 144 dpi: twice its size in points.
  std::optional<pdf::GrayPicture> p = pdf::RenderPageGray(*doc, 0, 144, 16u << 20);
  ASSERT_TRUE(p && Consistent(*p));
  EXPECT_NEAR(p->width, 1190, 1);
  EXPECT_NEAR(p->height, 1684, 1);
  // The larger stencil drawn dark at (50, 500)-(130, 580) points, y up: its left half.
  const int x = 2 * 70, y = 2 * (842 - 540);
  EXPECT_LT(p->pixels[static_cast<std::size_t>(y) * p->width + x], 64);
  EXPECT_EQ(p->pixels[static_cast<std::size_t>(y) * p->width + 2 * 150], 255);
  // At 400 dpi A4 is 15.5 megapixels: within 4 the resolution is lowered, the shape kept.
  p = pdf::RenderPageGray(*doc, 0, 400, 4u << 20);
  ASSERT_TRUE(p && Consistent(*p));
  EXPECT_LE(p->pixels.size(), 4u << 20);
  EXPECT_GT(p->pixels.size(), 3u << 20);
  EXPECT_NEAR(static_cast<double>(p->height) / p->width, 842.0 / 595.0, 0.01);
  std::string error;
  EXPECT_FALSE(pdf::RenderPageGray(*doc, 1, 300, 16u << 20, &error));
  EXPECT_EQ(error, "no such page");
}

}  // namespace
