// The invoice XML attachment and the custom tag tree as sources of one invoice record.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/ca_xml.h"
#include "runtime/tq_host.h"
#include "invoice/ofd_invoice.h"
#include "plugin/plugin_log.h"
#include "tests/support/goods_type.h"
#include "tests/support/fake_host.h"

using fakehost::CountingProgress;
using fakehost::FakeAttachment;
using fakehost::FakeDocument;
using fakehost::FakePageData;
using fakehost::TreeNode;

namespace {

// The real OFDInvoice with the page classification scripted: CheckInvoice(ctx, page) reports
// the kind the test gave the page.
class ScriptedInvoice : public OFDInvoice {
 public:
  // The document is borrowed and must outlive this object, because each classification looks up
  // the page's kind in it again. A test can therefore change or replace pages between calls.
  explicit ScriptedInvoice(FakeDocument* document) : OFDInvoice(TQ_DOC_OFD), document_(document) {}
  using OFDInvoice::CheckInvoice;
  // A null page, or an index the document does not have, is reported as 0, the kind for no
  // invoice. The call is counted before that check, so those cases count too.
  int CheckInvoice(ITQApiContext*, IG_Page* page) override {
    ++checkCalls;
    const int index = page ? page->GetPageIndex() : -1;
    return index >= 0 && index < document_->PageCount() ? document_->Page(index).kind : 0;
  }
  // Lets a test pin how often a page is classified; reading a goods-list page, for example, takes
  // exactly two calls.
  int checkCalls = 0;

 private:
  FakeDocument* document_;
};

// GetTextPage calls with {"IsMerge": "true"}, the options of the goods-list reading.
int StringMergeReads(const FakePageData& page) { return page.TextPageReadsWith(R"({"IsMerge":"true"})"); }

// The defaults describe a complete invoice. A test blanks single values to make it incomplete, or
// changes goodsLines to control how many lines the source offers.
struct XmlInvoice {
  std::string code = "033002000211";
  std::string number = "83089647";
  std::string machine = "927000236092";
  std::string date = "2020年07月23日";
  std::string buyer = "江苏京利华新材料有限公司";
  int goodsLines = 2;
};

// The issuer's invoice XML; an empty identifying value leaves its element out.
std::string InvoiceXml(const XmlInvoice& x) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<eInvoice xmlns:fp=\"http://www.edrm.org.cn/schema/e-invoice/2019\" Version=\"1.0\">";
  // Values go into the XML unescaped, so test data must not contain characters such as & or <.
  // Skipping an empty value makes the element absent, not present and blank.
  auto el = [&](const char* name, const std::string& v) {
    if (!v.empty()) s += std::string("<fp:") + name + ">" + v + "</fp:" + name + ">";
  };
  el("InvoiceCode", x.code);
  el("InvoiceNo", x.number);
  el("IssueDate", x.date);
  el("MachineNo", x.machine);
  // Buyer and total are written whatever else is left out, so even an incomplete invoice has
  // content that can be checked in the record afterwards.
  s += "<fp:Buyer><fp:BuyerName>" + x.buyer + "</fp:BuyerName></fp:Buyer>";
  s += "<fp:TaxInclusiveTotalAmount>526.00</fp:TaxInclusiveTotalAmount>";
  s += "<fp:GoodsInfos>";
  for (int i = 0; i < x.goodsLines; ++i)
    s += "<fp:GoodsInfo><fp:Item>*餐饮服务*餐费" + std::to_string(i) + "</fp:Item><fp:Amount>" +
         std::to_string(100 + i) + ".00</fp:Amount><fp:TaxScheme>3%</fp:TaxScheme></fp:GoodsInfo>";
  s += "</fp:GoodsInfos></eInvoice>";
  return s;
}

// The default name is the exact one the reader looks for; tests pass another to check that it is
// ignored.
FakeAttachment InvoiceAttachment(const XmlInvoice& x, const std::string& name = "original_invoice") {
  return fakehost::MakeAttachment(name, InvoiceXml(x));
}

// A custom tag tree: a root whose first sub-node is the invoice node "eInvoice".
struct TagTree {
  TreeNode root{"root"};
  TreeNode* invoice = nullptr;
  // Follows the same rule as InvoiceXml: an empty identifying value adds no node. A single
  // XmlInvoice can thus describe the same invoice, or the same gap, in either source.
  explicit TagTree(const XmlInvoice& x, const std::string& invoiceName = "eInvoice") {
    invoice = root.Add(invoiceName);
    if (!x.code.empty()) invoice->Add("InvoiceCode", x.code);
    if (!x.number.empty()) invoice->Add("InvoiceNo", x.number);
    if (!x.machine.empty()) invoice->Add("MachineNo", x.machine);
    if (!x.date.empty()) invoice->Add("IssueDate", x.date);
    invoice->Add("Buyer")->Add("BuyerName", x.buyer);
    // Unlike the XML, the amount carries a currency sign here. Tests still expect 526.0, so
    // reading has to cope with the sign.
    invoice->Add("TaxInclusiveTotalAmount", "¥526.00");
    TreeNode* goods = invoice->Add("GoodsInfos");
    for (int i = 0; i < x.goodsLines; ++i) {
      TreeNode* line = goods->Add("GoodsInfo");
      // The item text and the amounts, 10.50 and 11.50 for the first two lines, differ from those
      // in InvoiceXml, so a line in the record shows which source it came from.
      line->Add("Item", "标签货物" + std::to_string(i));
      line->Add("Amount", std::to_string(10 + i) + ".50");
    }
  }
};

using billtally_test::GoodsType;

// Wires one scripted document, invoice object, context, progress and logger together. Call
// counters, progress events and log lines build up during a test, so a test that runs several
// cases must clear the ones it compares.
class StructuredSources : public ::testing::Test {
 protected:
  void SetUp() override {
    // The context is global. It is created only when none exists, and the flag makes TearDown
    // destroy it only in that case, so one set up elsewhere survives.
    if (!CCA_Context::Get()) {
      CCA_Context::Create();
      createdContext_ = true;
    }
    logger_.SetLevel(-1);  // keep the lines, print nothing
    logger_.SetKeepLines(true);
    // PluginLogger is a global pointer. The old value is kept because logger_ dies with the
    // fixture, and leaving the pointer on it would make later logging use a destroyed object.
    savedLogger_ = PluginLogger;
    PluginLogger = &logger_;
    ctx_.AttachDocument(&doc_);
    ctx_.SetProgress(&progress_);
  }
  // The live counters are checked here so that each test of this fixture also verifies that page
  // and search objects opened on doc_ were released, even when its own body does not look.
  void TearDown() override {
    PluginLogger = savedLogger_;
    if (createdContext_) CCA_Context::Destroy();
    EXPECT_EQ(doc_.livePages, 0) << "a page object was not released";
    EXPECT_EQ(doc_.liveSearches, 0) << "a search object was not released";
  }
  // Compares whole lines, including the trailing LINE number, so changing the wording or number of
  // a log message in the plugin breaks the tests that look for it.
  bool Lines(const std::string& line) const {
    auto lines = logger_.Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Matches by substring and keeps the order. An empty result for a step's text means that the
  // step never reported progress.
  std::vector<std::string> EventsWith(const std::string& text) const {
    std::vector<std::string> out;
    for (const auto& e : progress_.events)
      if (e.find(text) != std::string::npos) out.push_back(e);
    return out;
  }
  // A null options text becomes a null options object, which selects the default rendering; it is
  // not the same as passing an empty JSON object.
  TQSharedPtr<TQJson> Render(const G_InvoiceInfoData& record, const char* options) {
    return invoice_.InvoiceInfoToJson(&ctx_, record, options ? TQJsonFactory::ParseJsonString(options) : nullptr);
  }

  // A page whose class the scripted CheckInvoice reports: 0 none, 1 invoice, 2 goods list, ...
  FakePageData& AddPage(int kind) {
    FakePageData& page = doc_.AddPage();
    page.kind = kind;
    return page;
  }

  // Declared before invoice_ and ctx_, which are given its address. Members are destroyed in
  // reverse order, so the document outlives both.
  FakeDocument doc_;
  ScriptedInvoice invoice_{&doc_};
  TQContext ctx_{nullptr};
  CountingProgress progress_;
  TQLogger logger_;
  ITQLogger* savedLogger_ = nullptr;
  bool createdContext_ = false;
};

// ---- The attachment form -------------------------------------------------------------------

TEST_F(StructuredSources, OnePageInvoiceWithCompleteAttachmentNeedsNoCustomTags) {
  AddPage(1);
  // A decoy at index 0. Its name is wrong, so it must be passed over by name alone, without being
  // opened.
  doc_.AddAttachment("cover.xml", "<x/>");
  doc_.attachments.push_back(InvoiceAttachment(XmlInvoice{}));
  XmlInvoice other;
  // The tag tree holds a complete invoice with a conflicting code. If the tags were read as well,
  // 999999999999 could show up in the record.
  other.code = "999999999999";
  TagTree tags(other);
  doc_.customTagTrees.push_back(&tags.root);

  G_InvoiceInfoData record;
  ASSERT_TRUE(invoice_.GetStructuredInvoiceData(&ctx_, &record));
  EXPECT_EQ(record.InvoiceCode.str(), "033002000211");
  EXPECT_EQ(record.InvoiceNo.str(), "83089647");
  EXPECT_EQ(record.MachineNo.str(), "927000236092");
  EXPECT_EQ(record.IssueDate.str(), "2020年07月23日");
  EXPECT_EQ(record.Buyer.BuyerName.str(), "江苏京利华新材料有限公司");
  EXPECT_DOUBLE_EQ(record.TaxInclusiveTotalAmount, 526.0);
  ASSERT_EQ(record.GoodsInfos.GetSize(), 2);
  for (const G_GoodsInfosData& line : record.GoodsInfos) {
    // The line type is kept as JSON text inside the line, with ExtraJsonType naming the form. On a
    // one-page invoice the lines get type 1.
    EXPECT_EQ(line.ExtraJsonType.str(), "string");
    EXPECT_EQ(line.ExtraJson.str(), "{\"Type\":1}");
  }
  EXPECT_EQ(doc_.openAttachmentCalls[0], 0) << "an attachment of another name was opened";
  // The tag trees must not even be counted: a complete attachment ends the search before the
  // second source is touched.
  EXPECT_EQ(doc_.getCustomTagTreeCalls, 0);
  EXPECT_EQ(doc_.countCustomTagTreesCalls, 0);
  EXPECT_TRUE(EventsWith("CustomTag").empty());
  EXPECT_TRUE(Lines("info: OFDInvoice::GetInvoiceData From Attachment. LINE:362"));
  EXPECT_TRUE(ctx_.Reports().empty());

  // The lines of the invoice page are what the invoice JSON shows by default, once each.
  TQSharedPtr<TQJson> json = Render(record, nullptr);
  EXPECT_EQ(json->GetMember("GoodsInfos")->GetArraySize(), 2);
}

TEST_F(StructuredSources, AttachmentNameMustMatchExactly) {
  struct Case {
    const char* name;
    bool read;
  } cases[] = {
      {"original_invoice", true},      {"Original_invoice", false}, {"ORIGINAL_INVOICE", false},
      {"original_invoice.xml", false}, {"original_invoic", false},  {" original_invoice", false},
  };
  AddPage(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doc_.attachments = {InvoiceAttachment(XmlInvoice{}, c.name)};
    // The document is shared by the cases, so the open count starts again for each name; otherwise
    // the one matching case would spoil the later checks.
    doc_.openAttachmentCalls.clear();
    G_InvoiceInfoData record;
    EXPECT_EQ(invoice_.GetStructuredInvoiceData(&ctx_, &record), c.read);
    EXPECT_EQ(doc_.openAttachmentCalls[0], c.read ? 1 : 0);
    // A name that does not match must also leave the record untouched, not merely make the call
    // return false.
    EXPECT_EQ(record.InvoiceCode.IsEmpty(), !c.read);
  }
  EXPECT_TRUE(ctx_.Reports().empty());
}

TEST_F(StructuredSources, IncompleteAttachmentEndsTheAttachmentForm) {
  // An attachment counts when it identifies the invoice: number and date, and a code or a
  // fully digital (20-digit) number; the machine number is not needed. An incomplete one ends
  // the attachment form: a later attachment of the same name is never read and the custom
  // tags are still tried.
  struct Case {
    const char* name;
    bool code, number, machine, date;  // kept (true) or emptied
    const char* digits;                // the number, when not the coded invoice's own
    bool complete;
  };
  // The last three rows bound the rule for a missing code: 20 digits pass, 19 digits fail, and 20
  // characters ending in X fail, so both the length and the digits count.
  const Case cases[] = {
      {"no code", false, true, true, true, nullptr, false},
      {"no number", true, false, true, true, nullptr, false},
      {"no date", true, true, true, false, nullptr, false},
      {"no machine number", true, true, false, true, nullptr, true},
      {"fully digital, no code, no machine number", false, true, false, true, "24112000000048542163", true},
      {"no code, a 19-digit number", false, true, false, true, "2411200000004854216", false},
      {"no code, a 20-character number with a letter", false, true, false, true, "2411200000004854216X", false},
  };
  AddPage(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlInvoice partial;
    if (!c.code) partial.code.clear();
    if (!c.number) partial.number.clear();
    if (!c.machine) partial.machine.clear();
    if (!c.date) partial.date.clear();
    // Applied after the blanking above, so a row's own digits replace the default number.
    if (c.digits) partial.number = c.digits;
    // The second attachment is complete. Reading it would turn an incomplete case into a success,
    // so the false result and its open count of 0 both guard the rule.
    doc_.attachments = {InvoiceAttachment(partial), InvoiceAttachment(XmlInvoice{})};
    doc_.openAttachmentCalls.clear();
    doc_.countCustomTagTreesCalls = 0;
    G_InvoiceInfoData record;
    EXPECT_EQ(invoice_.GetStructuredInvoiceData(&ctx_, &record), c.complete);
    EXPECT_EQ(doc_.openAttachmentCalls[0], 1);
    EXPECT_EQ(doc_.openAttachmentCalls[1], 0) << "the second attachment was read";
    // No tag trees are set up, so after an incomplete attachment the tag form asks for the count
    // once, finds none and the call returns false.
    EXPECT_EQ(doc_.countCustomTagTreesCalls, c.complete ? 0 : 1)
        << "custom tags tried after a complete attachment, or not after an incomplete one";
    // What the attachment gave stays in the record.
    EXPECT_EQ(record.Buyer.BuyerName.str(), "江苏京利华新材料有限公司");
    EXPECT_EQ(record.GoodsInfos.GetSize(), 2);
  }
  EXPECT_TRUE(ctx_.Reports().empty());
}

TEST_F(StructuredSources, UnreadableAttachmentsAreSkipped) {
  AddPage(1);
  FakeAttachment closed = InvoiceAttachment(XmlInvoice{});
  closed.opens = false;
  // One attachment that does not open, one that is not XML, one that is empty, then a good one.
  // Unlike an incomplete invoice, content that cannot be read does not end the search, so the
  // fourth is reached.
  doc_.attachments = {closed, fakehost::MakeAttachment("original_invoice", "not xml <<"),
                      fakehost::MakeAttachment("original_invoice", ""), InvoiceAttachment(XmlInvoice{})};
  G_InvoiceInfoData record;
  EXPECT_TRUE(invoice_.GetStructuredInvoiceData(&ctx_, &record));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(doc_.openAttachmentCalls[i], 1) << "attachment " << i;
  EXPECT_EQ(record.InvoiceNo.str(), "83089647");
}

TEST_F(StructuredSources, OnlyOfdDocumentsAndOpenDocumentsAreRead) {
  AddPage(1);
  doc_.attachments = {InvoiceAttachment(XmlInvoice{})};
  TagTree tags{XmlInvoice{}};
  doc_.customTagTrees.push_back(&tags.root);
  // Both sources hold a complete invoice, so the document type alone causes the refusal, and it
  // comes before either source is asked.
  doc_.docType = TQ_DOC_OTHER;
  G_InvoiceInfoData record;
  EXPECT_FALSE(invoice_.GetStructuredInvoiceData(&ctx_, &record));
  EXPECT_EQ(doc_.getAttachmentInfoCalls, 0);
  EXPECT_EQ(doc_.countCustomTagTreesCalls, 0);
  EXPECT_TRUE(record.InvoiceCode.IsEmpty());
  EXPECT_TRUE(ctx_.Reports().empty());

  // A context without a document is treated differently from a wrong type: it also returns false,
  // but leaves exactly one error report.
  TQContext empty(nullptr);
  EXPECT_FALSE(invoice_.GetStructuredInvoiceData(&empty, &record));
  ASSERT_EQ(empty.Reports().size(), 1u);
  EXPECT_EQ(empty.Reports()[0].via, "SetError");
  EXPECT_EQ(empty.Reports()[0].code, 0x2000002u);
  EXPECT_EQ(empty.Reports()[0].message, "The document is not open");
}

// ---- The custom tag form -------------------------------------------------------------------

TEST_F(StructuredSources, CustomTagJsonHasTheNodeShape) {
  // The root's name does not appear in the expected JSON, which starts at the invoice node.
  TreeNode root("CustomTags");
  TreeNode* inv = root.Add("eInvoice");
  inv->Add("InvoiceCode", "033002000211");
  inv->Add("Buyer")->Add("BuyerName", "个人");
  TreeNode* goods = inv->Add("GoodsInfos");
  goods->Add("GoodsInfo")->Add("Item", "A");
  TreeNode* second = goods->Add("GoodsInfo");
  second->Add("Item", "B");
  second->Add("Amount", "1.50");
  doc_.customTagTrees.push_back(&root);

  TQSharedPtr<TQJson> json = invoice_.GetCustomTagInvoiceJson(&ctx_, &doc_);
  ASSERT_TRUE(json);
  // A leaf has only its Value; a node with children also gets a SubNode array of one-key objects.
  // The array matters because the two GoodsInfo nodes share a name and would collide as keys of
  // one object.
  const char* expected =
      R"({"eInvoice":{"Value":"","SubNode":[)"
      R"({"InvoiceCode":{"Value":"033002000211"}},)"
      R"({"Buyer":{"Value":"","SubNode":[{"BuyerName":{"Value":"个人"}}]}},)"
      R"({"GoodsInfos":{"Value":"","SubNode":[)"
      R"({"GoodsInfo":{"Value":"","SubNode":[{"Item":{"Value":"A"}}]}},)"
      R"({"GoodsInfo":{"Value":"","SubNode":[{"Item":{"Value":"B"}},{"Amount":{"Value":"1.50"}}]}}]}}]}})";
  // The expected text is parsed and written again by the same writer, so the comparison does not
  // depend on how the literal is formatted.
  EXPECT_EQ(TQJsonFactory::BuildJsonString(json).str(),
            TQJsonFactory::BuildJsonString(TQJsonFactory::ParseJsonString(expected)).str());
  // The host's own node objects are left as they were.
  EXPECT_FALSE(inv->GetNodeJson()->HasMember("SubNode"));

  // The host record reads this shape.
  G_InvoiceInfoData record;
  ASSERT_TRUE(record.FromJson(*json));
  EXPECT_EQ(record.InvoiceCode.str(), "033002000211");
  EXPECT_EQ(record.Buyer.BuyerName.str(), "个人");
  ASSERT_EQ(record.GoodsInfos.GetSize(), 2);
  EXPECT_EQ(record.GoodsInfos[0].Item.str(), "A");
  EXPECT_EQ(record.GoodsInfos[1].Item.str(), "B");
  EXPECT_DOUBLE_EQ(record.GoodsInfos[1].Amount, 1.5);
}

TEST_F(StructuredSources, InvoiceTreeIsTheFirstWhoseFirstSubNodeIsEInvoice) {
  // Each tree fails in its own way: eInvoice is only the second sub-node, the case is wrong, or
  // there are no sub-nodes. The codes 1 to 4 show which tree a result came from.
  TreeNode notFirst("root");
  notFirst.Add("other");
  notFirst.Add("eInvoice")->Add("InvoiceCode", "1");
  TreeNode wrongCase("root");
  wrongCase.Add("EInvoice")->Add("InvoiceCode", "2");
  TreeNode empty("root");
  TreeNode match("root");
  match.Add("eInvoice")->Add("InvoiceCode", "3");
  TreeNode later("root");
  later.Add("eInvoice")->Add("InvoiceCode", "4");

  // With no match, the scan walks past the empty tree and the null entry to the end and returns
  // nothing.
  doc_.customTagTrees = {&notFirst, &wrongCase, &empty, nullptr};
  EXPECT_FALSE(invoice_.GetCustomTagInvoiceJson(&ctx_, &doc_));

  doc_.customTagTrees = {&notFirst, &wrongCase, &empty, nullptr, &match, &later};
  TQSharedPtr<TQJson> json = invoice_.GetCustomTagInvoiceJson(&ctx_, &doc_);
  ASSERT_TRUE(json);
  G_InvoiceInfoData record;
  record.FromJson(*json);
  EXPECT_EQ(record.InvoiceCode.str(), "3");
  // The first scan fetches all 4 trees. The second fetches 5, ending at match in index 4, so later
  // is never asked for.
  EXPECT_EQ(doc_.getCustomTagTreeCalls, 4 + 5) << "the scan stops at the invoice tree";
}

TEST_F(StructuredSources, CustomTagScanReportsProgressAndStopsWhenCancelled) {
  TreeNode plain("root");
  plain.Add("other");
  TagTree tags{XmlInvoice{}};
  doc_.customTagTrees = {&plain, &tags.root};
  ASSERT_TRUE(invoice_.GetCustomTagInvoiceJson(&ctx_, &doc_));
  // The range is the number of trees, here 2. Positions 0 and 1 belong to the trees, and position
  // 2 marks completion before End.
  EXPECT_EQ(progress_.events, (std::vector<std::string>{"Begin GetInvoiceData CustomTag 0 2", "SetPos 0 CustomTag",
                                                        "SetPos 1 CustomTag", "SetPos 2 CustomTag", "End"}));

  // Cancelled: no result, no End, the cancellation line; the record is then not complete.
  AddPage(1);
  progress_.events.clear();
  progress_.Cancel();
  EXPECT_FALSE(invoice_.GetCustomTagInvoiceJson(&ctx_, &doc_));
  // The cancellation takes effect after position 0 is reported, so the second tree, which holds
  // the invoice, is never reached.
  EXPECT_EQ(progress_.events, (std::vector<std::string>{"Begin GetInvoiceData CustomTag 0 2", "SetPos 0 CustomTag"}));
  EXPECT_TRUE(Lines("info: OFDInvoice::GetInvoiceDataFromCustomTag is canceled 696. LINE:"));
  G_InvoiceInfoData record;
  // The progress object is still cancelled and there is no attachment, so the complete tag tree
  // cannot help and the record stays empty.
  EXPECT_FALSE(invoice_.GetStructuredInvoiceData(&ctx_, &record));
  EXPECT_TRUE(record.InvoiceCode.IsEmpty());
}

TEST_F(StructuredSources, CustomTagRecordMustBeComplete) {
  AddPage(1);
  XmlInvoice noDate;
  noDate.date.clear();
  // Everything but the date is present, so the tags are read into the record but the call still
  // fails.
  TagTree incomplete(noDate);
  doc_.customTagTrees = {&incomplete.root};
  G_InvoiceInfoData record;
  EXPECT_FALSE(invoice_.GetStructuredInvoiceData(&ctx_, &record));
  EXPECT_EQ(record.InvoiceCode.str(), "033002000211") << "the fields read stay in the record";
  // This line is logged only once the tags have given a complete record, so its absence here and
  // its presence below tell the two outcomes apart.
  EXPECT_FALSE(Lines("info: OFDInvoice::GetInvoiceData From CustomTag. LINE:378"));

  TagTree complete{XmlInvoice{}};
  doc_.customTagTrees = {&complete.root};
  // A fresh record, so that fields left over from the incomplete tree cannot help this one count
  // as complete.
  G_InvoiceInfoData full;
  ASSERT_TRUE(invoice_.GetStructuredInvoiceData(&ctx_, &full));
  EXPECT_TRUE(Lines("info: OFDInvoice::GetInvoiceData From CustomTag. LINE:378"));
  EXPECT_EQ(full.MachineNo.str(), "927000236092");
  EXPECT_DOUBLE_EQ(full.TaxInclusiveTotalAmount, 526.0);
  ASSERT_EQ(full.GoodsInfos.GetSize(), 2);
  EXPECT_EQ(full.GoodsInfos[0].Item.str(), "标签货物0");
  // Lines of a one-page invoice belong to its invoice page and are shown once.
  TQSharedPtr<TQJson> json = Render(full, nullptr);
  EXPECT_EQ(json->GetMember("GoodsInfos")->GetArraySize(), 2);
}

TEST_F(StructuredSources, IncompleteAttachmentLinesAreNotAddedToTheCustomTagLines) {
  AddPage(1);
  XmlInvoice partial;
  partial.date.clear();
  // Three attachment lines against two tag lines: the right result is 2, while appending would
  // give 5. The other fields of an incomplete attachment may stay, but its lines must give way to
  // those of the tags.
  partial.goodsLines = 3;
  doc_.attachments = {InvoiceAttachment(partial)};
  TagTree complete{XmlInvoice{}};
  doc_.customTagTrees = {&complete.root};
  G_InvoiceInfoData record;
  ASSERT_TRUE(invoice_.GetStructuredInvoiceData(&ctx_, &record));
  ASSERT_EQ(record.GoodsInfos.GetSize(), 2);
  EXPECT_EQ(record.GoodsInfos[0].Item.str(), "标签货物0");
  EXPECT_EQ(record.GoodsInfos[1].Item.str(), "标签货物1");
  EXPECT_EQ(Render(record, nullptr)->GetMember("GoodsInfos")->GetArraySize(), 2);
}

// ---- Goods lines of the attachment ---------------------------------------------------------

TEST_F(StructuredSources, GoodsListPageLinesAreTheAttachmentLinesOnce) {
  AddPage(1);
  AddPage(2);  // a goods-list page showing the same lines
  AddPage(2);
  XmlInvoice many;
  many.goodsLines = 5;
  doc_.attachments = {InvoiceAttachment(many)};
  G_InvoiceInfoData record;
  ASSERT_TRUE(invoice_.GetStructuredInvoiceData(&ctx_, &record));
  ASSERT_EQ(record.GoodsInfos.GetSize(), 5);
  for (const G_GoodsInfosData& line : record.GoodsInfos) {
    // The same attachment lines get type 2 here because a goods-list page follows the invoice
    // page; in a one-page document they would get type 1.
    EXPECT_EQ(GoodsType(line), 2);
    EXPECT_EQ(line.ExtraJsonType.str(), "string");
  }
  // The attachment already supplied the lines, so neither the merged text reading nor a search may
  // run, or the five lines would be added again.
  EXPECT_EQ(StringMergeReads(doc_.Page(1)), 0) << "the goods-list page was read again";
  EXPECT_EQ(doc_.createSearchCalls, 0);
  EXPECT_TRUE(EventsWith("Attachment").empty());

  // The default rendering shows type 1 lines, so it gives 0 here. The lines appear when type 2 is
  // asked for, and in the record's own unfiltered JSON.
  EXPECT_EQ(Render(record, nullptr)->GetMember("GoodsInfos")->GetArraySize(), 0);
  TQSharedPtr<TQJson> list = Render(record, R"({"GoodsInfosType": 2})")->GetMember("GoodsInfos");
  ASSERT_EQ(list->GetArraySize(), 5);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(list->GetArrayItem(i)->GetString("Item", "").str(), "*餐饮服务*餐费" + std::to_string(i));
  EXPECT_EQ(record.ToJson()->GetMember("GoodsInfos")->GetArraySize(), 5);
}

TEST_F(StructuredSources, AttachmentWithoutLinesReadsTheGoodsListPage) {
  AddPage(1);
  AddPage(2);
  XmlInvoice bare;
  // Goods lines are not part of what makes an attachment complete, so the call still succeeds and
  // the missing lines are looked for on the goods-list page.
  bare.goodsLines = 0;
  doc_.attachments = {InvoiceAttachment(bare)};
  G_InvoiceInfoData record;
  ASSERT_TRUE(invoice_.GetStructuredInvoiceData(&ctx_, &record));

  FakePageData& list = doc_.Page(1);
  EXPECT_EQ(list.parseCalls, 1);
  EXPECT_EQ(StringMergeReads(list), 1);
  // The first eight bytes that every load option given to the text page must carry. The check
  // above the loop keeps it from passing on an empty list.
  const uint8_t block[8] = {1, 0, 0, 1, 0, 0, 0, 0};
  ASSERT_FALSE(list.TextPage()->loadOptions.empty());
  for (const TQTextLoadOption& o : list.TextPage()->loadOptions) EXPECT_TRUE(std::equal(block, block + 8, o.bytes));
  EXPECT_EQ(doc_.createSearchCalls, 1);
  // The search takes IsMerge as a JSON boolean, while the page text is requested with the string
  // "true". The two forms are not interchangeable in these comparisons.
  EXPECT_EQ(doc_.lastSearchOptions, R"({"IsMerge":true})");
  EXPECT_EQ(doc_.lastSearchOption.skipChars.str(), u" ");
  EXPECT_EQ(invoice_.checkCalls, 2) << "the page is classified before and after loading its text";

  std::vector<std::string> attachment = EventsWith("Attachment");
  // Only the first and last events are fixed; the number of steps in between may change without
  // breaking the test.
  ASSERT_GE(attachment.size(), 2u);
  EXPECT_EQ(attachment.front(), "Begin GetInvoiceData Attachment 0 100");
  EXPECT_EQ(attachment.back(), "SetPos 100 Attachment");
  EXPECT_EQ(progress_.events.back(), "End");
}

TEST_F(StructuredSources, LinesBeforeAnyOtherPageBelongToTheInvoicePage) {
  // A second page that is no goods list (another invoice, a cover page): the attachment's
  // lines are the invoice page's lines.
  for (int kind : {0, 1, 3}) {
    SCOPED_TRACE(kind);
    // The document is shared by the three passes, so the pages of the previous kind are removed
    // and the tested page is again at index 1.
    doc_.ClearPages();
    AddPage(1);
    AddPage(kind);
    doc_.attachments = {InvoiceAttachment(XmlInvoice{})};
    G_InvoiceInfoData record;
    ASSERT_TRUE(invoice_.GetStructuredInvoiceData(&ctx_, &record));
    ASSERT_EQ(record.GoodsInfos.GetSize(), 2);
    // Having a second page is not enough to make the lines type 2; that page must be of kind 2.
    // For the other kinds tried here the lines stay type 1 and show by default.
    for (const G_GoodsInfosData& line : record.GoodsInfos) EXPECT_EQ(GoodsType(line), 1);
    EXPECT_EQ(StringMergeReads(doc_.Page(1)), 0);
    EXPECT_EQ(doc_.createSearchCalls, 0);
    EXPECT_EQ(Render(record, nullptr)->GetMember("GoodsInfos")->GetArraySize(), 2);
  }
}

TEST_F(StructuredSources, CompleteAttachmentMakesGetInvoiceInfoSkipThePageText) {
  AddPage(1);
  doc_.attachments = {InvoiceAttachment(XmlInvoice{})};
  G_InvoiceInfoData record;
  // The attachment has no Note element, so the preset text survives only if the record is filled
  // in place and not reset first.
  record.Note = "kept";
  ASSERT_TRUE(invoice_.GetInvoiceInfo(&ctx_, &record));
  EXPECT_EQ(record.InvoiceNo.str(), "83089647");
  EXPECT_EQ(record.Note.str(), "kept");
  // The missing log line stands for the page-text step not having run, since the complete
  // attachment was enough.
  EXPECT_FALSE(Lines("info: OFDInvoice::GetInvoiceData From textpage. LINE:401"));
}

TEST_F(StructuredSources, IsInvoiceAcceptsACompleteCustomTagInvoice) {
  // IsInvoice finds the custom tag by the tag list of the OFD document, then reads the four
  // values from the custom-tag JSON.
  FakeDocument doc;
  doc.customTagNames = {":eInvoice"};
  // Kind 0 means the page itself does not count as an invoice, so the true result has to come from
  // the custom tag.
  doc.AddPage().kind = 0;
  TagTree tags{XmlInvoice{}};
  doc.customTagTrees = {&tags.root};
  ScriptedInvoice invoice(&doc);
  TQContext ctx(nullptr);
  ctx.AttachDocument(&doc);
  ctx.SetProgress(&progress_);
  EXPECT_TRUE(invoice.IsInvoice(&ctx));
  EXPECT_TRUE(Lines("info: OFDInvoice::IsInvoice  return true.134"));
  // This test uses its own document, which the fixture's TearDown does not look at, so the page
  // release is checked here.
  EXPECT_EQ(doc.livePages, 0);
}

}  // namespace
