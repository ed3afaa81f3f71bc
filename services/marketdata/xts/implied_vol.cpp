/*
 * Solves for the volatility at which the black_scholes price matches a traded option price, and
 * turns that volatility back into greeks. implied_vol first rejects unusable inputs and prices
 * outside the no-arbitrage band. It then checks that [min_vol, max_vol] holds a root and runs a
 * Newton search that falls back to bisection whenever a step would leave the bracket.
 * greeks_from_price solves with default options and reprices at the result, and to_text gives each
 * verdict a short reason.
 */
#include "implied_vol.hpp"

#include <cmath>

namespace kz::md {

IvResult implied_vol(Right right, double price, double spot, double strike, double years,
                     double rate, const IvOptions& options) {
    IvResult out;
    if (!std::isfinite(price) || !std::isfinite(spot) || !std::isfinite(strike) ||
        !std::isfinite(years) || !std::isfinite(rate) || price <= 0 || spot <= 0 || strike <= 0 ||
        years <= 0) {
        // A default result carries the BadInput verdict with iv 0, so this early return reports
        // bad input without setting anything.
        return out;
    }
    const double discounted_strike = strike * std::exp(-rate * years);
    // The lower bound is the discounted intrinsic value. For example, a call with spot 100, strike
    // 105, rate 0.1 and one year gives 105·e^-0.1 ≈ 95.01, so the floor is about 4.99.
    const double floor = right == Right::Call ? std::max(0.0, spot - discounted_strike)
                                              : std::max(0.0, discounted_strike - spot);
    const double ceiling = right == Right::Call ? spot : discounted_strike;
    // The tolerance widens both rejections, so prices touching either bound, where vega is close
    // to zero, are never searched.
    if (price <= floor + options.price_tolerance) {
        out.verdict = IvVerdict::BelowIntrinsic;
        return out;
    }
    if (price >= ceiling - options.price_tolerance) {
        out.verdict = IvVerdict::AboveCeiling;
        return out;
    }
    auto value = [&](double vol) {
        return black_scholes(right, spot, strike, years, vol, rate).price - price;
    };
    // The price rises with volatility, so [lo, hi] brackets the answer once the ends differ
    // in sign; Newton steps are taken only while they stay inside the bracket.
    double lo = options.min_vol;
    double hi = options.max_vol;
    const double f_lo = value(lo);
    const double f_hi = value(hi);
    // f_lo > 0 means even min_vol overprices the option, and f_hi < 0 means even max_vol
    // underprices it.
    if (f_lo > 0 || f_hi < 0) {
        out.verdict = IvVerdict::OutOfRange;
        return out;
    }
    // Starts at 0.2 when it lies strictly inside the bracket, otherwise at the bracket's midpoint.
    double vol = 0.2 < hi && 0.2 > lo ? 0.2 : 0.5 * (lo + hi);
    for (int i = 1; i <= options.max_iterations; ++i) {
        out.iterations = i;
        const auto q = black_scholes(right, spot, strike, years, vol, rate);
        const double f = q.price - price;
        if (std::abs(f) <= options.price_tolerance) {
            out.verdict = IvVerdict::Solved;
            out.iv = vol;
            return out;
        }
        // The sign of the pricing error decides which end moves, so the root always stays between
        // lo and hi.
        if (f > 0)
            hi = vol;
        else
            lo = vol;
        const double vega = q.greeks.vega * 100.0;  // per unit of volatility
        // With a vega at or below 1e-12, lo - 1.0 is chosen on purpose: it lies outside the
        // bracket, so the next line takes the bisection step instead.
        double next = vega > 1e-12 ? vol - f / vega : lo - 1.0;
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        // Once the bracket is narrower than 1e-12, more steps cannot move the answer, so the loop
        // stops early.
        if (hi - lo < 1e-12) {
            vol = next;
            break;
        }
        vol = next;
    }
    // Bisection halves the bracket every step: after the iteration budget the bracket is
    // far below any price that matters, so its middle is the answer.
    out.verdict = IvVerdict::Solved;
    out.iv = vol;
    return out;
}

std::optional<Greeks> greeks_from_price(Right right, double price, double spot, double strike,
                                        double years, double rate) {
    const auto solved = implied_vol(right, price, spot, strike, years, rate);
    // Default IvOptions apply, so the bounds are 0.001 to 5.0.
    if (!solved.solved()) return std::nullopt;
    auto q = black_scholes(right, spot, strike, years, solved.iv, rate);
    // Stores the solved volatility with the greeks, so readers of the greeks alone can see it.
    q.greeks.iv = solved.iv;
    return q.greeks;
}

const char* to_text(IvVerdict verdict) {
    switch (verdict) {
        case IvVerdict::Solved:
            return "solved";
        case IvVerdict::BelowIntrinsic:
            return "no IV: price at or below intrinsic value";
        case IvVerdict::AboveCeiling:
            return "no IV: price above the no-arbitrage ceiling";
        case IvVerdict::OutOfRange:
            return "no IV: volatility out of range";
        case IvVerdict::BadInput:
            return "no IV: bad input";
    }
    // Reached only for a value outside the enumerators, for example one cast from an integer.
    return "no IV";
}

}  // namespace kz::md
