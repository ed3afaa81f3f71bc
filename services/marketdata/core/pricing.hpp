#pragma once
// European option pricing for the paper market: Black–Scholes on a volatility smile.

namespace kz::md {

struct Greeks {
    double iv = 0;  // implied volatility as a fraction (0.153 = 15.3 %)
    double delta = 0;
    double gamma = 0;
    double theta = 0;  // per calendar day
    double vega = 0;   // per 1 volatility point
    double rho = 0;    // per 1 % of rate
};

struct Quote {
    double price = 0;
    Greeks greeks;
};

enum class Right { Call, Put };

double norm_cdf(double x);

// years: time to expiry in years; vol and rate as fractions. At or past expiry the price is
// the intrinsic value and the greeks are those of the settled payoff.
Quote black_scholes(Right right, double spot, double strike, double years, double vol, double rate);

struct SmileParams {
    double atm_iv = 0.12;
    double skew = 0.8;       // lower strikes trade at higher implied volatility
    double curvature = 4.0;  // both wings lift
};

// Implied volatility of a strike: a quadratic in log-moneyness, bounded to a sane range.
double smile_iv(const SmileParams& smile, double spot, double strike);

}  // namespace kz::md
