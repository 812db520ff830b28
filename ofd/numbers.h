// Number lists as written in OFD attributes ("0 0 210 140", "g 11 1.5875 -17.4625").
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace ofd {

// Parses the first `n` whitespace-separated numbers into `out`; false when the list has fewer,
// or when one of them is not a finite number or its magnitude exceeds `maxMagnitude`: a
// half-read box or matrix is worse than none.
bool ParseFixed(std::string_view s, double* out, std::size_t n, double maxMagnitude);

// Parses a DeltaX / DeltaY list with the "g N d" repeat form (N copies of d) into `out`
// (cleared first; capacity kept), producing at most `maxCount` values; huge repeat counts are
// cut there. An invalid token makes the list invalid: false, `out` empty.
bool ParseDeltasInto(std::string_view s, std::size_t maxCount, double maxMagnitude, std::vector<double>& out);

// One number; nullopt when absent, not finite or out of range.
std::optional<double> ParseNumber(std::string_view s, double maxMagnitude);

}  // namespace ofd
