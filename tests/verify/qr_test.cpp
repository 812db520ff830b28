// The QR code of every sample invoice that has one, read from its page picture and held
// against the invoice's fields (the truth of the samples' README), and the payload rules.
#include <gtest/gtest.h>

#include "ofd/document.h"
#include "tests/support/samples.h"
#include "verify/qr.h"

namespace {

using verify::InvoiceFields;

std::string Mismatches(const std::vector<verify::QrMismatch>& m) {
  std::string out;
  for (const auto& x : m) out += x.field + " (QR " + x.qr + ", read " + x.read + "); ";
  return out;
}

struct Sample {
  const char* file;
  const char* part;     // the picture holding the code
  const char* payload;  // as decoded
  InvoiceFields fields;
};

const Sample kSamples[] = {
    {"standard-1p.ofd",
     "Doc_0/Res/image_78.jb2",
     "01,10,033002000211,83089647,510.68,20200723,16197833567414507415,0941,",
     {"033002000211", "83089647", "2020年07月23日", "16197833567414507415", 510.68, 526.00}},
    {"standard-1p-discount.ofd",
     "Doc_0/Res/image_78.jb2",
     "01,10,032002300111,24890815,38.33,20230722,02892538653903638111,E73E,",
     {"032002300111", "24890815", "2023年07月22日", "02892538653903638111", 38.33, 43.31}},
    {"standard-1p-address-two-lines.ofd",
     "Doc_0/Res/image_80.jb2",
     "01,10,033002200811,26192800,1287.13,20230718,08847324067414778268,D72A,",
     {"033002200811", "26192800", "2023年07月18日", "08847324067414778268", 1287.13, 1300.00}},
    {"standard-goodslist-5p.ofd",
     "Doc_0/Res/qrcode.png",
     "01,10,050001700111,12235358,10000.00,20200805,16630282980991510014,7257",
     {"050001700111", "12235358", "2020年08月05日", "16630282980991510014", 10000.00, 10600.00}},
    {"toll-1p.ofd",
     "Doc_0/Res/156.png",
     "01,10,045002100112,40541075,27.97,20240311,05010859151453369093,90D6,",
     {"045002100112", "40541075", "2024年03月11日", "05010859151453369093", 27.97, 30.49}},
    {"digital-special-1p.ofd",
     "Doc_0/Res/image_6920.png",
     "01,31,,24112000000048542163,4449.00,20240528,,B2B6",
     {"", "24112000000048542163", "2024年05月28日", "", 4197.17, 4449.00}},
    {"digital-special-1p-b.ofd",
     "Doc_0/Res/image_6920.png",
     "01,31,,24412000000243455703,180.00,20241231,,9F9C",
     {"", "24412000000243455703", "2024年12月31日", "", 159.29, 180.00}},
    {"digital-ordinary-1p.ofd",
     "Doc_0/Res/b7cdce6106634283a4c851ae1e3347717795273356109011760_ewm.png",
     "01,32,,25422000000003570205,264.00,20250106,,9B52",
     {"", "25422000000003570205", "2025年01月06日", "", 261.39, 264.00}},
    {"digital-passenger-2p.ofd",
     "Doc_0/Res/image_6953.png",
     "01,32, ,23442000000075223501,49.28,20230523, ,E321",
     {"", "23442000000075223501", "2023年05月23日", "", 47.84, 49.28}},
    // The ticket's payload leaves the empty code out; its amount is the one without tax.
    {"railway-ticket.ofd",
     "Doc_0/Res/image_14.png",
     "01,10,22119130671000000049,166.05,20220317,b2b2",
     {"", "22119130671000000049", "2022-03-17", "", 166.05, 181.00}},
};

TEST(Qr, EverySampleWithACodeIsReadAndAgreesWithItsFields) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.file);
    ofd::Error e;
    auto doc = ofd::Document::Open(billtally_test::Sample(s.file), e);
    ASSERT_TRUE(doc) << e.message;
    std::optional<verify::FoundQr> found = verify::FindQrCode(*doc);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->part, s.part);
    EXPECT_EQ(found->page, 0u);
    EXPECT_EQ(found->text, s.payload);
    std::optional<verify::QrPayload> qr = verify::ParseInvoiceQr(found->text);
    ASSERT_TRUE(qr);
    EXPECT_EQ(Mismatches(verify::CompareQr(*qr, s.fields)), "");
  }
}

TEST(Qr, ChangedFieldsAreNamed) {
  // A digital invoice whose printed total was changed, and a coded one whose amount, number,
  // date and check code were.
  const Sample& digital = kSamples[5];
  InvoiceFields f = digital.fields;
  f.totalWithTax = 5449.00;
  auto qr = verify::ParseInvoiceQr(digital.payload);
  ASSERT_TRUE(qr);
  EXPECT_EQ(Mismatches(verify::CompareQr(*qr, f)), "amount (QR 4449.00, read 5449.00); ");

  const Sample& coded = kSamples[0];
  f = coded.fields;
  f.totalWithoutTax = 610.68;
  f.number = "83089648";
  f.date = "2020年07月24日";
  f.checkCode = "16197 83356 74145 07416";
  qr = verify::ParseInvoiceQr(coded.payload);
  ASSERT_TRUE(qr);
  EXPECT_EQ(Mismatches(verify::CompareQr(*qr, f)),
            "number (QR 83089647, read 83089648); amount (QR 510.68, read 610.68); "
            "date (QR 20200723, read 2020年07月24日); "
            "check code (QR 16197833567414507415, read 16197 83356 74145 07416); ");
  // The check code printed in groups, the date in another form: the same fields.
  f = coded.fields;
  f.checkCode = "16197 83356 74145 07415";
  f.date = "2020-07-23";
  EXPECT_EQ(Mismatches(verify::CompareQr(*qr, f)), "");
  // A coded invoice's QR amount is the one without tax: the total with tax does not stand in.
  f.totalWithoutTax = std::nullopt;
  f.totalWithTax = 510.68;
  EXPECT_EQ(Mismatches(verify::CompareQr(*qr, f)), "amount (QR 510.68, read ); ");
}

TEST(Qr, OnlyTheInvoiceFormOfAPayloadIsTaken) {
  struct Case {
    const char* text;
    bool invoice;
  };
  const Case cases[] = {
      {"01,10,033002000211,83089647,510.68,20200723,16197833567414507415,0941,", true},
      {"01,32,,25422000000003570205,264.00,20250106,,9B52", true},
      {"https://inv-veri.chinatax.gov.cn/", false},
      {"02,10,033002000211,83089647,510.68,20200723", false},
      {"01,10,033002000211", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(verify::ParseInvoiceQr(c.text).has_value(), c.invoice) << c.text;
}

TEST(Qr, BrokenPicturesAreErrorsNotCrashes) {
  const std::string cases[] = {
      "",
      "\x89PNG\r\n\x1a\n garbage",
      "\xFF\xD8\xFF\xE0 garbage",
      "\x97JB2\r\n\x1A\n garbage",
      std::string("\x97JB2\r\n\x1A\n\x01\x00\x00\x00\x01\x00\x00\x00\x00\x30\x00\x01\x00\x00\x00\x13"
                  "\x7f\xff\xff\xff\x7f\xff\xff\xff",
                  32),  // a page that declares 2^31 × 2^31 pixels
      "GIF89a"};
  for (const std::string& c : cases) {
    std::string why;
    EXPECT_FALSE(verify::DecodeImage(c, &why)) << c.size();
    EXPECT_FALSE(why.empty());
  }
}

}  // namespace
