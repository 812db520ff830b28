// The same invoice met twice in one batch of documents: by code and number, or by its
// 20-digit number alone.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/tq_json.h"
#include "host/tq_types.h"

class TQ_API TQDuplicateLog {
 public:
  // An invoice met before: the invoice of the document just recorded, and where it was met.
  struct Met {
    int invoice = 0;
    std::string code, number;
    size_t sameDocument = 0;  // the document number given to Record
    int sameInvoice = 0;
  };

  // Records the invoices of one document (its "Invoices" array), the documents of a batch
  // numbered in batch order; returns those met before, in the array's order.
  std::vector<Met> Record(size_t document, const TQSharedPtr<TQJson>& invoices);

  // The "Duplicates" member that lists met: [{"InvoiceCode", "InvoiceNo", "Invoice",
  // "SameAs": {"file", "Invoice"}}], with the file names by document number.
  static TQSharedPtr<TQJson> Member(const std::vector<Met>& met, const std::vector<std::string>& files);

  // The identity of an invoice: "number" for a 20-digit number, "code/number" otherwise;
  // "" when it has no number.
  static std::string KeyOf(const std::string& code, const std::string& number);

 private:
  struct Place {
    size_t document = 0;
    int invoice = 0;
  };
  std::unordered_map<std::string, Place> seen_;
};
