// The document bounds a host reads with: set by the library caller, applied when a document is
// opened, the refusal naming the bound.
#include <gtest/gtest.h>

#include "ofd/limits.h"
#include "tests/integration/integration_support.h"

namespace integration {
namespace {

// Opens path on a fresh context of host; the context's last error is kept in *message.
bool Opens(TQHost& host, const std::string& path, std::string* message, TQErrorCode* code) {
  TQContext* ctx = host.CreateContext(0);
  IG_Document* doc = host.GetDocumentManager()->OpenDocument(ctx, Wide(path), nullptr);
  *message = ctx->LastErrorMessage();
  *code = ctx->LastErrorCode();
  if (doc) host.GetDocumentManager()->CloseDocument(ctx);
  host.ReleaseContext(&ctx);
  return doc != nullptr;
}

TEST(BudgetLimits, TheHostReadsWithTheBoundsItIsGiven) {
  const std::string goods = Sample("standard-goodslist-5p.ofd");
  std::string message;
  TQErrorCode code = 0;
  TQHost defaults;
  EXPECT_TRUE(Opens(defaults, goods, &message, &code)) << message;

  struct Case {
    const char* what;
    void (*set)(ofd::Limits&);
    const char* message;
  };
  const Case cases[] = {
      {"text objects", [](ofd::Limits& l) { l.maxDocumentTextObjects = 50; }, "too many text objects: over 50"},
      {"glyphs", [](ofd::Limits& l) { l.maxDocumentGlyphs = 500; }, "too many glyphs: over 500"},
      {"signatures", [](ofd::Limits& l) { l.maxDocumentSignatures = 0; }, "too many signatures: over 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQHost host;
    ofd::Limits limits;
    c.set(limits);
    host.SetDocumentLimits(limits);
    EXPECT_FALSE(Opens(host, goods, &message, &code));
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(code, TQ_ERR_LIMIT);
  }
}

}  // namespace
}  // namespace integration
