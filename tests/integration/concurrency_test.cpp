// One loaded plugin used from many threads at once, as the command line uses it: each thread
// has its own context and its own opened document, and every answer equals the answer of the
// same calls made on one thread.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/integration_support.h"

namespace integration {
namespace {

// Everything the reading operations say about one document, as text.
std::string Answers(const std::string& path) {
  ITQApiInvoice_Dev* invoice = Invoice();
  OpenDocument d(path);
  if (!d) return "cannot open " + path;
  std::string out;
  out += "IsInvoice=" + std::to_string(invoice->IsInvoice(d.ctx())) + "\n";
  for (int p = 0; p < d.doc()->GetPageCount(); ++p) {
    IG_PageManager page(d.doc(), p);
    InvoiceTypeInfo t = invoice->GetInvoiceType(d.ctx(), p, nullptr);
    out += "page " + std::to_string(p) + ": class " + std::to_string(invoice->CheckInvoice(d.ctx(), page.GetPage())) +
           " kind " + std::to_string(t.MainType) + "," + std::to_string(t.PageType) + "," +
           std::to_string(t.SpeciesType) + "\n";
  }
  out += "Data=" + Json(invoice->GetInvoiceData(d.ctx(), nullptr)) + "\n";
  G_InvoiceInfoData info;
  const bool ok = invoice->GetInvoiceInfo(d.ctx(), &info);
  out += "Info=" + std::to_string(ok) + " " + Json(invoice->InvoiceInfoToJson(d.ctx(), info, nullptr)) + "\n";
  G_InvoiceInfoData meta;
  out += "Meta=" + std::to_string(invoice->GetInvoiceMetaData(d.ctx(), &meta)) + " " + Json(meta.ToJson()) + "\n";
  out += "Xml=" + Str(invoice->GetInvoiceXml(d.ctx())) + "\n";
  for (const TQContext::Report& r : d.host_ctx()->Reports()) out += "Report " + r.via + " " + r.message + "\n";
  return out;
}

TEST(Concurrency, EightThreadsGiveTheSingleThreadAnswers) {
  ASSERT_NE(Invoice(), nullptr);
  TempDir dir;
  std::vector<std::string> paths;
  for (const std::string& name : AllSamples()) paths.push_back(Sample(name));
  paths.push_back(dir.File("combined.ofd"));
  ASSERT_TRUE(BuildDocument(paths.back(), {{"standard-goodslist-5p.ofd", {}},
                                           {"standard-text-only.ofd", {}},
                                           {"digital-special-1p.ofd", {}},
                                           {"standard-1p.ofd", {}}}));

  // The single-thread answers; the first call also loads the template catalogue.
  std::vector<std::string> expected;
  for (const std::string& p : paths) {
    expected.push_back(Answers(p));
    ASSERT_EQ(expected.back().rfind("cannot open", 0), std::string::npos) << expected.back();
  }
  // The answers are worth comparing: the invoices are found.
  EXPECT_NE(expected[0].find("\"PageRange\":\"0\""), std::string::npos) << expected[0];
  EXPECT_NE(expected.back().find("\"PageRange\":\"0,1,2,3,4\""), std::string::npos) << expected.back();

  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::atomic<int> mismatches{0};
  std::vector<std::map<size_t, std::string>> firstMismatch(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Each thread walks the documents from its own starting point, so different documents
        // are read at the same moment.
        for (size_t k = 0; k < paths.size(); ++k) {
          const size_t i = (k + static_cast<size_t>(t)) % paths.size();
          std::string got = Answers(paths[i]);
          if (got != expected[i]) {
            ++mismatches;
            firstMismatch[static_cast<size_t>(t)].emplace(i, got);
          }
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  for (int t = 0; t < kThreads; ++t)
    for (const auto& [i, got] : firstMismatch[static_cast<size_t>(t)])
      ADD_FAILURE() << "thread " << t << ", " << paths[i] << ":\n" << got << "\nexpected:\n" << expected[i];
}

}  // namespace
}  // namespace integration
