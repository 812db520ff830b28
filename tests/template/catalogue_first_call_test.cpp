// The first reading call on an invoice object loads the template catalogue. Eight threads
// making that first call at the same moment on a fresh object load it once, and each gets the
// answer a single thread gets.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/real_host.h"

namespace {

using billtally_test::RealHostTest;

std::string Json(const TQSharedPtr<TQJson>& j) { return j ? TQJsonFactory::BuildJsonString(j).str() : "<null>"; }

class CatalogueFirstCall : public RealHostTest {
 protected:
  // GetInvoiceData of the sample through object on a context of its own; after start, when
  // given, has been counted down.
  std::string Extract(OFDInvoice& object, const char* name, std::latch* start) {
    TQContext ctx(&host_);
    IG_Document* doc =
        host_.GetDocumentManager()->OpenDocument(&ctx, Utf8ToUtf16(billtally_test::Sample(name).c_str()), nullptr);
    if (!doc) return std::string("cannot open ") + name;
    if (start) start->arrive_and_wait();
    std::string out = Json(object.GetInvoiceData(&ctx, nullptr));
    host_.GetDocumentManager()->CloseDocument(&ctx);
    return out;
  }
};

TEST_F(CatalogueFirstCall, EightThreadsOnAFreshObjectLoadTheCatalogueOnce) {
  ASSERT_NE(host_.GetDocumentManager(), nullptr);
  // Pages typed by the template signatures (fully digital, passenger) and by the label
  // classifier (standard), so that every thread reads the catalogue right after loading it.
  const char* const names[] = {"digital-special-1p.ofd", "digital-passenger-2p.ofd", "standard-1p.ofd",
                               "digital-ordinary-1p.ofd"};
  constexpr int kThreads = 8;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    OFDInvoice fresh(TQ_DOC_OFD);
    std::latch start(kThreads);
    std::vector<std::string> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] { got[static_cast<size_t>(t)] = Extract(fresh, names[t % 4], &start); });
    for (std::thread& th : threads) th.join();

    // Loaded once: the shipped index's six templates and five signatures, not a multiple.
    EXPECT_EQ(fresh.TemplateCount(), 6);
    EXPECT_EQ(fresh.SignatureCount(), 5);
    EXPECT_EQ(fresh.KeyMapSize(), 85);
    OFDInvoice single(TQ_DOC_OFD);
    for (int t = 0; t < kThreads; ++t) {
      const std::string want = Extract(single, names[t % 4], nullptr);
      EXPECT_NE(want.find("\"PageRange\""), std::string::npos) << names[t % 4] << ": " << want;
      EXPECT_EQ(got[static_cast<size_t>(t)], want) << "thread " << t << ", " << names[t % 4];
    }
  }
}

}  // namespace
