// libFuzzer target over the whole reading pipeline of the invoice plugin.
//
// An input replaces one part of a real invoice package: its first byte chooses the sample
// (standard-1p, standard-goodslist-5p, digital-special-1p) and the part (page 0's
// Content.xml, the template page of page 0, the original_invoice attachment, the custom tag
// XML, Document.xml, or the CustomDatas block of OFD.xml); the rest of the input is the new
// part. The package is rebuilt in memory, opened through the host's OpenDocumentFromStream
// and read with every reading operation of the plugin: IsInvoice, GetInvoiceData over all
// pages, GetInvoiceInfo, GetInvoiceXml, GetInvoiceMetaData, and CheckInvoice and
// GetInvoiceType on every page. The plugin code is linked into the target; its OFDInvoice is
// made once, with the host set as in TQInitPlugin and the host logger silenced.
//
// The samples are read once at start-up from BILLTALLY_SAMPLES (the samples folder or its
// ofd/ folder), else from the folder compiled in as BILLTALLY_SAMPLES_DIR.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/pipeline/package_parts.h"
#include "host/ca_stream.h"
#include "host/tq_host.h"
#include "host/tq_json.h"
#include "invoice/ofd_invoice.h"
#include "plugin/billtally_plugin.h"

namespace {

struct Session {
  TQHost host;
  std::unique_ptr<OFDInvoice> invoice;
  pipefuzz::Package packages[pipefuzz::kSampleCount];
};

Session* session = nullptr;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "pipeline_fuzz: %s\n", what);
  std::abort();
}

void ReadAll(ITQApiContext* ctx) {
  OFDInvoice& invoice = *session->invoice;
  invoice.IsInvoice(ctx);

  TQSharedPtr<TQJson> data = invoice.GetInvoiceData(ctx, nullptr);
  if (!data || !data->GetArray("Invoices")) Fail("GetInvoiceData gave no Invoices array");
  if (!TQJsonFactory::ParseJsonString(TQJsonFactory::BuildJsonString(data).c_str()))
    Fail("the GetInvoiceData result does not parse once written");

  G_InvoiceInfoData record;
  if (invoice.GetInvoiceInfo(ctx, &record)) {
    TQSharedPtr<TQJson> json = invoice.InvoiceInfoToJson(ctx, record, nullptr);
    if (!json || !TQJsonFactory::ParseJsonString(TQJsonFactory::BuildJsonString(json).c_str()))
      Fail("the invoice JSON does not parse once written");
  }
  invoice.GetInvoiceXml(ctx);
  G_InvoiceInfoData meta;
  invoice.GetInvoiceMetaData(ctx, &meta);

  IG_Document* document = ctx->GetDocument();
  int pages = document->GetPageCount();
  for (int i = 0; i < pages; ++i) {
    {
      IG_PageManager page(document, i);
      if (page) invoice.CheckInvoice(ctx, page.GetPage());
    }
    invoice.GetInvoiceType(ctx, i, nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  session = new Session;
  session->host.Logger().SetLevel(-1);
  session->host.Logger().SetStream(nullptr);
  billtally::State().host = &session->host;
  session->invoice = std::make_unique<OFDInvoice>(TQ_DOC_OFD);
  for (int s = 0; s < pipefuzz::kSampleCount; ++s)
    if (!pipefuzz::LoadPackage(pipefuzz::kSampleNames[s], session->packages[s])) Fail("a sample is missing");
  // Every sample, rebuilt unchanged, must open and be taken for an invoice.
  for (int s = 0; s < pipefuzz::kSampleCount; ++s) {
    std::string zip = pipefuzz::BuildZip(session->packages[s], pipefuzz::kPageContent,
                                         pipefuzz::PartBytes(session->packages[s], pipefuzz::kPageContent));
    ITQApiContext* ctx = session->host.CreateContext(0);
    std::unique_ptr<ICA_StreamReader> reader(
        ICA_StreamReader::CreateMemoryStreamReader(zip.data(), zip.size(), 1));
    if (!session->host.GetDocumentManager()->OpenDocumentFromStream(ctx, reader.get(), 0, nullptr))
      Fail("a rebuilt sample does not open");
    if (!session->invoice->IsInvoice(ctx)) {
      std::fprintf(stderr, "pipeline_fuzz: %s\n", pipefuzz::kSampleNames[s]);
      Fail("a rebuilt sample is not taken for an invoice");
    }
    session->host.GetDocumentManager()->CloseDocument(ctx);
    session->host.ReleaseContext(&ctx);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 18)) return 0;
  auto [sample, part] = pipefuzz::Select(session->packages, data[0]);
  std::string replacement(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string zip = pipefuzz::BuildZip(session->packages[sample], part, replacement);
  if (zip.empty()) Fail("the package could not be rebuilt");

  ITQApiContext* ctx = session->host.CreateContext(0);
  std::unique_ptr<ICA_StreamReader> reader(
      ICA_StreamReader::CreateMemoryStreamReader(zip.data(), zip.size(), 1));
  if (session->host.GetDocumentManager()->OpenDocumentFromStream(ctx, reader.get(), 0, nullptr)) {
    ReadAll(ctx);
    session->host.GetDocumentManager()->CloseDocument(ctx);
  }
  session->host.ReleaseContext(&ctx);
  return 0;
}
