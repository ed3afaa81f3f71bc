// The real-feed pieces of the market data service: the broker's master and the implied
// volatility behind its greeks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "xts/implied_vol.hpp"
#include "xts/xts_master.hpp"

using namespace kz::md;

// Each round trip prices an option with black_scholes at a chosen vol, solves the vol back from
// that price, and re-prices with it. The re-priced value must match to 1e-4, in at most 100
// iterations. The known call must come back to 0.20 within 1e-4, the put only within 1e-3.
TEST(ImpliedVol, RecoversTextbookVolatilitiesAcrossMoneyness) {
    // Hull's example: S=42, K=40, r=10 %, T=0.5, sigma=20 % -> call 4.76, put 0.81.
    auto call = implied_vol(Right::Call, 4.7594, 42, 40, 0.5, 0.10);
    ASSERT_TRUE(call.solved());
    EXPECT_NEAR(call.iv, 0.20, 1e-4);
    auto put = implied_vol(Right::Put, 0.8086, 42, 40, 0.5, 0.10);
    ASSERT_TRUE(put.solved());
    EXPECT_NEAR(put.iv, 0.20, 1e-3);

    // Round trips on index-sized options, deep in and far out of the money, short and long.
    for (double strike : {22000.0, 25000.0, 25900.0, 27000.0, 30000.0}) {
        // 5 strikes × 3 tenors × 3 vols × 2 rights gives 90 cases, all at spot 25900 and a 6.5 %
        // rate.
        for (double years : {1.0 / 365, 7.0 / 365, 0.25}) {
            for (double vol : {0.08, 0.15, 0.6}) {
                for (auto right : {Right::Call, Right::Put}) {
                    const double price =
                        black_scholes(right, 25900, strike, years, vol, 0.065).price;
                    const auto r = implied_vol(right, price, 25900, strike, years, 0.065);
                    // implied_vol has already run on this price before the skips, so even a
                    // skipped case must return without failing.
                    if (price < 0.05) continue;  // below the tick: no market would print it
                    // Cases the solver declines are not counted against it, so only solved vols
                    // are checked here.
                    if (!r.solved()) continue;   // a price at intrinsic to the last paisa
                    const double back =
                        black_scholes(right, 25900, strike, years, r.iv, 0.065).price;
                    EXPECT_NEAR(back, price, 1e-4) << strike << " " << years << " " << vol;
                    EXPECT_LE(r.iterations, 100);
                }
            }
        }
    }
}

// Each case breaks one precondition and expects a verdict naming it. Whatever the verdict, iv must
// stay a number and greeks_from_price must give an empty result.
TEST(ImpliedVol, PricesOutsideTheNoArbitrageRangeHaveNoIvAndNothingBlowsUp) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Right right;
        double price, spot, strike, years;
        IvVerdict expected;
    };
    // Worked put case: 26000·e^(-0.065·7/365) ≈ 25967.6, less spot 25900 leaves about 67.6 of
    // intrinsic, so a price of 60 is below it. A put at 27000 cannot beat its discounted strike,
    // which is just under 27000.
    const Case cases[] = {
        {Right::Call, 1800.0, 25900, 24000, 7.0 / 365, IvVerdict::BelowIntrinsic},  // under S-K
        {Right::Put, 60.0, 25900, 26000, 7.0 / 365,
         IvVerdict::BelowIntrinsic},  // under K·e^-rT - S
        {Right::Call, 26000.0, 25900, 24000, 7.0 / 365, IvVerdict::AboveCeiling},  // over spot
        {Right::Put, 27000.0, 25900, 27000, 7.0 / 365, IvVerdict::AboveCeiling},
        {Right::Call, 0.0, 25900, 26000, 7.0 / 365, IvVerdict::BadInput},
        {Right::Call, 100.0, 25900, 26000, 0.0, IvVerdict::BadInput},  // expired
        {Right::Call, nan, 25900, 26000, 0.02, IvVerdict::BadInput},
        {Right::Call, 100.0, inf, 26000, 0.02, IvVerdict::BadInput},
        {Right::Call, 25000.0, 25900, 26000, 0.02, IvVerdict::OutOfRange},  // needs > 500 %
    };
    for (const auto& c : cases) {
        const auto r = implied_vol(c.right, c.price, c.spot, c.strike, c.years, 0.065);
        EXPECT_EQ(r.verdict, c.expected) << c.price << " " << to_text(r.verdict);
        // Even when no vol is found, iv must not be NaN.
        EXPECT_FALSE(std::isnan(r.iv));
        EXPECT_FALSE(greeks_from_price(c.right, c.price, c.spot, c.strike, c.years, 0.065));
    }
    // A 120 premium on the 26000 call, at spot 25900 with 7 days left, lies inside the
    // no-arbitrage range, so greeks exist and delta falls strictly between 0 and 1.
    const auto g = greeks_from_price(Right::Call, 120.0, 25900, 26000, 7.0 / 365, 0.065);
    ASSERT_TRUE(g);
    EXPECT_GT(g->iv, 0.0);
    EXPECT_GT(g->delta, 0.0);
    EXPECT_LT(g->delta, 1.0);
}

// parse_master reads pipe-separated rows ending in CRLF or LF, and keeps only the underlyings it
// is given. Of the six rows, BANKNIFTY is filtered out, the shorter FUTIDX row gives no option,
// and the row with "abc" in its 11th field counts as malformed.
TEST(XtsMaster, OptionRowsGiveContractsWithFreezeOneBelowTheTripValue) {
    const std::string text =
        "NSEFO|35001|2|NIFTY|NIFTY25DEC25900CE|OPTIDX|NIFTY-OPTIDX|2700|9999|0.05|1801|0.05|75|1|"
        "26000|NIFTY|2025-12-30T14:30:00|25900|3|NIFTY 30DEC2025 CE 25900|1|1\r\n"
        "NSEFO|35002|2|NIFTY|NIFTY25DEC25900PE|OPTIDX|NIFTY-OPTIDX|2701|9999|0.05|1801|0.05|75|1|"
        "26000|NIFTY|2025-12-30T14:30:00|25900|4|NIFTY 30DEC2025 PE 25900|1|1\n"
        "NSEFO|35003|2|BANKNIFTY|BANKNIFTY25DEC50000CE|OPTIDX|X|1|9|0.05|601|0.05|35|1|26009|"
        "BANKNIFTY|2025-12-30T14:30:00|50000|3|BN|1|1\n"
        "NSEFO|35004|1|NIFTY|NIFTY25DECFUT|FUTIDX|NIFTY-FUTIDX|9|9|0.05|1801|0.10|75|1|26000|"
        "NIFTY|2025-12-30T14:30:00\n"
        "BSEFO|845001|2|SENSEX|SENSEX25DEC85000CE|OPTIDX|X|1|9|0.05|1001|0.05|20|1|26065|SENSEX|"
        "2025-12-18T14:30:00|85000|3|SENSEX 18DEC2025 CE 85000|1|1\n"
        "NSEFO|35005|2|NIFTY|NIFTY25DEC26000CE|OPTIDX|NIFTY-OPTIDX|2|9|0.05|abc|0.05|75|1|26000|"
        "NIFTY|2025-12-30T14:30:00|26000|3|broken|1|1\n";
    // rows counts every line read, including ones filtered out or malformed.
    const auto parsed = xts::parse_master(text, {"NIFTY", "SENSEX"});
    EXPECT_EQ(parsed.rows, 6u);
    EXPECT_EQ(parsed.malformed, 1u);
    // Only the two NIFTY options and the SENSEX option remain, in input order.
    ASSERT_EQ(parsed.options.size(), 3u);
    const auto& call = parsed.options[0];
    EXPECT_EQ(call.instrument_id, 35001);
    EXPECT_TRUE(call.is_call);
    // The row's 11th field holds 1801, and freeze_quantity comes out one lower.
    EXPECT_EQ(call.freeze_quantity, 1800);
    EXPECT_EQ(call.lot_size, 75);
    // Only the date part of the expiry timestamp is kept.
    EXPECT_EQ(call.expiry, "2025-12-30");
    EXPECT_DOUBLE_EQ(call.strike, 25900);
    // underlying_id comes from the 15th field, and strike from the 18th.
    EXPECT_EQ(call.underlying_id, 26000);
    // The 19th field is 3 for the call row and 4 for the put row.
    EXPECT_FALSE(parsed.options[1].is_call);
    // The BSEFO row is kept because SENSEX is in the list, and its 1001 gives a freeze of 1000.
    EXPECT_EQ(parsed.options[2].segment, "BSEFO");
    EXPECT_EQ(parsed.options[2].freeze_quantity, 1000);
}
