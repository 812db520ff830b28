// OLE2 compound document (CFB) reading: just enough to pull one stream out of a file image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "xls.h"

namespace billtally::xls {

// Reads the stream called one of `names` (tried in order, compared without regard to ASCII case)
// among the root storage's direct children. Every sector chain, sector number and size is checked
// against the image: a damaged image gives an error, never a read outside it.
xls_error_t ReadCompoundStream(const uint8_t* image, size_t size, const std::vector<std::u16string>& names,
                               std::vector<uint8_t>& out);

}  // namespace billtally::xls
