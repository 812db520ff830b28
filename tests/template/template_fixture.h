// Shared pieces of the template tests: an invoice object over a scripted document, small
// template indexes written inline, and a page loop like the one of GetInvoiceData.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "invoice/ofd_invoice.h"
#include "plugin/plugin_log.h"
#include "tests/support/fake_host.h"

namespace template_test {

using fakehost::FakeDocument;
using fakehost::FakePageData;
using fakehost::HostSession;

inline std::string Str(const CCA_String& s) { return s.str(); }

// A box member of a template item.
inline std::string Box(float x, float y, float w, float h) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "{\"X\": %g, \"Y\": %g, \"Width\": %g, \"Height\": %g}", x, y, w, h);
  return buf;
}

// A template item whose label and value boxes are given as the rectangles they become
// (left, top, right, bottom); the box heights are derived back through the 1.25 stretch.
inline std::string ItemJson(const std::string& name, const std::string& key, CCA_GRect label, CCA_GRect value) {
  return "{\"TemplateItemName\": \"" + name + "\", \"KeyName\": \"" + key +
         "\", \"SelfBounbdary\": " + Box(label.left, label.top, label.Width(), label.Height() / 1.25f) +
         ", \"ValueBounbdary\": " + Box(value.left, value.top, value.Width(), value.Height() / 1.25f) + "}";
}

inline std::string EntryJson(const std::string& fileName, const std::vector<std::string>& items) {
  std::string s = "{\"FileName\": \"" + fileName + "\", \"TemplateData\": [";
  for (size_t i = 0; i < items.size(); ++i) s += (i ? ", " : "") + items[i];
  return s + "]}";
}

class TemplateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_unique<HostSession>(&doc);
    PluginLogger = &session->logger();
  }
  void TearDown() override { PluginLogger = nullptr; }

  bool AddEntry(const std::string& json) {
    TQSharedPtr<TQJson> entry = TQJsonFactory::ParseJsonString(json.c_str());
    EXPECT_TRUE(entry) << json;
    return invoice.AnalysisTemplateJson(entry);
  }
  TQApiCtxConditionGetData GetData() { return TQApiCtxConditionGetData(session->context.get()); }

  // Runs the page step over pages first..last as GetInvoiceData does, typing pages through
  // the template signatures only (no call context), and returns the invoices emitted. With
  // endSelection, the invoice still pending after the last page is emitted, as GetInvoiceData
  // does when its loop ends without a cancellation.
  TQSharedPtr<TQJson> RunPages(const std::vector<int>& selection, bool endSelection = false) {
    TQSharedPtr<TQJson> result = TQJsonFactory::ParseJsonString("{}");
    TQSharedPtr<TQJson> invoices = result->AddArray("Invoices");
    TQSharedPtr<TQJson> current = TQJsonFactory::ParseJsonString("{}");
    state = std::make_unique<InvoiceRunState>();
    state->pageCount = doc.PageCount();
    state->pageContext.document = &doc;
    TQApiCtxConditionGetData getData = GetData();
    for (size_t i = 0; i < selection.size(); ++i) {
      IG_PageManager pm(&doc, selection[i]);
      if (!pm.GetPage()) continue;
      state->pageIndex = selection[i];
      state->invoiceEnds = false;
      state->nextPageIndex = i + 1 < selection.size() ? selection[i + 1] : -1;
      invoice.GetPageInvoiceData(nullptr, pm.GetPage(), getData, *state, invoices, current);
    }
    if (endSelection) invoice.EmitPendingInvoice(*state, invoices, current);
    lastCurrent = current;
    return invoices;
  }

  std::vector<std::string> Log(const std::string& prefix) const { return session->LinesStartingWith(prefix); }

  FakeDocument doc;
  std::unique_ptr<HostSession> session;
  OFDInvoice invoice{TQ_DOC_OFD};
  std::unique_ptr<InvoiceRunState> state;
  TQSharedPtr<TQJson> lastCurrent;
};

}  // namespace template_test
