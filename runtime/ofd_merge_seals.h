// Seal stamps decoded for opened documents (DecryptSeal), kept beside the documents so that
// drawing one of their pages into a new document draws the seals too.
#pragma once

#include <vector>

#include "ofd/document.h"
#include "ofd/writer/seal.h"

namespace ofdhost {

class OfdDocument;

// The stamps DecryptSeals decoded for this document, or null when it decoded none.
const std::vector<ofd::writer::SealStamp>* SealsOf(const OfdDocument& doc);

}  // namespace ofdhost
