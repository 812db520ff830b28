// A test fixture on the real host: a TQHost with its OFD engine, one context, an OFDInvoice
// (document type 2) and the plugin logger pointed at the host's logger, which keeps its lines.
// Open(name) opens a real sample into the context; the document is closed after the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "host/ca_xml.h"
#include "runtime/tq_host.h"
#include "invoice/ofd_invoice.h"
#include "plugin/plugin_log.h"
#include "tests/support/samples.h"

namespace billtally_test {

class RealHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CCA_Context::Get()) {
      CCA_Context::Create();
      madeContext_ = true;
    }
    host_.Logger().SetLevel(-1);
    host_.Logger().SetKeepLines(true);
    saved_ = PluginLogger;
    PluginLogger = &host_.Logger();
    ctx_ = std::make_unique<TQContext>(&host_);
  }
  void TearDown() override {
    if (ctx_->GetDocument() && host_.GetDocumentManager()) host_.GetDocumentManager()->CloseDocument(ctx_.get());
    ctx_.reset();
    PluginLogger = saved_;
    if (madeContext_) CCA_Context::Destroy();
  }
  // Opens the sample into the context; null when the host has no engine or the sample does
  // not open.
  IG_Document* Open(const char* name) {
    ITQApiDocumentManager* manager = host_.GetDocumentManager();
    if (!manager) return nullptr;
    return manager->OpenDocument(ctx_.get(), Utf8ToUtf16(Sample(name).c_str()), nullptr);
  }

  TQHost host_;
  std::unique_ptr<TQContext> ctx_;
  OFDInvoice invoice_{TQ_DOC_OFD};
  ITQLogger* saved_ = nullptr;
  bool madeContext_ = false;
};

}  // namespace billtally_test
