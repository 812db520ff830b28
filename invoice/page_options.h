// Option blocks the invoice operations pass to the host's text pages and search.
#pragma once

#include "host/tq_api.h"

namespace billtally {

// {"IsMerge": true}: neighbouring text objects of one line are read as one block.
inline TQSharedPtr<TQJson> MergeTextOptions() {
  TQSharedPtr<TQJson> o = TQJsonFactory::ParseJsonString("{}");
  o->SetBool("IsMerge", true);
  return o;
}

// LoadText block {1, 0, 0, 1, 0, 0, 0, 0}.
inline TQTextLoadOption TextLoadOption() { return TQTextLoadOption{}; }

// Search block: bytes 0, 0, 0, 1, a 16-bit 0 and a wide string holding one space.
inline TQSearchOption SearchOption() {
  TQSearchOption o;
  o.skipChars = CCA_WString(u" ");
  return o;
}

}  // namespace billtally
