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
// Besides libFuzzer's own byte mutations (which keep the first byte), a custom mutator edits
// the part as text: a number is replaced by an extreme one, an element is duplicated or
// dropped, so most inputs stay well-formed XML and reach the plugin's reading code.
//
// The host reads with a document budget (ofd/limits.h) far smaller than the default, so that
// pages, objects and template uses repeated by the mutator reach its bounds; after the reads
// the target checks that the text the engine kept for the document stays inside it.
//
// The samples are read once at start-up from BILLTALLY_SAMPLES (the samples folder or its
// ofd/ folder), else from the folder compiled in as BILLTALLY_SAMPLES_DIR.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "fuzz/pipeline/package_parts.h"
#include "host/ca_stream.h"
#include "runtime/tq_host.h"
#include "host/tq_json.h"
#include "invoice/ofd_invoice.h"
#include "plugin/billtally_plugin.h"
#include "runtime/ofd_adapter.h"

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
  if (ofd::Document* engine = ofdhost::EngineOf(document)) {
    const ofd::Limits& budget = engine->limits();
    std::size_t objects = 0, glyphs = 0;
    for (std::size_t i = 0; i < engine->PageCount(); ++i) {
      objects += engine->Text(i).items.size();
      glyphs += engine->Text(i).glyphs.size();
    }
    if (objects > budget.maxDocumentTextObjects || glyphs > budget.maxDocumentGlyphs)
      Fail("the document's text is past its budget");
    if (engine->Annotations().size() > budget.maxDocumentAnnotations ||
        engine->Signatures().size() > budget.maxDocumentSignatures)
      Fail("the document's lists are past their budget");
  }
  for (int i = 0; i < pages; ++i) {
    {
      IG_PageManager page(document, i);
      if (page) invoice.CheckInvoice(ctx, page.GetPage());
    }
    invoice.GetInvoiceType(ctx, i, nullptr);
  }
}

const char* const kNumbers[] = {"0",      "-0",     "-1",  "1e38", "-1e38",      "3.4e39",
                                "1e308",  "1e-45",  "nan", "inf",  "2147483648", "-2147483649",
                                "999999", "0.0001", "210", "140",  "297"};

bool IsNumberChar(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == '+'; }

// Replaces the number nearest after `at` with an extreme value.
bool ReplaceNumber(std::string& part, std::mt19937& rng) {
  if (part.empty()) return false;
  std::size_t i = rng() % part.size();
  while (i < part.size() && !(part[i] >= '0' && part[i] <= '9')) ++i;
  if (i == part.size()) return false;
  std::size_t b = i, e = i;
  while (b > 0 && IsNumberChar(part[b - 1])) --b;
  while (e < part.size() && IsNumberChar(part[e])) ++e;
  part.replace(b, e - b, kNumbers[rng() % (sizeof kNumbers / sizeof *kNumbers)]);
  return true;
}

// The span [begin, end) of an element whose start tag begins at `begin`, nesting counted by
// its name; npos when it does not close.
std::size_t ElementEnd(const std::string& part, std::size_t begin) {
  std::size_t nameEnd = part.find_first_of(" />\t\r\n", begin + 1);
  if (nameEnd == std::string::npos) return std::string::npos;
  const std::string name = part.substr(begin + 1, nameEnd - begin - 1);
  std::size_t tagEnd = part.find('>', begin);
  if (tagEnd == std::string::npos) return std::string::npos;
  if (part[tagEnd - 1] == '/') return tagEnd + 1;
  int depth = 1;
  for (std::size_t i = tagEnd + 1; i < part.size();) {
    std::size_t lt = part.find('<', i);
    if (lt == std::string::npos) return std::string::npos;
    bool closing = lt + 1 < part.size() && part[lt + 1] == '/';
    std::size_t n = lt + (closing ? 2 : 1);
    std::size_t gt = part.find('>', lt);
    if (gt == std::string::npos) return std::string::npos;
    if (part.compare(n, name.size(), name) == 0 &&
        (n + name.size() < part.size() && std::strchr(" />\t\r\n", part[n + name.size()]))) {
      if (closing) {
        if (--depth == 0) return gt + 1;
      } else if (part[gt - 1] != '/') {
        ++depth;
      }
    }
    i = gt + 1;
  }
  return std::string::npos;
}

// Duplicates (copy) or drops an element chosen at random.
bool EditElement(std::string& part, std::mt19937& rng, bool copy) {
  if (part.empty()) return false;
  std::size_t b = part.find('<', rng() % part.size());
  if (b == std::string::npos || b + 1 >= part.size() || part[b + 1] == '/' || part[b + 1] == '?' || part[b + 1] == '!')
    return false;
  std::size_t e = ElementEnd(part, b);
  if (e == std::string::npos) return false;
  if (copy)
    part.insert(e, part.substr(b, e - b));
  else
    part.erase(b, e - b);
  return true;
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  std::mt19937 rng(seed);
  if (size == 0 || maxSize < 2) return LLVMFuzzerMutate(data, size, maxSize);
  unsigned choice = rng() % 8;
  if (choice < 4) {
    // libFuzzer's mutations of the part; the part choice stays, but now and then moves on.
    if (choice == 0 && rng() % 8 == 0) data[0] = static_cast<uint8_t>(rng());
    return 1 + LLVMFuzzerMutate(data + 1, size - 1, maxSize - 1);
  }
  std::string part(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool done = choice < 6 ? ReplaceNumber(part, rng) : EditElement(part, rng, choice == 6);
  if (!done || part.size() + 1 > maxSize) return 1 + LLVMFuzzerMutate(data + 1, size - 1, maxSize - 1);
  std::memcpy(data + 1, part.data(), part.size());
  return 1 + part.size();
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  session = new Session;
  session->host.Logger().SetLevel(-1);
  session->host.Logger().SetStream(nullptr);
  billtally::State().host = &session->host;
  session->invoice = std::make_unique<OFDInvoice>(TQ_DOC_OFD);
  ofd::Limits budget;
  budget.maxDocumentTextObjects = 20000;
  budget.maxDocumentGlyphs = 200000;
  budget.maxDocumentTemplateUses = 1000;
  budget.maxDocumentAnnotations = 1000;
  budget.maxDocumentSignatures = 16;
  budget.maxDocumentStamps = 64;
  session->host.SetDocumentLimits(budget);
  for (int s = 0; s < pipefuzz::kSampleCount; ++s)
    if (!pipefuzz::LoadPackage(pipefuzz::kSampleNames[s], session->packages[s])) Fail("a sample is missing");
  // Every sample, rebuilt unchanged, must open and be taken for an invoice.
  for (int s = 0; s < pipefuzz::kSampleCount; ++s) {
    std::string zip = pipefuzz::BuildZip(session->packages[s], pipefuzz::kPageContent,
                                         pipefuzz::PartBytes(session->packages[s], pipefuzz::kPageContent));
    ITQApiContext* ctx = session->host.CreateContext(0);
    std::unique_ptr<ICA_StreamReader> reader(ICA_StreamReader::CreateMemoryStreamReader(zip.data(), zip.size(), 1));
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
  if (size < 1 || size > (16u << 20)) return 0;
  auto [sample, part] = pipefuzz::Select(session->packages, data[0]);
  std::string replacement(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string zip = pipefuzz::BuildZip(session->packages[sample], part, replacement);
  if (zip.empty()) Fail("the package could not be rebuilt");

  ITQApiContext* ctx = session->host.CreateContext(0);
  std::unique_ptr<ICA_StreamReader> reader(ICA_StreamReader::CreateMemoryStreamReader(zip.data(), zip.size(), 1));
  if (session->host.GetDocumentManager()->OpenDocumentFromStream(ctx, reader.get(), 0, nullptr)) {
    ReadAll(ctx);
    session->host.GetDocumentManager()->CloseDocument(ctx);
  }
  session->host.ReleaseContext(&ctx);
  return 0;
}
