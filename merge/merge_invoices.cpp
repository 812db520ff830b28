// MergeInvoices: gathers the pages of several invoice files into one new document for
// printing, two half-sheet invoices to an A4 page when asked.
//
// Four phases run in order: loading (open, convert, decrypt seals), placing (choose a target
// page and slot for every source page and draw it there), closing (source documents and
// their contexts) and finishing (creator metadata, progress end). One progress position runs
// through all phases; every step polls cancellation at its numbered check point.
#include <algorithm>

#include "host/ca_stream.h"
#include "invoice/ofd_invoice.h"
#include "merge/merge_layout.h"
#include "plugin/billtally_plugin.h"

namespace {

constexpr int kLoadCap = 19;
constexpr int kPlaceCap = 79;
constexpr int kCloseCap = 99;
constexpr int kLoadCheck = 3322;
constexpr int kDocumentCheck = 3450;
constexpr int kPageCheck = 3492;
constexpr int kCloseCheck = 3586;

// Everything one call holds: the three working lists, kept in step, and the progress counter.
struct MergeRun {
  ITQApi_Dev* host = nullptr;
  ITQApiDocumentManager* manager = nullptr;
  ITQApiContext* ctx = nullptr;
  ITQApiProgress* progress = nullptr;
  int position = 0;

  CCA_ArrayTemplate<IG_Document*> documents;
  CCA_ArrayTemplate<ITQApiContext*> contexts;
  CCA_ArrayTemplate<ICA_StreamReader*> readers;

  // One progress step; true when the caller cancelled.
  bool Step(int cap, int checkPoint) {
    position = std::min(position + 1, cap);
    if (!progress) return false;
    progress->SetPos(position, "Merge", -1);
    if (progress->IsCanceled()) {
      BT_LOG_INFO("OFDInvoice::MergeInvoices is canceled %d. LINE:", checkPoint);
      return true;
    }
    return false;
  }

  // Closes source i (when it is still open) and releases its context. Readers are deleted
  // separately: an open document may still read from its reader.
  void CloseSource(int i) {
    ITQApiContext*& sourceCtx = contexts[i];
    if (!sourceCtx) return;
    if (documents[i]) manager->CloseDocument(sourceCtx);
    documents[i] = nullptr;
    host->ReleaseContext(&sourceCtx);
    sourceCtx = nullptr;
  }

  void DeleteReaders() {
    for (ICA_StreamReader*& reader : readers) {
      delete reader;
      reader = nullptr;
    }
  }

  // The cancellation path: every source closed, readers deleted, the new document closed; the
  // progress is left as it is.
  IG_Document* Abandon() {
    for (int i = 0; i < contexts.GetSize(); ++i) CloseSource(i);
    DeleteReaders();
    manager->CloseDocument(ctx);
    return nullptr;
  }
};

// Leaves a source out during loading: its document closed (when open), its context released,
// its reader deleted.
void DropSource(ITQApi_Dev* host, ITQApiDocumentManager* manager, ITQApiContext*& sourceCtx, bool documentOpen,
                ICA_StreamReader*& reader) {
  if (documentOpen) manager->CloseDocument(sourceCtx);
  host->ReleaseContext(&sourceCtx);
  sourceCtx = nullptr;
  delete reader;
  reader = nullptr;
}

// Opens one source file into sourceCtx, converting a type-3 document to OFD. Returns the
// document, or null when the file is left out (sourceCtx is then released already).
IG_Document* LoadSource(MergeRun& run, const CCA_WString& path, ITQApiContext*& sourceCtx, ICA_StreamReader*& reader,
                        TQSharedPtr<TQJson> options) {
  const TQSharedPtr<TQJson> empty;
  IG_Document* document = run.manager->OpenDocument(sourceCtx, path, empty);
  if (!document) {
    DropSource(run.host, run.manager, sourceCtx, false, reader);
    return nullptr;
  }

  if (document->GetDocType() == 3) {
    ITQApiConverter* converter = run.host->GetConverter(3, 2);
    if (!converter) {
      DropSource(run.host, run.manager, sourceCtx, true, reader);
      return nullptr;
    }
    ICA_StreamWriter* writer = ICA_StreamWriter::CreateMemoryStreamWriter(-1);
    bool converted = writer && converter->Convert(sourceCtx, path, writer, options);
    run.manager->CloseDocument(sourceCtx);
    if (!converted) {
      delete writer;
      DropSource(run.host, run.manager, sourceCtx, false, reader);
      return nullptr;
    }
    reader = ICA_StreamReader::CreateMemoryStreamReader(writer->GetBuffer(), writer->GetSize(), 1);
    delete writer;
    document = reader ? run.manager->OpenDocumentFromStream(sourceCtx, reader, 0, options) : nullptr;
    if (!document) {
      DropSource(run.host, run.manager, sourceCtx, false, reader);
      return nullptr;
    }
  }

  if (document->GetPageCount() < 1) {
    DropSource(run.host, run.manager, sourceCtx, true, reader);
    return nullptr;
  }

  ITQApiDevManager* devices = sourceCtx->GetDevManager();
  ITQApiSign* sign = devices ? devices->GetSignInterface() : nullptr;
  if (!sign) {
    run.ctx->SetError(TQ_ERR_SIGN, "ITQApiSign null");
    DropSource(run.host, run.manager, sourceCtx, true, reader);
    return nullptr;
  }
  if (sign->GetSealCount(sourceCtx, empty) > 0 && !sign->DecryptSeal(sourceCtx, empty)) {
    run.ctx->SetError(TQ_ERR_SIGN, "DecryptSeal error");
    DropSource(run.host, run.manager, sourceCtx, true, reader);
    return nullptr;
  }
  return document;
}

// Whether page 0 of document is a usable half-sheet page.
bool StartsHalfSheet(IG_Document* document) {
  if (!document || document->GetPageCount() < 1) return false;
  IG_PageManager first(document, 0);
  return first && first->IsValid() && billtally::IsHalfSheetPage(first.GetPage());
}

}  // namespace

IG_Document* OFDInvoice::MergeInvoices(ITQApiContext* ctx, const CCA_ArrayTemplate<CCA_WString>& files,
                                       const char* target, TQSharedPtr<TQJson> options) {
  BT_LOG_DEBUG("OFDInvoice::MergeInvoices");
  const bool pagesInPaper = options ? options->GetBool("PagesInPaper", false) : false;
  const bool invoicePageOnly = options ? options->GetBool("InvoicePageOnly", false) : false;
  const TQSharedPtr<TQJson> empty;

  MergeRun run;
  run.host = billtally::State().host;
  run.ctx = ctx;
  if (!ctx || !run.host) return nullptr;
  run.manager = run.host->GetDocumentManager();
  if (!run.manager) return nullptr;

  IG_Document* merged = run.manager->CreateDocument(ctx, target, options);
  if (!merged) return nullptr;

  run.progress = ctx->GetProgress();
  if (run.progress) run.progress->Begin("MergeInvoices", "Merge", 0, 100);

  // ---- Loading
  for (int f = 0; f < files.GetSize(); ++f) {
    if (run.Step(kLoadCap, kLoadCheck)) return run.Abandon();
    ITQApiContext* sourceCtx = run.host->CreateContext(0);
    if (!sourceCtx) continue;
    ICA_StreamReader* reader = nullptr;
    IG_Document* document = LoadSource(run, files[f], sourceCtx, reader, options);
    if (!document) continue;
    run.documents.Add(document);
    run.contexts.Add(sourceCtx);
    run.readers.Add(reader);
  }
  if (run.documents.GetSize() == 0) {
    run.manager->CloseDocument(ctx);
    return nullptr;
  }

  // ---- Placing
  bool topSlotOpen = false;
  const int loaded = run.documents.GetSize();
  for (int i = 0; i < loaded; ++i) {
    if (run.Step(kPlaceCap, kDocumentCheck)) return run.Abandon();
    IG_Document* source = run.documents[i];
    const bool nextDocStartsHalf = i + 1 < loaded && StartsHalfSheet(run.documents[i + 1]);
    const int n = invoicePageOnly ? 1 : source->GetPageCount();

    for (int p = 0; p < n; ++p) {
      if (run.Step(kPlaceCap, kPageCheck)) return run.Abandon();
      const int count = merged->GetPageCount();
      IG_PageManager sourcePage(source, p);
      if (!sourcePage || !sourcePage->IsValid()) continue;
      if (!sourcePage->IsParsed()) sourcePage->Parse();

      const bool half = billtally::IsHalfSheetPage(sourcePage.GetPage());
      const float w = sourcePage->GetPageWidth();
      const float h = sourcePage->GetPageHeight();
      bool nextHalf = false;
      if (p < n - 1) {
        IG_PageManager nextPage(source, p + 1);
        nextHalf = nextPage && nextPage->IsValid() && billtally::IsHalfSheetPage(nextPage.GetPage());
      }

      const int insertAt = std::max(count, 0);
      IG_Page* targetPage = nullptr;
      CCA_GRect slot;
      bool slotOpenAfter = false;
      if (half && pagesInPaper && topSlotOpen) {
        targetPage = merged->GetPage(count - 1);
        if (targetPage && !targetPage->IsParsed()) targetPage->Parse();
        slot = billtally::BottomSlot();
        slotOpenAfter = false;
      } else if (half && pagesInPaper && ((p == n - 1 && nextDocStartsHalf) || (p < n - 1 && nextHalf))) {
        targetPage = merged->InsertPage(insertAt, billtally::kMergedPageWidth, billtally::kMergedPageHeight);
        slot = billtally::TopSlot();
        slotOpenAfter = true;
      } else {
        targetPage = merged->InsertPage(insertAt, w, h);
        slot = billtally::WholePageSlot();
        slotOpenAfter = false;
      }
      if (!targetPage) continue;
      topSlotOpen = slotOpenAfter;

      if (!targetPage->IsParsed()) targetPage->Parse();
      // A page that cannot be placed fails the merge: kept blank, it would print as if merged.
      // The cause stays in the context for the caller.
      if (!merged->ImportPage(sourcePage.GetPage(), targetPage, slot, empty)) return run.Abandon();
      merged->UpdatePage(targetPage->GetPageIndex(), 0);
    }
  }

  // ---- Closing
  for (int i = 0; i < loaded; ++i) {
    if (run.Step(kCloseCap, kCloseCheck)) return run.Abandon();
    run.CloseSource(i);
  }
  run.DeleteReaders();

  // ---- Finishing
  merged->SetMetadata("Creator", billtally::kMergeCreator);
  merged->SetMetadata("CreatorVersion", billtally::kMergeCreatorVersion);
  if (run.progress) {
    run.progress->SetPos(100, "Merge", -1);
    run.progress->End();
  }
  return merged;
}
