// Number lists as written in OFD attributes ("0 0 210 140", "g 11 1.5875 -17.4625").
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace ofd {

// Parses whitespace-separated numbers. Stops at `maxCount` values. A token that is not a
// finite number, or whose magnitude exceeds `maxMagnitude`, makes the whole list invalid
// (nullopt): a half-read box or matrix is worse than none.
std::optional<std::vector<double>> ParseNumbers(std::string_view s, std::size_t maxCount,
                                                double maxMagnitude);

// Parses exactly `n` numbers into `out`; false when the list is invalid or has fewer.
bool ParseFixed(std::string_view s, double* out, std::size_t n, double maxMagnitude);

// Parses a DeltaX / DeltaY list with the "g N d" repeat form (N copies of d), producing at
// most `maxCount` values; huge repeat counts are cut there. Invalid tokens make the list
// invalid.
std::optional<std::vector<double>> ParseDeltas(std::string_view s, std::size_t maxCount,
                                               double maxMagnitude);

// The same, into `out` (cleared first; capacity kept). False when invalid.
bool ParseDeltasInto(std::string_view s, std::size_t maxCount, double maxMagnitude,
                     std::vector<double>& out);

// One number; nullopt when absent, not finite or out of range.
std::optional<double> ParseNumber(std::string_view s, double maxMagnitude);

}  // namespace ofd
