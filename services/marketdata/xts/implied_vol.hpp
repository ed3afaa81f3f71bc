#pragma once
// Implied volatility from an option's traded price, for greeks on a real feed. A bad
// print (below intrinsic, above the no-arbitrage ceiling, zero, past expiry) has no
// implied volatility: the answer says so instead of returning NaN, looping or throwing.

#include <optional>

#include "pricing.hpp"

namespace kz::md {

enum class IvVerdict {
    Solved,
    BelowIntrinsic,  // at or under the discounted intrinsic value
    AboveCeiling,    // at or over the spot (call) or the discounted strike (put)
    OutOfRange,      // inside the bounds but needs a volatility outside [min_vol, max_vol]
    BadInput,        // non-finite or non-positive price, spot, strike or time
};

struct IvOptions {
    double min_vol = 0.001;
    double max_vol = 5.0;
    double price_tolerance = 1e-6;
    int max_iterations = 100;
};

struct IvResult {
    IvVerdict verdict = IvVerdict::BadInput;
    double iv = 0.0;  // meaningful only when Solved
    int iterations = 0;
    [[nodiscard]] bool solved() const { return verdict == IvVerdict::Solved; }
};

IvResult implied_vol(Right right, double price, double spot, double strike, double years,
                     double rate, const IvOptions& options = {});

// Greeks at the implied volatility; nullopt ("no IV") when there is none.
std::optional<Greeks> greeks_from_price(Right right, double price, double spot, double strike,
                                        double years, double rate);

const char* to_text(IvVerdict verdict);

}  // namespace kz::md
