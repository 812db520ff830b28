/*
 * Finds repeated invoices across a batch by keeping the first place of each identity in a map.
 * Record adds one document's invoices to the map and returns the repeats; Member turns such a list
 * into JSON, finding file names by document number. The map is not cleared between calls, so
 * repeats are found across documents.
 */
#include "runtime/duplicates.h"

std::string TQDuplicateLog::KeyOf(const std::string& code, const std::string& number) {
  auto digits = [](const std::string& s) {
    std::string d;
    for (char c : s)
      if (c >= '0' && c <= '9') d += c;
    return d;
  };
  const std::string n = digits(number), c = digits(code);
  if (n.empty()) return std::string();
  // For example, code "011" with number "No. 42" gives "011/42", while a 20-digit number drops the
  // code.
  if (n.size() == 20) return n;
  return c + "/" + n;
}

std::vector<TQDuplicateLog::Met> TQDuplicateLog::Record(size_t document, const TQSharedPtr<TQJson>& invoices) {
  std::vector<Met> met;
  for (int i = 0; invoices && i < invoices->GetArraySize(); ++i) {
    auto inv = invoices->GetArrayItem(i);
    if (!inv) continue;
    std::string code = inv->GetString("InvoiceCode", "").str(), number = inv->GetString("InvoiceNo", "").str();
    const std::string key = KeyOf(code, number);
    if (key.empty()) continue;
    // emplace leaves an existing entry alone, so a third copy still points to the first place.
    auto [it, inserted] = seen_.emplace(key, Place{document, i});
    if (inserted) continue;
    met.push_back({i, std::move(code), std::move(number), it->second.document, it->second.invoice});
  }
  return met;
}

TQSharedPtr<TQJson> TQDuplicateLog::Member(const std::vector<Met>& met, const std::vector<std::string>& files) {
  auto dups = TQJson::NewArray();
  for (const Met& m : met) {
    auto d = dups->AddArrayObject(-1);
    d->SetString("InvoiceCode", CCA_String(m.code));
    d->SetString("InvoiceNo", CCA_String(m.number));
    d->SetInt("Invoice", m.invoice);
    auto same = TQJson::NewObject();
    same->SetString("file", CCA_String(m.sameDocument < files.size() ? files[m.sameDocument] : std::string()));
    same->SetInt("Invoice", m.sameInvoice);
    d->SetObject("SameAs", same);
  }
  return dups;
}
