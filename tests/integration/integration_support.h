// Shared pieces of the integration tests: the real host with the plugin loaded from the build
// tree's plugin folder, the sample documents, documents opened through the host's document
// manager, and the issuer's invoice XML read straight from a sample package.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "runtime/tq_host.h"
#include "tests/support/samples.h"

namespace integration {

// The path of a sample (tests/support/samples.h); the calling test fails (not skips) when the
// file is missing.
inline std::string Sample(const std::string& name) {
  std::string path = billtally_test::Sample(name);
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << "missing sample " << path;
  return path;
}

inline const std::vector<std::string>& AllSamples() {
  static const std::vector<std::string> names = {
      "standard-1p.ofd",        "standard-goodslist-5p.ofd",    "standard-text-only.ofd",
      "digital-special-1p.ofd", "not-invoice-bank-receipt.ofd", "not-invoice-attachment.ofd"};
  return names;
}

inline std::string Str(const CCA_String& s) { return s.str(); }
inline std::string Json(const TQSharedPtr<TQJson>& j) { return j ? TQJsonFactory::BuildJsonString(j).str() : "<null>"; }
inline CCA_WString Wide(const std::string& utf8) { return CCA_StringConverter::utf8_to_unicode(utf8.c_str()); }

// One host for the whole test program, with the plugin loaded the way the command line loads
// it. The plugin folder beside the host library is the build tree's bin/plugins.
class PluginHost : public ::testing::Environment {
 public:
  void SetUp() override {
    host_ = std::make_unique<TQHost>();
    // Quiet unless a test keeps the log: pages of no supported kind are logged as errors.
    host_->Logger().SetLevel(-1);
    std::vector<std::string> errors;
    loaded_ = host_->LoadPlugins(std::string(), &errors);
    for (const std::string& e : errors) ADD_FAILURE() << "plugin load: " << e;
  }
  void TearDown() override {
    host_->UnloadPlugins();
    host_.reset();
  }
  static TQHost* Host() { return Instance()->host_.get(); }
  static int Loaded() { return Instance()->loaded_; }
  // Registered with gtest once, before main runs (integration_support.cpp).
  static PluginHost* Instance();

 private:
  std::unique_ptr<TQHost> host_;
  int loaded_ = 0;
};

// A context of the host with its own document; the document is closed and the context
// released when the object goes.
class OpenDocument {
 public:
  explicit OpenDocument(const std::string& path) : host_(PluginHost::Host()) {
    ctx_ = host_->CreateContext(0);
    doc_ = host_->GetDocumentManager()->OpenDocument(ctx_, Wide(path), nullptr);
  }
  ~OpenDocument() {
    if (doc_) host_->GetDocumentManager()->CloseDocument(ctx_);
    host_->ReleaseContext(&ctx_);
  }
  OpenDocument(const OpenDocument&) = delete;
  OpenDocument& operator=(const OpenDocument&) = delete;

  ITQApiContext* ctx() const { return ctx_; }
  TQContext* host_ctx() const { return static_cast<TQContext*>(ctx_); }
  IG_Document* doc() const { return doc_; }
  explicit operator bool() const { return doc_ != nullptr; }

 private:
  TQHost* host_;
  ITQApiContext* ctx_ = nullptr;
  IG_Document* doc_ = nullptr;
};

// The invoice interface of document type 2 registered by the loaded plugin.
inline ITQApiInvoice_Dev* Invoice() {
  if (!PluginHost::Host()) return nullptr;
  return PluginHost::Host()->GetInvoiceInterface(TQ_DOC_OFD);
}

// The bytes of the package entry whose name ends with suffix; empty when there is none.
inline std::string ZipEntryEndingWith(const std::string& path, const std::string& suffix) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return {};
  std::string bytes;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n && bytes.empty(); ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    std::string entry = name ? name : "";
    if (entry.size() < suffix.size() || entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    zip_stat_t st;
    if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (!f) continue;
    bytes.resize(static_cast<size_t>(st.size));
    if (zip_fread(f, bytes.data(), st.size) != static_cast<zip_int64_t>(st.size)) bytes.clear();
    zip_fclose(f);
  }
  zip_close(z);
  return bytes;
}

// Writes a new document at target made of the listed pages of the samples, in order, each
// drawn at its own size (the whole-page slot), with the host's document manager and writer;
// source documents are closed before the new one is saved, as MergeInvoices does. False (with
// a failure) when any step fails.
struct SourcePages {
  std::string sample;
  std::vector<int> pages;  // empty: every page
};
inline bool BuildDocument(const std::string& target, const std::vector<SourcePages>& sources) {
  TQHost* host = PluginHost::Host();
  ITQApiDocumentManager* manager = host->GetDocumentManager();
  ITQApiContext* ctx = host->CreateContext(0);
  bool ok = true;
  IG_Document* merged = manager->CreateDocument(ctx, target.c_str(), nullptr);
  EXPECT_NE(merged, nullptr) << target;
  if (!merged) ok = false;
  for (size_t s = 0; ok && s < sources.size(); ++s) {
    OpenDocument src(Sample(sources[s].sample));
    EXPECT_TRUE(src) << sources[s].sample;
    if (!src) {
      ok = false;
      break;
    }
    std::vector<int> pages = sources[s].pages;
    if (pages.empty())
      for (int p = 0; p < src.doc()->GetPageCount(); ++p) pages.push_back(p);
    for (int p : pages) {
      IG_PageManager page(src.doc(), p);
      EXPECT_TRUE(page) << sources[s].sample << " page " << p;
      if (!page) {
        ok = false;
        break;
      }
      if (!page->IsParsed()) page->Parse();
      IG_Page* to = merged->InsertPage(merged->GetPageCount(), page->GetPageWidth(), page->GetPageHeight());
      EXPECT_NE(to, nullptr);
      const bool imported = to && merged->ImportPage(page.GetPage(), to, CCA_GRect(0, 0, 0, 0), nullptr);
      EXPECT_TRUE(imported) << sources[s].sample << " page " << p;
      ok = ok && imported;
    }
  }
  if (ok) {
    ok = manager->SaveDocument(ctx);
    EXPECT_TRUE(ok) << "SaveDocument " << target << ": " << static_cast<TQContext*>(ctx)->LastErrorMessage();
  }
  if (merged) manager->CloseDocument(ctx);
  host->ReleaseContext(&ctx);
  return ok;
}

// A folder of this test process under the temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() / ("bt_integration_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Parses XML text with the host's XML factory into a record; false when it is not an invoice.
inline bool RecordFromXml(const std::string& xml, G_InvoiceInfoData& record) {
  CCA_XMLFactory factory;
  std::unique_ptr<ICA_XMLDoc> doc(factory.ParseXMLText(xml.data(), xml.size()));
  if (!doc) return false;
  return record.FromXml(doc->GetRootNode());
}

// The "original_invoice" attachment of a sample, read without the host's document engine.
inline G_InvoiceInfoData AttachmentRecord(const std::string& sample) {
  G_InvoiceInfoData record;
  std::string xml = ZipEntryEndingWith(Sample(sample), "/original_invoice.xml");
  EXPECT_FALSE(xml.empty()) << sample << " has no original_invoice.xml";
  EXPECT_TRUE(RecordFromXml(xml, record)) << sample;
  return record;
}

// The namespace the record's XML form is written in when the record names none.
constexpr const char* kInvoiceNamespace = "http://www.edrm.org.cn/schema/e-invoice/2019";

// Every field of two records, one expectation each, so a difference names its field. With
// xmlForm, got was read back from want's XML form, which has no element for the page kind of a
// goods line (ExtraJson) and writes an empty namespace as the default one.
inline void ExpectSameRecord(const G_InvoiceInfoData& got, const G_InvoiceInfoData& want, bool xmlForm = false) {
  const bool withPageKind = !xmlForm;
#define BT_SAME(field) EXPECT_EQ(Str(got.field), Str(want.field)) << #field
  BT_SAME(InvoiceCode);
  BT_SAME(InvoiceNo);
  BT_SAME(TypeCode);
  BT_SAME(MachineNo);
  BT_SAME(IssueDate);
  BT_SAME(TaxControlCode);
  BT_SAME(InvoiceCheckCode);
  BT_SAME(GraphCode);
  BT_SAME(InvoiceSIA1);
  BT_SAME(InvoiceSIA2);
  BT_SAME(Payee);
  BT_SAME(Checker);
  BT_SAME(InvoiceClerk);
  BT_SAME(InvoiceTitle);
  BT_SAME(Note);
  BT_SAME(Signature);
  BT_SAME(_version);
  if (xmlForm) {
    EXPECT_EQ(Str(got._namespace), want._namespace.str().empty() ? kInvoiceNamespace : Str(want._namespace));
  } else {
    BT_SAME(_namespace);
  }
  BT_SAME(Seller.SellerTaxID);
  BT_SAME(Seller.SellerName);
  BT_SAME(Seller.SellerAddrTel);
  BT_SAME(Seller.SellerFinancialAccount);
  BT_SAME(Buyer.BuyerTaxID);
  BT_SAME(Buyer.BuyerName);
  BT_SAME(Buyer.BuyerAddrTel);
  BT_SAME(Buyer.BuyerFinancialAccount);
#undef BT_SAME
  EXPECT_EQ(got.TaxInclusiveTotalAmount, want.TaxInclusiveTotalAmount);
  EXPECT_EQ(got.TaxExclusiveTotalAmount, want.TaxExclusiveTotalAmount);
  EXPECT_EQ(got.TaxTotalAmount, want.TaxTotalAmount);
  EXPECT_TRUE(got.Extention == want.Extention) << "Extention";
  ASSERT_EQ(got.GoodsInfos.GetSize(), want.GoodsInfos.GetSize()) << "GoodsInfos";
  for (int i = 0; i < got.GoodsInfos.GetSize(); ++i) {
    SCOPED_TRACE("goods line " + std::to_string(i));
    const G_GoodsInfosData &g = got.GoodsInfos[i], &w = want.GoodsInfos[i];
#define BT_SAME(field) EXPECT_EQ(Str(g.field), Str(w.field)) << #field
    BT_SAME(Item);
    BT_SAME(Specification);
    BT_SAME(MeasurementDimension);
    BT_SAME(Quantity);
    BT_SAME(Price);
    BT_SAME(TaxScheme);
    if (withPageKind) {
      BT_SAME(ExtraJson);
      BT_SAME(ExtraJsonType);
    }
#undef BT_SAME
    EXPECT_EQ(g.Amount, w.Amount);
    EXPECT_EQ(g.TaxAmount, w.TaxAmount);
  }
  if (withPageKind) {
    EXPECT_TRUE(got == want) << "records differ";
  }
}

}  // namespace integration
