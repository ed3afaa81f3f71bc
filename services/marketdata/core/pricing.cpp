/*
 * Prices European options with Black–Scholes and gives the implied volatility of a strike from a
 * quadratic smile, which can be passed to black_scholes as its vol. The normal CDF is built on
 * std::erfc and is declared in the header. The density is private to this file and is used only
 * for gamma, vega and theta.
 */
#include "pricing.hpp"

#include <algorithm>
#include <cmath>

namespace kz::md {

double norm_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

namespace {
double norm_pdf(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI); }
}  // namespace

Quote black_scholes(Right right, double spot, double strike, double years, double vol,
                    double rate) {
    Quote q;
    q.greeks.iv = vol;
    const bool call = right == Right::Call;
    // Any non-positive time, volatility, spot or strike gives the payoff at once. For example, a
    // call with spot 105 and strike 100 returns price 5 and delta 1. Gamma, theta, vega and rho
    // stay 0, and iv keeps the vol that was passed in.
    if (years <= 0 || vol <= 0 || spot <= 0 || strike <= 0) {
        double intrinsic = call ? std::max(0.0, spot - strike) : std::max(0.0, strike - spot);
        q.price = intrinsic;
        q.greeks.delta = intrinsic > 0 ? (call ? 1.0 : -1.0) : 0.0;
        return q;
    }
    const double sqrt_t = std::sqrt(years);
    const double d1 = (std::log(spot / strike) + (rate + 0.5 * vol * vol) * years) / (vol * sqrt_t);
    const double d2 = d1 - vol * sqrt_t;
    const double discount = std::exp(-rate * years);
    const double pdf = norm_pdf(d1);
    if (call) {
        q.price = spot * norm_cdf(d1) - strike * discount * norm_cdf(d2);
        q.greeks.delta = norm_cdf(d1);
        q.greeks.theta =
            (-spot * pdf * vol / (2 * sqrt_t) - rate * strike * discount * norm_cdf(d2)) / 365.0;
        q.greeks.rho = strike * years * discount * norm_cdf(d2) / 100.0;
    } else {
        q.price = strike * discount * norm_cdf(-d2) - spot * norm_cdf(-d1);
        q.greeks.delta = norm_cdf(d1) - 1.0;
        q.greeks.theta =
            (-spot * pdf * vol / (2 * sqrt_t) + rate * strike * discount * norm_cdf(-d2)) / 365.0;
        q.greeks.rho = -strike * years * discount * norm_cdf(-d2) / 100.0;
    }
    q.greeks.gamma = pdf / (spot * vol * sqrt_t);
    // Dividing by 100 gives vega per volatility point, as rho above is per 1 % of rate.
    q.greeks.vega = spot * pdf * sqrt_t / 100.0;
    // Clamps tiny negative prices from floating-point cancellation far out of the money.
    q.price = std::max(q.price, 0.0);
    return q;
}

double smile_iv(const SmileParams& smile, double spot, double strike) {
    const double m = std::log(strike / spot);
    // With the defaults and a strike 5 % below spot, m = ln 0.95 ≈ -0.0513, so iv ≈ 0.12 + 0.041 +
    // 0.0105 ≈ 0.172.
    const double iv = smile.atm_iv - smile.skew * m + smile.curvature * m * m;
    return std::clamp(iv, 0.03, 2.0);
}

}  // namespace kz::md
