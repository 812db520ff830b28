// The "PageRange" text of an emitted invoice.
#pragma once

#include "host/ca_array.h"
#include "host/ca_string.h"

namespace billtally {

// The page indexes joined by "," without spaces ("0,1"); "" for no pages.
CCA_String PageRangeText(const CCA_ArrayTemplate<int>& pages);

}  // namespace billtally
