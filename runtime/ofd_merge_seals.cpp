// DecryptSeals: the seal pictures of a document's signatures, made part of the pages they
// stamp. The decoded stamps live on the host document itself and go with it.
#include <string>

#include "runtime/ofd_adapter.h"
#include "runtime/ofd_merge_seals.h"

namespace ofdhost {

struct SealSet {
  std::vector<ofd::writer::SealStamp> stamps;
};

bool DecryptSeals(OfdDocument& doc, std::string* error) {
  auto set = std::make_shared<SealSet>();
  if (!ofd::writer::DecodeSeals(doc.Engine(), set->stamps, error)) return false;
  doc.seals = std::move(set);
  return true;
}

const std::vector<ofd::writer::SealStamp>* SealsOf(const OfdDocument& doc) {
  return doc.seals ? &doc.seals->stamps : nullptr;
}

}  // namespace ofdhost
