// libFuzzer target over the parameter JSON of the invoice operations.
//
// Each input is parsed with TQJsonFactory::ParseJsonString. Text that parses is written back
// with BuildJsonString, parsed and written again: the two texts must be equal. The parsed
// object is then given to GetInvoiceData as its parameters and to InvoiceInfoToJson as its
// options, on real samples opened once at start-up through the host's OpenDocumentFromStream
// (the one-page invoice and the five-page goods-list invoice, chosen by the input's length).
// Parameters that name no page range (no string "IndexRange" or "NumberRange") must give the
// same invoice data as "{}", whatever else they hold.
//
// The samples are read from BILLTALLY_SAMPLES (the samples folder or its ofd/ folder), else
// from the folder compiled in as BILLTALLY_SAMPLES_DIR.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#define BILLTALLY_SAMPLES_NO_GTEST
#include "tests/support/samples.h"

#include "host/ca_stream.h"
#include "runtime/tq_host.h"
#include "host/tq_json.h"
#include "invoice/ofd_invoice.h"
#include "plugin/billtally_plugin.h"

namespace {

struct OpenSample {
  std::string bytes;
  ITQApiContext* ctx = nullptr;
  G_InvoiceInfoData record;
  CCA_String allPages;  // GetInvoiceData with "{}", as text
};

struct Session {
  TQHost host;
  std::unique_ptr<OFDInvoice> invoice;
  OpenSample samples[2];
};

Session* session = nullptr;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "json_fuzz: %s\n", what);
  std::abort();
}

void Open(OpenSample& sample, const char* name) {
  sample.bytes = billtally_test::ReadSample(name);
  if (sample.bytes.empty()) Fail("a sample is missing; set BILLTALLY_SAMPLES");
  sample.ctx = session->host.CreateContext(0);
  std::unique_ptr<ICA_StreamReader> reader(
      ICA_StreamReader::CreateMemoryStreamReader(sample.bytes.data(), sample.bytes.size(), 1));
  if (!reader || !session->host.GetDocumentManager() ||
      !session->host.GetDocumentManager()->OpenDocumentFromStream(sample.ctx, reader.get(), 0, nullptr))
    Fail("a sample does not open");
  if (!session->invoice->GetInvoiceInfo(sample.ctx, &sample.record)) Fail("a sample gives no invoice");
  TQSharedPtr<TQJson> all = session->invoice->GetInvoiceData(sample.ctx, TQJsonFactory::ParseJsonString("{}"));
  if (!all) Fail("a sample gives no invoice data");
  sample.allPages = TQJsonFactory::BuildJsonString(all);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  session = new Session;
  session->host.Logger().SetLevel(-1);
  session->host.Logger().SetStream(nullptr);
  billtally::State().host = &session->host;
  session->invoice = std::make_unique<OFDInvoice>(TQ_DOC_OFD);
  Open(session->samples[0], "standard-1p.ofd");
  Open(session->samples[1], "standard-goodslist-5p.ofd");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  TQSharedPtr<TQJson> parameters =
      TQJsonFactory::ParseJsonString(reinterpret_cast<const char*>(data), static_cast<int>(size));
  if (!parameters) return 0;

  const CCA_String first = TQJsonFactory::BuildJsonString(parameters);
  TQSharedPtr<TQJson> again = TQJsonFactory::ParseJsonString(first.c_str(), first.GetLength());
  if (!again) Fail("written JSON does not parse");
  if (TQJsonFactory::BuildJsonString(again) != first) Fail("JSON written twice differs");

  OpenSample& sample = session->samples[size % 2];
  // Errors the operations report are recorded by the context; keep one run's only.
  if (auto* recording = dynamic_cast<TQContext*>(sample.ctx)) recording->ClearErrors();
  TQSharedPtr<TQJson> result = session->invoice->GetInvoiceData(sample.ctx, parameters);
  if (!result || !result->GetArray("Invoices")) Fail("GetInvoiceData gave no Invoices array");
  if (parameters->GetString("IndexRange", "").IsEmpty() && parameters->GetString("NumberRange", "").IsEmpty() &&
      TQJsonFactory::BuildJsonString(result) != sample.allPages)
    Fail("parameters without a page range changed the invoice data");
  TQSharedPtr<TQJson> json = session->invoice->InvoiceInfoToJson(sample.ctx, sample.record, parameters);
  if (!json) Fail("InvoiceInfoToJson gave nothing");
  TQSharedPtr<TQJson> back = TQJsonFactory::ParseJsonString(TQJsonFactory::BuildJsonString(json).c_str());
  if (!back) Fail("the invoice JSON does not parse");
  return 0;
}
