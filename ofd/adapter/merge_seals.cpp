// DecryptSeals: the seal pictures of a document's signatures, made part of the pages they
// stamp. The stamps are kept in a table keyed by the engine document; every entry also keeps a
// fingerprint of the document it was made for, so an entry left by a closed document is never
// taken for a later document that happens to live at the same address.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "ofd/adapter/adapter.h"
#include "ofd/adapter/merge_seals.h"

namespace ofdhost {

namespace {

struct Entry {
  std::string fingerprint;
  std::vector<ofd::writer::SealStamp> stamps;
};

std::mutex& TableMutex() {
  static std::mutex m;
  return m;
}
std::map<const ofd::Document*, Entry>& Table() {
  static std::map<const ofd::Document*, Entry> t;
  return t;
}

std::string Fingerprint(ofd::Document& doc) {
  return doc.docInfo().DocID + "|" + doc.documentPath() + "|" + std::to_string(doc.PageCount()) + "|" +
         std::to_string(doc.SignatureCount()) + "|" +
         std::to_string(reinterpret_cast<std::uintptr_t>(&doc.ofdXml()));
}

}  // namespace

bool DecryptSeals(OfdDocument& doc, std::string* error) {
  ofd::Document& engine = doc.Engine();
  std::vector<ofd::writer::SealStamp> stamps;
  if (!ofd::writer::DecodeSeals(engine, stamps, error)) return false;
  std::lock_guard<std::mutex> lock(TableMutex());
  Table()[&engine] = Entry{Fingerprint(engine), std::move(stamps)};
  return true;
}

const std::vector<ofd::writer::SealStamp>* SealsOf(ofd::Document& doc) {
  std::lock_guard<std::mutex> lock(TableMutex());
  auto it = Table().find(&doc);
  if (it == Table().end()) return nullptr;
  if (it->second.fingerprint != Fingerprint(doc)) {
    Table().erase(it);  // left by an earlier document at this address
    return nullptr;
  }
  return &it->second.stamps;
}

}  // namespace ofdhost
