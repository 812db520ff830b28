/*
 * Sets up and tears down the invoice object, and names the invoice kinds. Construction marks the
 * operations as offered, and destruction frees the template catalogue the object owns.
 */
#include "invoice/ofd_invoice.h"

#include "plugin/plugin_log.h"

namespace {
// The object offers 15 operations; their flags follow the host's own first byte.
constexpr int kOperationFlagCount = 15;
}  // namespace

OFDInvoice::OFDInvoice(TQDocType docType) : ITQApiInvoice_Dev(TQ_INTERFACE_INVOICE, docType) {
  BT_LOG_DEBUG("OFDInvoice::OFDInvoice");
  SetOperationFlags();
}

OFDInvoice::~OFDInvoice() {
  BT_LOG_DEBUG("OFDInvoice::~OFDInvoice");
  keyMap.clear();
  // The arrays hold raw pointers, so the elements are deleted before RemoveAll drops the pointers.
  for (InvoiceTemplate* t : templates) delete t;
  templates.RemoveAll();
  for (TypeSignature* s : signatures) delete s;
  signatures.RemoveAll();
  vatSpecialSignature.Clear();
  electronicSignature.Clear();
}

void OFDInvoice::SetOperationFlags() {
  // Starts at 1 because slot 0 is the host's; slots 1 to 15 are set.
  for (int i = 1; i <= kOperationFlagCount; ++i) operationFlags_[i] = 1;
}

void OFDInvoice::EnableAllOperations() { SetOperationFlags(); }

bool OFDInvoice::ReservedOperation(ITQApiContext*, void*) { return false; }

CCA_String OFDInvoice::TypeName(int mainType) const {
  static const char* const kNames[] = {"Standard",      "Toll",          "Conventional", "Immovable",
                                       "Freightage",    "Architectural", "Passenger",    "Medical",
                                       "SecondHandCar", "MotorVehicle",  "Railway"};
  // Kinds count from 1: 1 gives Standard, 11 gives Railway, and 0 or 12 gives Unknown.
  if (mainType >= 1 && mainType <= 11) return CCA_String(kNames[mainType - 1]);
  return CCA_String("Unknown");
}
