#pragma once
// Earlier days' ticks kept compactly: one blob per instrument and day instead of one row per
// tick. Times, prices, volumes and the day's VWAP move by small steps from tick to tick, so each
// is written as a variable-length difference from the previous tick. Nothing is rounded away:
// a price that is not a whole number of paise (the spot's) is written in full, so unpacking
// gives back exactly the rows that were packed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "candles.hpp"

namespace kz::md {

// Ticks of one instrument; they are read back in time order (equal times as given).
std::string pack_ticks(const std::vector<TickRow>& ticks);
// Appends the blob's ticks to `out`; false (and `out` as it was) for a blob this version did not
// write or one cut short.
bool unpack_ticks(std::string_view blob, std::vector<TickRow>& out);

}  // namespace kz::md
