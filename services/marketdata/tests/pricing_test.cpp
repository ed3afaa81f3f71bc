/*
 * Checks the Black-Scholes pricer and the volatility smile against fixed values and against
 * properties any correct price must have: put-call parity, greeks that match finite differences of
 * the price, intrinsic value at expiry, and a skewed, bounded smile. The arguments run right,
 * spot, strike, years to expiry, volatility, rate, as the textbook case shows.
 */
#include "pricing.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace kz::md;

TEST(BlackScholes, MatchesKnownValues) {
    // Hull's textbook case: S=42, K=40, r=10 %, sigma=20 %, T=0.5 -> call 4.76, put 0.81.
    auto call = black_scholes(Right::Call, 42, 40, 0.5, 0.2, 0.1);
    auto put = black_scholes(Right::Put, 42, 40, 0.5, 0.2, 0.1);
    EXPECT_NEAR(call.price, 4.7594, 1e-3);
    EXPECT_NEAR(put.price, 0.8086, 1e-3);
    // At the money, one year, no rate: 100 * (2N(0.1) - 1) = 7.9656.
    EXPECT_NEAR(black_scholes(Right::Call, 100, 100, 1.0, 0.2, 0.0).price, 7.9656, 1e-3);
}

TEST(BlackScholes, PutCallParityHoldsAcrossStrikesAndMaturities) {
    // Parity with no dividend: the call minus the put equals spot minus the strike discounted at
    // the rate, checked for maturities from one day to a quarter year.
    for (double k : {20000.0, 24000.0, 26000.0, 30000.0}) {
        for (double t : {1.0 / 365, 7.0 / 365, 0.25}) {
            auto c = black_scholes(Right::Call, 25000, k, t, 0.15, 0.065);
            auto p = black_scholes(Right::Put, 25000, k, t, 0.15, 0.065);
            EXPECT_NEAR(c.price - p.price, 25000 - k * std::exp(-0.065 * t), 1e-6) << k << " " << t;
        }
    }
}

TEST(BlackScholes, GreeksAgreeWithFiniteDifferences) {
    const double s = 25000, k = 25100, t = 10.0 / 365, v = 0.14, r = 0.065;
    for (auto right : {Right::Call, Right::Put}) {
        auto q = black_scholes(right, s, k, t, v, r);
        // A step of one index point; delta is the central difference (up - down) / 2h and gamma
        // the second difference (up - 2 * price + down) / h².
        const double h = 1.0;
        auto up = black_scholes(right, s + h, k, t, v, r).price;
        auto down = black_scholes(right, s - h, k, t, v, r).price;
        EXPECT_NEAR(q.greeks.delta, (up - down) / (2 * h), 1e-4);
        EXPECT_NEAR(q.greeks.gamma, (up - 2 * q.price + down) / (h * h), 1e-5);
        // Vega, theta and rho are compared as changes per unit: one volatility point, one calendar
        // day (1/365 of a year, so theta carries the sign of time passing) and one rate point,
        // each within 5 % of the greek.
        auto vol_up = black_scholes(right, s, k, t, v + 0.01, r).price;
        EXPECT_NEAR(q.greeks.vega, vol_up - q.price, 0.05 * std::fabs(q.greeks.vega));
        auto day_later = black_scholes(right, s, k, t - 1.0 / 365, v, r).price;
        EXPECT_NEAR(q.greeks.theta, day_later - q.price, 0.05 * std::fabs(q.greeks.theta));
        auto rate_up = black_scholes(right, s, k, t, v, r + 0.01).price;
        EXPECT_NEAR(q.greeks.rho, rate_up - q.price, 0.05 * std::fabs(q.greeks.rho) + 1e-3);
        // The quoted iv is exactly the input volatility.
        EXPECT_DOUBLE_EQ(q.greeks.iv, v);
    }
    EXPECT_GT(black_scholes(Right::Call, s, k, t, v, r).greeks.delta, 0);
    EXPECT_LT(black_scholes(Right::Put, s, k, t, v, r).greeks.delta, 0);
}

TEST(BlackScholes, ExpiredOptionIsWorthItsIntrinsicValue) {
    // At zero time the price is the payoff: call 105 - 100 = 5, put 0. A negative time is treated
    // the same way, which gives an in-the-money put a delta of -1.
    EXPECT_DOUBLE_EQ(black_scholes(Right::Call, 105, 100, 0, 0.2, 0.05).price, 5);
    EXPECT_DOUBLE_EQ(black_scholes(Right::Put, 105, 100, 0, 0.2, 0.05).price, 0);
    EXPECT_DOUBLE_EQ(black_scholes(Right::Put, 95, 100, -1, 0.2, 0.05).greeks.delta, -1);
}

TEST(Smile, LowerStrikesCarryMoreVolatilityAndWingsLift) {
    SmileParams smile{0.12, 0.8, 4.0};
    // At the money the smile returns its first parameter; the last two asserts keep a far wing
    // between 0.03 and 2.0.
    EXPECT_DOUBLE_EQ(smile_iv(smile, 25000, 25000), 0.12);
    EXPECT_GT(smile_iv(smile, 25000, 23000), smile_iv(smile, 25000, 27000));
    EXPECT_GT(smile_iv(smile, 25000, 35000), smile_iv(smile, 25000, 26000));
    EXPECT_GE(smile_iv(smile, 25000, 100), 0.03);
    EXPECT_LE(smile_iv(smile, 25000, 100), 2.0);
}
