// GetInvoiceData through the loaded plugin: a document holding several invoices one after
// another (built from the samples' pages with the host's writer), page selections, progress,
// cancellation, empty and non-invoice documents.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/integration/integration_support.h"

namespace integration {
namespace {

// Pages 0: standard-1p; 1-5: standard-goodslist-5p; 6: digital-special-1p; 7: standard-text-only.
class InvoiceData : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    combined = dir->File("four-invoices.ofd");
    built = BuildDocument(combined, {{"standard-1p.ofd", {}},
                                     {"standard-goodslist-5p.ofd", {}},
                                     {"digital-special-1p.ofd", {}},
                                     {"standard-text-only.ofd", {}}});
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(Invoice(), nullptr);
    ASSERT_TRUE(built) << "the combined document could not be written";
  }

  // GetInvoiceData of path with parameters given as JSON text ("" for none).
  static TQSharedPtr<TQJson> Extract(const std::string& path, const std::string& parameters,
                                     ITQApiProgress* progress = nullptr) {
    OpenDocument d(path);
    EXPECT_TRUE(d) << path;
    if (!d) return nullptr;
    if (progress) d.host_ctx()->SetProgress(progress);
    TQSharedPtr<TQJson> params;
    if (!parameters.empty()) params = TQJsonFactory::ParseJsonString(parameters.c_str());
    TQSharedPtr<TQJson> result = Invoice()->GetInvoiceData(d.ctx(), params);
    EXPECT_TRUE(d.host_ctx()->Reports().empty()) << d.host_ctx()->LastErrorMessage();
    return result;
  }
  static std::vector<TQSharedPtr<TQJson>> Invoices(const TQSharedPtr<TQJson>& result) {
    std::vector<TQSharedPtr<TQJson>> out;
    EXPECT_TRUE(result && result->IsObject());
    TQSharedPtr<TQJson> list = result ? result->GetArray("Invoices") : nullptr;
    EXPECT_TRUE(list && list->IsArray()) << Json(result);
    for (int i = 0; list && i < list->GetArraySize(); ++i) out.push_back(list->GetArrayItem(i));
    return out;
  }
  static std::vector<std::string> PageRanges(const TQSharedPtr<TQJson>& result) {
    std::vector<std::string> out;
    for (const auto& inv : Invoices(result)) out.push_back(Str(inv->GetString("PageRange", "?")));
    return out;
  }

  static TempDir* dir;
  static std::string combined;
  static bool built;
};
TempDir* InvoiceData::dir = nullptr;
std::string InvoiceData::combined;
bool InvoiceData::built = false;

// The page kind a goods line of the invoice JSON carries in its "ExtraJson" text: 1 invoice
// page, 2 goods-list page.
int LineKind(const TQSharedPtr<TQJson>& line) {
  TQSharedPtr<TQJson> extra = TQJsonFactory::ParseJsonString(line->GetString("ExtraJson", "").c_str());
  return extra ? extra->GetInt("Type", 0) : 0;
}

// The page-text reading of a standard invoice against its attachment, for what the page shows.
// An invoice with goods-list pages prints one summary line on its invoice page and its lines
// on the list pages.
void ExpectPrintedFields(const TQSharedPtr<TQJson>& inv, const G_InvoiceInfoData& att, const char* title,
                         bool goodsList) {
  EXPECT_EQ(Str(inv->GetString("InvoiceMainType", "")), "Standard");
  EXPECT_EQ(Str(inv->GetString("InvoiceTitle", "")), title);
  EXPECT_EQ(Str(inv->GetString("InvoiceCode", "")), Str(att.InvoiceCode));
  EXPECT_EQ(Str(inv->GetString("InvoiceNo", "")), Str(att.InvoiceNo));
  EXPECT_EQ(Str(inv->GetString("IssueDate", "")), Str(att.IssueDate));
  EXPECT_EQ(Str(inv->GetString("MachineNo", "")), Str(att.MachineNo));
  EXPECT_EQ(Str(inv->GetString("InvoiceCheckCode", "")), Str(att.InvoiceCheckCode));
  EXPECT_EQ(Str(inv->GetString("Payee", "")), Str(att.Payee));
  EXPECT_EQ(Str(inv->GetString("Checker", "")), Str(att.Checker));
  EXPECT_EQ(Str(inv->GetString("InvoiceClerk", "")), Str(att.InvoiceClerk));
  EXPECT_DOUBLE_EQ(inv->GetFloat("TaxInclusiveTotalAmount", -1), att.TaxInclusiveTotalAmount);
  EXPECT_DOUBLE_EQ(inv->GetFloat("TaxExclusiveTotalAmount", -1), att.TaxExclusiveTotalAmount);
  EXPECT_DOUBLE_EQ(inv->GetFloat("TaxTotalAmount", -1), att.TaxTotalAmount);
  TQSharedPtr<TQJson> buyer = inv->GetMember("Buyer"), seller = inv->GetMember("Seller");
  ASSERT_TRUE(buyer && seller);
  EXPECT_EQ(Str(buyer->GetString("BuyerName", "")), Str(att.Buyer.BuyerName));
  EXPECT_EQ(Str(seller->GetString("SellerName", "")), Str(att.Seller.SellerName));
  EXPECT_EQ(Str(seller->GetString("SellerTaxID", "")), Str(att.Seller.SellerTaxID));
  TQSharedPtr<TQJson> goods = inv->GetArray("GoodsInfos");
  ASSERT_TRUE(goods && goods->IsArray());
  std::vector<TQSharedPtr<TQJson>> summary, lines;
  for (int i = 0; i < goods->GetArraySize(); ++i)
    (goodsList && LineKind(goods->GetArrayItem(i)) == 1 ? summary : lines).push_back(goods->GetArrayItem(i));
  // The invoice page's line referring to the list is not a goods line once the list's lines
  // are read: the amount is counted once.
  if (goodsList) EXPECT_EQ(summary.size(), 0u) << (summary.empty() ? "" : Json(summary[0]));
  ASSERT_EQ(static_cast<int>(lines.size()), att.GoodsInfos.GetSize());
  double sum = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("goods line " + std::to_string(i));
    const G_GoodsInfosData& want = att.GoodsInfos[static_cast<int>(i)];
    EXPECT_EQ(LineKind(lines[i]), goodsList ? 2 : 1);
    EXPECT_EQ(Str(lines[i]->GetString("Item", "")), Str(want.Item));
    EXPECT_EQ(Str(lines[i]->GetString("TaxScheme", "")), Str(want.TaxScheme));
    EXPECT_DOUBLE_EQ(lines[i]->GetFloat("Amount", -1), want.Amount);
    EXPECT_DOUBLE_EQ(lines[i]->GetFloat("TaxAmount", -1), want.TaxAmount);
    sum += lines[i]->GetFloat("Amount", 0);
  }
  EXPECT_NEAR(sum, att.TaxExclusiveTotalAmount, 0.005);
}

// The digits of a text, in order.
std::string Digits(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

TEST_F(InvoiceData, EveryInvoiceOfACombinedDocumentWithItsOwnPages) {
  TQSharedPtr<TQJson> result = Extract(combined, "");
  SCOPED_TRACE(Json(result));
  std::vector<TQSharedPtr<TQJson>> invoices = Invoices(result);
  ASSERT_EQ(PageRanges(result), (std::vector<std::string>{"0", "1,2,3,4,5", "6", "7"}));
  {
    SCOPED_TRACE("standard-1p");
    ExpectPrintedFields(invoices[0], AttachmentRecord("standard-1p.ofd"), "浙江增值税电子普通发票", false);
  }
  {
    SCOPED_TRACE("standard-goodslist-5p");
    ExpectPrintedFields(invoices[1], AttachmentRecord("standard-goodslist-5p.ofd"), "重庆增值税电子普通发票", true);
  }
  {
    SCOPED_TRACE("digital-special-1p");
    EXPECT_EQ(Str(invoices[2]->GetString("InvoiceMainType", "")), "Conventional");
    EXPECT_EQ(Str(invoices[2]->GetString("InvoiceNo", "")), "24112000000048542163");
    EXPECT_NEAR(invoices[2]->GetFloat("TaxInclusiveTotalAmount", -1), 4449.00, 1e-9);
    EXPECT_NEAR(invoices[2]->GetFloat("TaxTotalAmount", -1), 251.83, 1e-9);
  }
  {
    SCOPED_TRACE("standard-text-only");
    EXPECT_EQ(Str(invoices[3]->GetString("InvoiceMainType", "")), "Standard");
    EXPECT_EQ(Str(invoices[3]->GetString("InvoiceCode", "")), "000000000000");
    EXPECT_EQ(Str(invoices[3]->GetString("InvoiceNo", "")), "00000000");
    EXPECT_EQ(Str(invoices[3]->GetString("InvoiceTitle", "")), "湖北增值税电子普通发票");
    EXPECT_EQ(Digits(Str(invoices[3]->GetString("IssueDate", ""))), "20241107");
    TQSharedPtr<TQJson> seller = invoices[3]->GetMember("Seller");
    ASSERT_TRUE(seller);
    EXPECT_EQ(Str(seller->GetString("SellerName", "")), "武汉地铁集团有限公司");
    EXPECT_DOUBLE_EQ(invoices[3]->GetFloat("TaxInclusiveTotalAmount", -1), 13.00);
    EXPECT_DOUBLE_EQ(invoices[3]->GetFloat("TaxTotalAmount", -1), 1.08);
  }
}

// The invoices that have no structured form read the same in the combined document as alone,
// apart from their pages.
TEST_F(InvoiceData, APageReadsTheSameAloneAndAmongOthers) {
  std::vector<TQSharedPtr<TQJson>> all = Invoices(Extract(combined, ""));
  ASSERT_EQ(all.size(), 4u);
  const struct {
    const char* sample;
    size_t index;
  } cases[] = {{"digital-special-1p.ofd", 2}, {"standard-text-only.ofd", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    std::vector<TQSharedPtr<TQJson>> alone = Invoices(Extract(Sample(c.sample), ""));
    ASSERT_EQ(alone.size(), 1u);
    TQSharedPtr<TQJson> a = alone[0]->Clone(), b = all[c.index]->Clone();
    EXPECT_EQ(Str(a->GetString("PageRange", "")), "0");
    a->RemoveMember("PageRange");
    b->RemoveMember("PageRange");
    EXPECT_EQ(Json(b), Json(a));
  }
}

// Alone, a standard e-invoice with its attachment is the attachment's record (as GetInvoiceInfo
// reads it), rendered whole, over all of its pages.
TEST_F(InvoiceData, AnInvoiceWithItsAttachmentIsTheAttachmentRecord) {
  const struct {
    const char* file;
    const char* pageRange;
  } cases[] = {{"standard-1p.ofd", "0"}, {"standard-goodslist-5p.ofd", "0,1,2,3,4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<TQSharedPtr<TQJson>> invoices = Invoices(Extract(Sample(c.file), ""));
    ASSERT_EQ(invoices.size(), 1u);
    TQSharedPtr<TQJson> got = invoices[0]->Clone();
    EXPECT_EQ(Str(got->GetString("InvoiceMainType", "")), "Standard");
    EXPECT_EQ(Str(got->GetString("PageRange", "")), c.pageRange);
    got->RemoveMember("InvoiceMainType");
    got->RemoveMember("PageRange");
    OpenDocument d(Sample(c.file));
    ASSERT_TRUE(d);
    G_InvoiceInfoData record;
    ASSERT_TRUE(Invoice()->GetInvoiceInfo(d.ctx(), &record));
    EXPECT_EQ(Json(got), Json(record.ToJson()));
    EXPECT_EQ(Str(got->GetString("InvoiceNo", "")), Str(AttachmentRecord(c.file).InvoiceNo));
  }
}

// A copy of a sample with the text of one of its package entries replaced; false when the
// entry is missing or the copy cannot be written.
bool CopyWithEntry(const std::string& sample, const std::string& target, const std::string& entry,
                   const std::string& from, const std::string& to) {
  std::string text = ZipEntryEndingWith(Sample(sample), entry);
  const size_t at = text.find(from);
  if (at == std::string::npos) return false;
  text.replace(at, from.size(), to);
  std::error_code ec;
  std::filesystem::copy_file(Sample(sample), target, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return false;
  int err = 0;
  zip_t* z = zip_open(target.c_str(), 0, &err);
  if (!z) return false;
  const zip_int64_t index = zip_name_locate(z, entry.c_str(), 0);
  zip_source_t* src = zip_source_buffer(z, text.data(), text.size(), 0);
  bool ok = index >= 0 && src && zip_file_replace(z, static_cast<zip_uint64_t>(index), src, 0) == 0;
  if (!ok && src) zip_source_free(src);
  if (zip_close(z) != 0) {
    zip_discard(z);
    ok = false;
  }
  return ok;
}

// With a progress to report to (or log lines at info or debug level), every field of an
// invoice page is read; without, a page whose attachment replaces it is read only as far as
// its code and number. The invoices are the same either way, for every real sample, for
// several invoices in one document and for an attachment that does not match its page.
TEST_F(InvoiceData, TheSameInvoicesWithAndWithoutAProgress) {
  const std::string mismatched = dir->File("other-number-in-attachment.ofd");
  ASSERT_TRUE(CopyWithEntry("standard-1p.ofd", mismatched, "Doc_0/Attachs/original_invoice.xml",
                            "<fp:InvoiceNo>83089647</fp:InvoiceNo>", "<fp:InvoiceNo>83089648</fp:InvoiceNo>"));
  std::vector<std::string> files = {combined, mismatched};
  for (const auto& entry : std::filesystem::directory_iterator(billtally_test::SamplesDir()))
    if (entry.path().extension() == ".ofd") files.push_back(entry.path().string());
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    TQProgress progress;
    const std::string reported = Json(Extract(file, "", &progress));
    EXPECT_TRUE(progress.Ended());
    EXPECT_EQ(Json(Extract(file, "")), reported);
  }
  // The page of the copy keeps its own number and so is read from the page.
  std::vector<TQSharedPtr<TQJson>> invoices = Invoices(Extract(mismatched, ""));
  ASSERT_EQ(invoices.size(), 1u);
  EXPECT_EQ(Str(invoices[0]->GetString("InvoiceNo", "")), "83089647");
  EXPECT_EQ(Str(invoices[0]->GetString("InvoiceTitle", "")), "浙江增值税电子普通发票");
}

TEST_F(InvoiceData, PageSelections) {
  const struct {
    const char* parameters;
    std::vector<std::string> pageRanges;
  } cases[] = {
      {R"({"IndexRange": "1-5"})", {"1,2,3,4,5"}},
      {R"({"IndexRange": "6,0"})", {"6", "0"}},
      {R"({"NumberRange": "7-8"})", {"6", "7"}},
      {R"({"NumberRange": "1"})", {"0"}},
      // "NumberRange" is not read when "IndexRange" is given.
      {R"({"IndexRange": "7", "NumberRange": "1-8"})", {"7"}},
      {R"({"IndexRange": "", "NumberRange": ""})", {"0", "1,2,3,4,5", "6", "7"}},
      {R"({"IndexRange": "ALL"})", {"0", "1,2,3,4,5", "6", "7"}},
      {R"({})", {"0", "1,2,3,4,5", "6", "7"}},
      {R"({"IndexRange": "pages"})", {}},
      {R"({"IndexRange": "8-20"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    TQSharedPtr<TQJson> result = Extract(combined, c.parameters);
    EXPECT_EQ(PageRanges(result), c.pageRanges) << Json(result);
  }
}

TEST_F(InvoiceData, ProgressIsBegunAndEnded) {
  for (const char* file : {"standard-goodslist-5p.ofd", "not-invoice-attachment.ofd"}) {
    SCOPED_TRACE(file);
    TQProgress progress;
    std::vector<std::string> names;
    progress.SetObserver([&](const char* name, int, int) { names.push_back(name ? name : ""); });
    TQSharedPtr<TQJson> result = Extract(Sample(file), "", &progress);
    ASSERT_TRUE(result);
    EXPECT_TRUE(progress.Begun());
    EXPECT_TRUE(progress.Ended());
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "GetInvoiceData");
  }
}

// Cancels at its first poll.
class CancelAtFirstPoll : public TQProgress {
 public:
  bool IsCanceled() override {
    ++polls;
    Cancel();
    return true;
  }
  int polls = 0;
};

// A cancelled request keeps the invoices finished before the cancellation, each read whole
// (as without cancellation), and drops the rest. The page being read when the flag is set is
// still read to its end.
TEST_F(InvoiceData, CancellationKeepsTheInvoicesReadSoFar) {
  std::vector<TQSharedPtr<TQJson>> whole = Invoices(Extract(combined, ""));
  ASSERT_EQ(whole.size(), 4u);
  {
    SCOPED_TRACE("cancelled at the first poll");
    CancelAtFirstPoll progress;
    TQSharedPtr<TQJson> result = Extract(combined, "", &progress);
    ASSERT_EQ(PageRanges(result), (std::vector<std::string>{"0"})) << Json(result);
    EXPECT_EQ(Json(Invoices(result)[0]), Json(whole[0]));
    EXPECT_GE(progress.polls, 1);
    EXPECT_TRUE(progress.Ended());
  }
  {
    SCOPED_TRACE("cancelled before the call");
    TQProgress progress;
    progress.Cancel();
    TQSharedPtr<TQJson> result = Extract(combined, R"({"IndexRange": "7,6"})", &progress);
    ASSERT_EQ(PageRanges(result), (std::vector<std::string>{"7"})) << Json(result);
    EXPECT_EQ(Json(Invoices(result)[0]), Json(whole[3]));
    EXPECT_TRUE(progress.Ended());
  }
  {
    // The flag set while the first page is read (here by the progress observer, as a host's
    // other thread would) is seen after that page.
    SCOPED_TRACE("cancelled while the first page is read");
    TQProgress progress;
    progress.SetObserver([&](const char*, int pos, int) {
      if (pos > 0) progress.Cancel();
    });
    TQSharedPtr<TQJson> result = Extract(combined, R"({"IndexRange": "7,6"})", &progress);
    ASSERT_EQ(PageRanges(result), (std::vector<std::string>{"7"})) << Json(result);
    EXPECT_EQ(Json(Invoices(result)[0]), Json(whole[3]));
  }
  {
    // Cancelled on the invoice page of the goods-list invoice: that invoice is not finished
    // there and is dropped; the invoice before it stays.
    SCOPED_TRACE("cancelled inside an invoice of several pages");
    CancelAtFirstPoll progress;
    TQSharedPtr<TQJson> result = Extract(combined, R"({"IndexRange": "1-5"})", &progress);
    EXPECT_EQ(Json(result), "{\"Invoices\":[]}");
  }
}

TEST_F(InvoiceData, NonInvoicesGiveAnEmptyList) {
  for (const char* file : {"not-invoice-bank-receipt.ofd", "not-invoice-attachment.ofd"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(Json(Extract(Sample(file), "")), "{\"Invoices\":[]}");
  }
}

TEST_F(InvoiceData, ADocumentWithoutPages) {
  TQHost* host = PluginHost::Host();
  // A new document of the host's writer, still without pages.
  const std::string path = dir->File("no-pages.ofd");
  ITQApiContext* ctx = host->CreateContext(0);
  IG_Document* doc = host->GetDocumentManager()->CreateDocument(ctx, path.c_str(), nullptr);
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->GetPageCount(), 0);
  TQProgress progress;
  static_cast<TQContext*>(ctx)->SetProgress(&progress);
  EXPECT_EQ(Json(Invoice()->GetInvoiceData(ctx, nullptr)), "{\"Invoices\":[]}");
  EXPECT_TRUE(progress.Begun());
  EXPECT_TRUE(progress.Ended());
  static_cast<TQContext*>(ctx)->SetProgress(nullptr);
  EXPECT_TRUE(static_cast<TQContext*>(ctx)->Reports().empty());
  EXPECT_FALSE(Invoice()->IsInvoice(ctx));
  host->GetDocumentManager()->CloseDocument(ctx);
  host->ReleaseContext(&ctx);
}

TEST_F(InvoiceData, WithoutADocument) {
  ITQApiContext* ctx = PluginHost::Host()->CreateContext(0);
  EXPECT_FALSE(Invoice()->GetInvoiceData(ctx, nullptr));
  auto* c = static_cast<TQContext*>(ctx);
  ASSERT_EQ(c->Reports().size(), 1u);
  EXPECT_EQ(c->Reports()[0].via, "SetErrorInfo");
  EXPECT_EQ(c->Reports()[0].code, 0x2000002);
  EXPECT_EQ(c->Reports()[0].message, "ErrorMessage:Invalid param！");
  PluginHost::Host()->ReleaseContext(&ctx);
}

}  // namespace
}  // namespace integration
