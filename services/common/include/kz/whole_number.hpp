#pragma once
// A double from outside (a broker's record, a stream message) as a whole number. Converting a
// double that is not finite or lies outside the int64 range is undefined behaviour in C++ (in
// practice an arbitrary number), so such a value is refused instead: an id of 1e300 is no id.

#include <cmath>
#include <cstdint>
#include <optional>

namespace kz {

// The value truncated toward zero, or nullopt when it is not finite or does not fit in int64.
inline std::optional<std::int64_t> truncated_int64(double value) {
    // 2^63 is exact as a double; every double below it (and at or above -2^63) converts.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(value) || value >= kLimit || value < -kLimit) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

}  // namespace kz
