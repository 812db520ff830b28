// The QR code of PDF documents through the real host, its PDF module and its verifier module:
// the code drawn as an image (a stencil mask inline in the content) is read from the image at
// its own resolution; drawn as filled squares (no image at all) it is read from the page
// rendered; a page without a code has none; the payload is held against the invoice's fields.
// The codes are made here with zxing's encoder, the PDFs with the hand-written fixture.
#include <gtest/gtest.h>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/verification.h"
#include "tests/integration/integration_support.h"
#include "tests/pdf/pdf_fixture.h"

namespace integration {
namespace {

const char kPayload[] = "01,10,011002300211,68831838,207.97,20230228,59087835910439855111,8BFB,";

ZXing::BitMatrix Code(const std::string& text) {
  return ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(0).encode(text, 0, 0);
}

// The code as filled squares of `module` points, its top-left corner at (x, top) in PDF space.
std::string DrawnAsSquares(const ZXing::BitMatrix& m, double x, double top, double module) {
  std::string out = "q 0 g\n";
  char buf[96];
  for (int r = 0; r < m.height(); ++r)
    for (int c = 0; c < m.width(); ++c)
      if (m.get(c, r)) {
        std::snprintf(buf, sizeof buf, "%g %g %g %g re\n", x + c * module, top - (r + 1) * module, module, module);
        out += buf;
      }
  return out + "f Q\n";
}

// The code as an inline stencil mask, one sample a module (0 paints), side points wide.
std::string DrawnAsInlineMask(const ZXing::BitMatrix& m, double x, double y, double side) {
  std::string hex;
  const int rowBytes = (m.width() + 7) / 8;
  for (int r = 0; r < m.height(); ++r)
    for (int b = 0; b < rowBytes; ++b) {
      unsigned byte = 0;
      for (int k = 0; k < 8; ++k) {
        const int c = b * 8 + k;
        const bool light = c >= m.width() || !m.get(c, r);
        byte |= (light ? 1u : 0u) << (7 - k);
      }
      char h[3];
      std::snprintf(h, sizeof h, "%02X", byte);
      hex += h;
    }
  char buf[160];
  std::snprintf(buf, sizeof buf, "q 0 g %g 0 0 %g %g %g cm\nBI /W %d /H %d /IM true /BPC 1 /F /AHx ID\n", side, side,
                x, y, m.width(), m.height());
  return std::string(buf) + hex + ">\nEI Q\n";
}

// The code as an 8-bit grey image object (one sample a module) drawn by a form object: the
// PDF options that add both, and the page content that draws the form side points wide.
pdf_test::FixtureOptions ImageInAForm(const ZXing::BitMatrix& m) {
  std::string hex;
  for (int r = 0; r < m.height(); ++r)
    for (int c = 0; c < m.width(); ++c) hex += m.get(c, r) ? "00" : "FF";
  hex += ">";
  pdf_test::FixtureOptions o;
  // Objects 7 and 8: after the catalog, pages, font, metadata and one page with its content.
  o.objects.push_back("<< /Type /XObject /Subtype /Image /Width " + std::to_string(m.width()) + " /Height " +
                      std::to_string(m.height()) +
                      " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /ASCIIHexDecode /Length " +
                      std::to_string(hex.size()) + " >>\nstream\n" + hex + "\nendstream");
  const std::string form = "q 1 0 0 1 0 0 cm /Im1 Do Q";
  o.objects.push_back("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Im1 7 0 R >> >> "
                      "/Length " + std::to_string(form.size()) + " >>\nstream\n" + form + "\nendstream");
  o.resources = "/XObject << /Fm1 8 0 R >>";
  return o;
}

class PdfQrCode : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("bt_pdf_qr_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::string why;
    ASSERT_TRUE(verifier_.Available(&why)) << why;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A one-page invoice-sized PDF with some text (the host reads only PDFs with text) and art.
  std::string Write(const std::string& name, const std::string& art, const pdf_test::FixtureOptions& options = {}) {
    pdf_test::FixturePage page;
    page.mediaBox = "[0 0 609 394]";
    page.content = pdf_test::TextAt(200, 360, 14, "Invoice 68831838") + art;
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << pdf_test::MakePdf({page}, options);
    return path;
  }

  TQSharedPtr<TQJson> Check(const std::string& path, const TQSharedPtr<TQJson>& invoice) {
    OpenDocument doc(path);
    EXPECT_TRUE(doc) << path;
    if (!doc) return nullptr;
    TQSharedPtr<TQJson> qr = verifier_.CheckQrCode(doc.ctx(), invoice);
    EXPECT_TRUE(qr) << "no QR check for a PDF document";
    return qr;
  }

  std::filesystem::path dir_;
  TQVerifier verifier_;
};

TQSharedPtr<TQJson> Fields(double totalWithoutTax) {
  auto o = TQJson::NewObject();
  o->SetString("InvoiceCode", "011002300211");
  o->SetString("InvoiceNo", "68831838");
  o->SetString("IssueDate", "2023年02月28日");
  o->SetString("InvoiceCheckCode", "59087835910439855111");
  o->SetDouble("TaxExclusiveTotalAmount", totalWithoutTax);
  o->SetDouble("TaxInclusiveTotalAmount", 235.0);
  return o;
}

TEST_F(PdfQrCode, FoundInAnImageOrOnTheRenderedPage) {
  const ZXing::BitMatrix m = Code(kPayload);
  struct Case {
    const char* file;
    std::string art;
    const char* part;
    pdf_test::FixtureOptions options;
  };
  const Case cases[] = {
      // One sample a module: the image itself is decoded, not the page.
      {"mask.pdf", DrawnAsInlineMask(m, 40, 250, 100), "image 1", {}},
      // An image object inside a form object: the image, not the page.
      {"form.pdf", "q 100 0 0 100 40 250 cm /Fm1 Do Q\n", "image 1", ImageInAForm(m)},
      // No image at all: only the page rendered at 300 dpi shows it.
      {"squares.pdf", DrawnAsSquares(m, 40, 350, 2.5), "page rendered at 300 dpi", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TQSharedPtr<TQJson> qr = Check(Write(c.file, c.art, c.options), Fields(207.97));
    ASSERT_TRUE(qr);
    EXPECT_TRUE(qr->GetBool("Found", false)) << Json(qr);
    EXPECT_EQ(Str(qr->GetString("Payload", "")), kPayload);
    EXPECT_EQ(Str(qr->GetString("Part", "")), c.part);
    EXPECT_EQ(qr->GetInt("Page", -1), 0);
    EXPECT_TRUE(qr->GetBool("Agrees", false)) << Json(qr);
  }
}

TEST_F(PdfQrCode, APageWithoutACodeHasNone) {
  // Squares that are not a code, and a picture of none.
  std::string art = "q 0 g 40 200 30 30 re 100 200 5 60 re f Q\n"
                    "q 80 0 0 80 300 100 cm BI /W 8 /H 8 /IM true /BPC 1 /F /AHx ID\n"
                    "00FF00FF00FF00FF>\nEI Q\n";
  TQSharedPtr<TQJson> qr = Check(Write("none.pdf", art), Fields(207.97));
  ASSERT_TRUE(qr);
  EXPECT_FALSE(qr->GetBool("Found", true)) << Json(qr);
  EXPECT_FALSE(qr->GetBool("Agrees", true));
}

TEST_F(PdfQrCode, ADifferentAmountIsAMismatchOfThatField) {
  TQSharedPtr<TQJson> qr = Check(Write("mask.pdf", DrawnAsInlineMask(Code(kPayload), 40, 250, 100)), Fields(307.97));
  ASSERT_TRUE(qr);
  EXPECT_TRUE(qr->GetBool("Found", false));
  EXPECT_FALSE(qr->GetBool("Agrees", true));
  EXPECT_EQ(Json(qr->GetMember("Mismatches")), R"([{"Field":"amount","QrCode":"207.97","Read":"307.97"}])");
}

TEST_F(PdfQrCode, AnItineraryCodeIsReadWithoutFields) {
  // The plugin reads no invoice from the itinerary preview; its code is still there to read.
  TQSharedPtr<TQJson> qr = Check(Sample("../pdf/air-itinerary-preview.pdf"), nullptr);
  ASSERT_TRUE(qr);
  EXPECT_TRUE(qr->GetBool("Found", false)) << Json(qr);
  const std::string payload = Str(qr->GetString("Payload", ""));
  EXPECT_EQ(payload.rfind("01,61,", 0), 0u) << payload;
  EXPECT_NE(payload.find(",620,20210728"), std::string::npos) << payload;
  EXPECT_FALSE(qr->GetBool("Agrees", true));
}

}  // namespace
}  // namespace integration
