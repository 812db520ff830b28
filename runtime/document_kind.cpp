/*
 * Turns invoice kind codes into names and back through one table indexed by the code, so a name's
 * position is its code.
 */
#include "runtime/document_kind.h"

#include <strings.h>

namespace {

const char* const kKindNames[kTQLastInvoiceKind + 1] = {
    "Unknown",   "Standard",   "Toll",          "Conventional", "Immovable",    "Freightage",
    "Architectural", "Passenger", "Medical", "SecondHandCar", "MotorVehicle", "Railway"};

}  // namespace

const char* TQInvoiceKindName(int kind) {
  return kind >= 1 && kind <= kTQLastInvoiceKind ? kKindNames[kind] : kKindNames[0];
}

int TQInvoiceKindFromName(const std::string& name) {
  // Starts at 1, so the text "Unknown" matches nothing and gives 0, like any unlisted name.
  for (int t = 1; t <= kTQLastInvoiceKind; ++t)
    if (strcasecmp(name.c_str(), kKindNames[t]) == 0) return t;
  return 0;
}

std::string TQInvoiceKindList() {
  std::string known;
  for (int t = 1; t <= kTQLastInvoiceKind; ++t) known += (t > 1 ? ", " : "") + std::string(kKindNames[t]);
  return known;
}
