// Text printed with Kangxi radicals (U+2F00-U+2FDF) or CJK compatibility ideographs
// (U+F900-U+FAFF) in place of the unified ideographs: PDF converters write "电⼦发票" with U+2F26
// for 子. Such text compares with labels, and is kept, as the unified ideographs (the NFKC form
// of these two ranges; nothing else is changed).
#pragma once

#include <string>

namespace billtally {

// Rewrites UTF-8 text with every character of the two ranges as its unified ideograph; true
// when anything changed.
bool UnifyIdeographs(std::string& text);

}  // namespace billtally
