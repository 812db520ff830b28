/*
 * Opens a document, tests whether its pages and seals can go into a merge, and closes it before
 * returning the verdict. Unreadable pages are looked for first, then the page count, the page
 * sizes and the seals. The size and seal steps run only while no problem is recorded.
 */
#include "runtime/merge_source.h"

#include <cstdio>

TQMergeSourceCheck TQCheckMergeSource(TQHost& host, const std::string& path, bool firstPageOnly) {
  TQMergeSourceCheck r;
  r.opened = TQOpenDocumentFile(host, path);
  TQContext* ctx = r.opened.ctx;
  // A failed open leaves usable false and problem empty; the reason stays in r.opened.
  if (!ctx) return r;
  std::string bad = TQUnreadablePages(ctx, firstPageOnly ? 1 : -1);
  TQErrorCode code = TQ_ERR_FORMAT;
  if (!bad.empty()) bad = TQPagesUnreadableMessage(bad);
  IG_Document* doc = ctx->GetDocument();
  if (doc->GetPageCount() < 1) {
    bad = "the document has no pages";
    code = TQ_ERR_INVALID;
  }
  for (int i = 0; bad.empty() && i < (firstPageOnly ? 1 : doc->GetPageCount()); ++i) {
    // A page the new document cannot hold (no size, or beyond 5 m) would be left out silently.
    IG_PageManager pm(doc, i);
    const float w = pm ? pm->GetPageWidth() : 0, h = pm ? pm->GetPageHeight() : 0;
    // The negated test also rejects a NaN side, which fails every comparison; 5000 x 5000 still
    // passes.
    if (!(w > 0 && h > 0 && w <= 5000 && h <= 5000)) {
      char size[64];
      std::snprintf(size, sizeof size, "%g x %g mm", static_cast<double>(w), static_cast<double>(h));
      bad = "page " + std::to_string(i + 1) + " has no usable size (" + size + ")";
      code = TQ_ERR_INVALID;
    }
  }
  if (bad.empty()) {
    const TQSharedPtr<TQJson> empty;
    ITQApiDevManager* devices = ctx->GetDevManager();
    ITQApiSign* sign = devices ? devices->GetSignInterface() : nullptr;
    r.seals = sign ? sign->GetSealCount(ctx, empty) : 0;
    // A count above 0 implies that sign is not null, since without the service the count is 0.
    if (r.seals > 0 && !sign->DecryptSeal(ctx, empty)) {
      bad = "its seals cannot be decrypted (a damaged or unknown seal)";
      code = TQ_ERR_SIGN;
    }
  }
  TQCloseDocument(host, r.opened.ctx);
  r.usable = bad.empty();
  if (!r.usable) {
    r.problem = bad;
    r.code = code;
  }
  return r;
}

std::string TQSignaturesNotKeptMessage(int seals, const std::string& out) {
  return std::to_string(seals) + (seals == 1 ? " signature" : " signatures") + " not kept in " + out +
         " (a merged page cannot carry a valid signature; the seal is printed)";
}
