// The host's document manager over the OFD engine, and the services it gives the host.
#include <cstdio>
#include <fstream>

#include "runtime/ofd_adapter.h"
#include "runtime/pdf_adapter.h"

namespace ofdhost {

// Opens, creates, saves and closes the document that a host context holds, and builds the service
// set that hands this out together with the signature service. Input that looks like a PDF goes
// through AdoptPdf and the rest through Adopt; both, like CreateDocument, move the finished
// document into the context and return a plain pointer to it, so the caller borrows it and must
// not delete it. A failed open or create returns null. CloseDocument does not save, so a new
// document has to pass through SaveDocument first.
TQErrorCode HostCode(const ofd::Error& e) {
  switch (e.code) {
    case ofd::ErrorCode::kNone:
      return TQ_OK;
    case ofd::ErrorCode::kIo:
      return TQ_ERR_IO;
    case ofd::ErrorCode::kTooLarge:
      return TQ_ERR_LIMIT;
    default:
      return TQ_ERR_FORMAT;
  }
}

namespace {

class OfdDocumentManager : public ITQApiDocumentManager {
 public:
  explicit OfdDocumentManager(TQHost& host) : host_(host) {}

  IG_Document* CreateDocument(ITQApiContext* ctx, const char* target, TQSharedPtr<TQJson> options) override {
    TQContext* c = host_.ContextOf(ctx);
    // c can be null while ctx is not, when the host finds no context of its own behind it, so this
    // error goes through ctx.
    if (!c || !target || !*target) {
      if (ctx) ctx->SetError(TQ_ERR_INVALID, "CreateDocument needs a context and a target path");
      return nullptr;
    }
    std::string error;
    std::unique_ptr<IG_Document> doc = CreateWriterDocument(target, options, &error, c);
    if (!doc) {
      c->SetError(TQ_ERR_IO, error.empty() ? "cannot create the document" : error.c_str());
      return nullptr;
    }
    IG_Document* raw = doc.get();
    c->SetOwnedDocument(std::move(doc));
    return raw;
  }

  IG_Document* OpenDocument(ITQApiContext* ctx, const CCA_WString& path, TQSharedPtr<TQJson>) override {
    TQContext* c = host_.ContextOf(ctx);
    if (!c) return nullptr;
    std::string p = CCA_StringConverter::unicode_to_utf8(path).str();
    // Documents are told apart by content: a PDF goes to the PDF module, anything else is
    // read as an OFD package.
    {
      char head[1024];
      std::ifstream in(p, std::ios::binary);
      // A file shorter than head fails the full read, yet gcount still gives what arrived: a
      // 300-byte file gives n = 300. A file that does not open gives 0, so none of the unset bytes
      // in head count.
      std::size_t n = in ? static_cast<std::size_t>(in.read(head, sizeof head).gcount()) : 0;
      if (LooksLikePdf(head, n)) {
        // The reader need only live through this call, because the stream path copies the bytes
        // out. If none can be made, the path is tried as OFD below.
        std::unique_ptr<ICA_StreamReader> file(ICA_StreamReader::CreateFileStreamReader(p.c_str()));
        if (file) return OpenDocumentFromStream(ctx, file.get(), 0, nullptr);
      }
    }
    ofd::Error e;
    std::unique_ptr<ofd::Document> doc = ofd::Document::Open(p, e, host_.DocumentLimits());
    return Adopt(c, std::move(doc), e, p);
  }

  IG_Document* OpenDocumentFromStream(ITQApiContext* ctx, ICA_StreamReader* reader, int, TQSharedPtr<TQJson>) override {
    TQContext* c = host_.ContextOf(ctx);
    if (!c || !reader) return nullptr;
    size_t size = reader->GetSize();
    // Checked before the buffer is allocated, so a huge declared size costs no memory here; a
    // document of exactly the limit passes.
    if (size > host_.DocumentLimits().maxPackageBytes) {
      c->SetError(TQ_ERR_LIMIT, "the document is larger than this host reads");
      return nullptr;
    }
    // A reader over memory hands its bytes over in one copy; any other is read into place.
    std::string bytes;
    // An empty stream is not asked for its data: it takes the other branch, skips ReadBlock and
    // goes on as an empty string.
    if (const uint8_t* data = size ? reader->GetData() : nullptr) {
      bytes.assign(reinterpret_cast<const char*>(data), size);
    } else {
      bytes.resize(size);
      if (size && !reader->ReadBlock(bytes.data(), 0, size)) {
        c->SetError(TQ_ERR_IO, "the document stream cannot be read");
        return nullptr;
      }
    }
    if (LooksLikePdf(bytes.data(), bytes.size())) return AdoptPdf(c, bytes);
    ofd::Error e;
    std::unique_ptr<ofd::Document> doc = ofd::Document::OpenMemory(std::move(bytes), e, host_.DocumentLimits());
    return Adopt(c, std::move(doc), e, std::string());
  }

  bool SaveDocument(ITQApiContext* ctx) override {
    TQContext* c = host_.ContextOf(ctx);
    auto* saving = c ? dynamic_cast<SavingDocument*>(c->GetDocument()) : nullptr;
    if (!saving) {
      if (ctx) ctx->SetError(TQ_ERR_INVALID, "the context holds no new document to save");
      return false;
    }
    std::string error;
    if (saving->Save(&error)) return true;
    c->SetError(TQ_ERR_IO, error.empty() ? "the document could not be saved" : error.c_str());
    return false;
  }

  bool CloseDocument(ITQApiContext* ctx) override {
    TQContext* c = host_.ContextOf(ctx);
    if (!c) return false;
    // The document lives in this local until the return, so the context's pointer is cleared while
    // the document still exists. A context that owned none gives false, even if an attached
    // document was detached.
    std::unique_ptr<IG_Document> doc = c->TakeOwnedDocument();
    c->AttachDocument(nullptr);
    return doc != nullptr;
  }

 private:
  static IG_Document* Adopt(TQContext* c, std::unique_ptr<ofd::Document> doc, ofd::Error& e, std::string name) {
    // A document past its budget is refused here, before any caller builds what it declares.
    if (doc && !doc->CheckBudget(e)) doc.reset();
    if (!doc) {
      // An error that maps to zero would read as success, so a null document with kNone set is
      // reported as a format error.
      c->SetError(HostCode(e) ? HostCode(e) : TQ_ERR_FORMAT,
                  e.message.empty() ? "not a readable OFD document" : e.message.c_str());
      return nullptr;
    }
    auto host = std::make_unique<OfdDocument>(std::move(doc));
    host->name = std::move(name);
    IG_Document* raw = host.get();
    c->SetOwnedDocument(std::move(host));
    return raw;
  }

  IG_Document* AdoptPdf(TQContext* c, const std::string& bytes) {
    TQErrorCode code = 0;
    std::string message;
    std::unique_ptr<IG_Document> doc = OpenPdfDocument(bytes, code, message);
    if (!doc) {
      c->SetError(code ? code : TQ_ERR_FORMAT, message.c_str());
      return nullptr;
    }
    // A repaired file opens, with a note on the context and in the log.
    if (!message.empty()) {
      c->SetErrorInfo(TQ_OK, message.c_str());
      host_.GetLogger()->LogInfo("TQHost::OpenDocument: %s", message.c_str());
    }
    IG_Document* raw = doc.get();
    c->SetOwnedDocument(std::move(doc));
    return raw;
  }

  TQHost& host_;
};

class OfdSign : public ITQApiSign {
 public:
  explicit OfdSign(TQContext* ctx) : ctx_(ctx) {}
  int GetSealCount(ITQApiContext* ctx, TQSharedPtr<TQJson>) override {
    ofd::Document* d = EngineOf(Doc(ctx));
    return d ? static_cast<int>(d->SignatureCount()) : 0;
  }
  bool DecryptSeal(ITQApiContext* ctx, TQSharedPtr<TQJson>) override {
    // The decoded stamps are stored on the OfdDocument itself, so the engine alone, which is
    // enough for GetSealCount, does not do here.
    auto* d = dynamic_cast<OfdDocument*>(Doc(ctx));
    if (!d) return false;
    std::string error;
    return DecryptSeals(*d, &error);
  }

 private:
  // A context passed in wins even when it holds no document; ctx_ is used only when the argument
  // is null.
  IG_Document* Doc(ITQApiContext* ctx) { return ctx ? ctx->GetDocument() : (ctx_ ? ctx_->GetDocument() : nullptr); }
  TQContext* ctx_;
};

}  // namespace

std::unique_ptr<ITQApiSign> MakeSignService(TQContext* ctx) { return std::make_unique<OfdSign>(ctx); }

}  // namespace ofdhost

TQDocumentServices MakeOfdDocumentServices(TQHost& host) {
  TQDocumentServices s;
  s.documentManager = std::make_unique<ofdhost::OfdDocumentManager>(host);
  s.makeSign = [](TQContext* ctx) { return ofdhost::MakeSignService(ctx); };
  s.pdfToOfd = ofdhost::MakePdfToOfdConverter();
  return s;
}
