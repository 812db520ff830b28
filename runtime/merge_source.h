// Whether a document can be merged whole into a print: every page it gives (the first only,
// when only first pages are merged) readable and of a size a page can have, and its seals
// decryptable, so that the merge leaves nothing out silently.
#pragma once

#include <string>

#include "runtime/read_file.h"

struct TQMergeSourceCheck {
  TQOpenedDocument opened;  // opened.ctx is always closed again; error and code when it did not open
  bool usable = false;
  std::string problem;  // when opened but not usable: why, e.g. "the document has no pages"
  TQErrorCode code = 0;  // and its code
  int seals = 0;         // the seals it carries, printed but not kept as signatures
};

TQ_API TQMergeSourceCheck TQCheckMergeSource(TQHost& host, const std::string& path, bool firstPageOnly);

// "2 signatures not kept in OUT (a merged page cannot carry a valid signature; the seal is
// printed)", said once per signed source after the merge was written.
TQ_API std::string TQSignaturesNotKeptMessage(int seals, const std::string& out);
