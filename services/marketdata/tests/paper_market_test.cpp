/*
 * Checks that the simulated market can be reproduced from its seed and that its output follows
 * exchange rules: prices on the tick grid, open interest and volume in whole lots, VWAP inside the
 * traded range, and open interest highest near the money. Each market comes from make_market,
 * which constructs it and then loads call and put legs for both indices, so every test starts from
 * the same leg layout. The last test covers the history generators that build minute candles for
 * spot and options and the intraday open-interest path.
 */
#include "paper_market.hpp"

#include <gtest/gtest.h>

#include "history_gen.hpp"

using namespace kz;
using namespace kz::md;
using namespace std::chrono;

namespace {
const Date kToday{year{2025}, month{12}, day{15}};  // a Monday
// Ten o'clock India time on kToday, inside the session; every step time below is this plus a
// multiple of 500 ms.
const std::int64_t kNow = india_ms(kToday, minutes(10 * 60));

// Legs are laid out per index (Nifty first), then per strike in the order strikes() returns, with
// the CE directly before the PE, so index 2n is a call and 2n+1 the put at the same strike.
std::vector<market::OptionContract> some_legs(const market::Universe& u) {
    std::vector<market::OptionContract> out;
    for (auto idx : {Index::Nifty, Index::Sensex}) {
        auto expiry = u.expiries(idx, kToday).front();
        for (double k : u.strikes(idx, idx == Index::Nifty ? 25900 : 85000)) {
            out.push_back(u.contract(idx, expiry, k, OptionType::CE));
            out.push_back(u.contract(idx, expiry, k, OptionType::PE));
        }
    }
    return out;
}

// set_legs needs the market's own universe, so it runs after construction; the market returned
// already carries the loaded legs.
PaperMarket make_market(std::uint64_t seed, bool firehose = false) {
    MarketSettings s;
    s.seed = seed;
    s.firehose = firehose;
    PaperMarket m(s, market::Universe(), kToday);
    m.set_legs(some_legs(m.universe()), kNow);
    return m;
}
}  // namespace

TEST(PaperMarket, SameSeedSameMarketOtherSeedOtherMarket) {
    auto a = make_market(7), b = make_market(7), c = make_market(8);
    // Two hundred steps half a second apart; c is stepped as well, so its state differs from a
    // only by seed, not by being stepped less.
    for (int i = 0; i < 200; ++i) {
        auto ra = a.step(kNow + i * 500);
        auto rb = b.step(kNow + i * 500);
        c.step(kNow + i * 500);
        ASSERT_EQ(ra.repriced, rb.repriced);
        ASSERT_EQ(ra.traded, rb.traded);
        ASSERT_EQ(ra.oi_changed, rb.oi_changed);
    }
    EXPECT_EQ(a.spot(Index::Nifty).price, b.spot(Index::Nifty).price);
    for (std::size_t k = 0; k < a.legs().size(); ++k) {
        ASSERT_EQ(a.legs()[k].price, b.legs()[k].price);
        ASSERT_EQ(a.legs()[k].oi, b.legs()[k].oi);
        ASSERT_EQ(a.legs()[k].volume, b.legs()[k].volume);
    }
    EXPECT_NE(a.spot(Index::Nifty).price, c.spot(Index::Nifty).price);
}

TEST(PaperMarket, PricesOnTickLotsAndVwapInsideTheTradedRange) {
    auto m = make_market(42);
    // Each range starts empty (lo huge, hi zero), so the first traded price replaces both.
    std::vector<double> lo(m.legs().size(), 1e18), hi(m.legs().size(), 0);
    for (int i = 0; i < 300; ++i) {
        auto r = m.step(kNow + i * 500);
        for (auto k : r.traded) {
            lo[k] = std::min(lo[k], m.legs()[k].price);
            hi[k] = std::max(hi[k], m.legs()[k].price);
        }
    }
    int traded = 0;
    for (std::size_t k = 0; k < m.legs().size(); ++k) {
        const auto& leg = m.legs()[k];
        ASSERT_TRUE(market::is_on_tick(leg.price)) << leg.price;
        ASSERT_GE(leg.price, market::kTickSize);
        ASSERT_EQ(leg.oi % leg.contract.lot_size, 0);
        ASSERT_EQ(leg.volume % leg.contract.lot_size, 0);
        if (leg.volume > 0) {
            ++traded;
            // The 1e-9 slack absorbs floating-point rounding in the volume-weighted mean.
            EXPECT_GE(leg.vwap(), lo[k] - 1e-9);
            EXPECT_LE(leg.vwap(), hi[k] + 1e-9);
        }
    }
    EXPECT_GT(traded, 50);
    // Calls lose value as the strike rises, puts gain it.
    const auto& legs = m.legs();
    // By the layout of some_legs, 80 and 82 are Nifty calls at adjacent strikes and 81 and 83 the
    // puts; this assert pins index 80 to strike 25900.
    ASSERT_EQ(legs[80].contract.strike, 25900);
    EXPECT_GT(legs[80].price, legs[82].price);
    EXPECT_LT(legs[81].price, legs[83].price);
}

TEST(PaperMarket, OpenInterestIsHighestNearTheMoney) {
    auto m = make_market(1);
    // No step is taken, so the open interest compared is what set_legs assigned.
    std::int64_t atm = 0, far = 0;
    for (const auto& leg : m.legs()) {
        if (leg.contract.index != Index::Nifty || leg.contract.type != OptionType::CE) continue;
        if (leg.contract.strike == 26000) atm = leg.oi;
        if (leg.contract.strike == 27900) far = leg.oi;
    }
    EXPECT_GT(atm, 3 * far);
}

TEST(PaperMarket, FirehoseRepricesEveryLegEveryStep) {
    auto m = make_market(3, true);
    // With firehose on, the very first step already reports every leg as repriced.
    auto r = m.step(kNow);
    EXPECT_EQ(r.repriced.size(), m.legs().size());
}

TEST(HistoryGeneration, SpotSessionIsDeterministicAndCoherent) {
    MarketSettings s;
    const Date session{year{2025}, month{12}, day{12}};
    auto a = generate_spot_session(s, Index::Nifty, session, 25900);
    auto b = generate_spot_session(s, Index::Nifty, session, 25900);
    // 375 one-minute candles: 09:15 to 15:29 inclusive is 374 minutes apart, plus one.
    ASSERT_EQ(a.size(), 375u);
    EXPECT_EQ(a.front().timestamp, india_ms(session, kSessionOpen));
    EXPECT_EQ(a.back().timestamp, india_ms(session, minutes(15 * 60 + 29)));
    double day_high = 0, day_low = 1e18;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].close, b[i].close);
        ASSERT_LE(a[i].low, std::min(a[i].open, a[i].close));
        ASSERT_GE(a[i].high, std::max(a[i].open, a[i].close));
        day_high = std::max(day_high, a[i].high);
        day_low = std::min(day_low, a[i].low);
        // VWAP is checked against the running day range up to this candle, with a cent of slack.
        ASSERT_GE(a[i].vwap, day_low - 0.01);
        ASSERT_LE(a[i].vwap, day_high + 0.01);
    }
    EXPECT_DOUBLE_EQ(a.front().open, 25900);
    // The same start price on the previous day gives a different close, so the session path
    // depends on the date.
    EXPECT_NE(generate_spot_session(s, Index::Nifty, add_days(session, -1), 25900).back().close,
              a.back().close);

    PaperMarket m(s, market::Universe(), kToday);
    auto c = m.universe().contract(Index::Nifty, Date{year{2025}, month{12}, day{16}}, 26000,
                                   OptionType::CE);
    // The option session is built from the spot candles a, one option candle per spot candle.
    auto opt = generate_option_session(m, c, session, a);
    ASSERT_EQ(opt.size(), a.size());
    for (const auto& k : opt) {
        ASSERT_TRUE(market::is_on_tick(k.close));
        ASSERT_LE(k.low, k.high);
        ASSERT_EQ(k.volume % c.lot_size, 0);
    }

    // From the open to 10:00 in 5-minute steps: 45 minutes give 9 steps plus the starting point,
    // so 10 points, the first carrying the given 650,000.
    auto path = generate_oi_path(1, c, 650'000, kToday, india_ms(kToday, minutes(10 * 60)), 5);
    ASSERT_EQ(path.size(), 10u);  // 09:15 .. 10:00
    EXPECT_EQ(path.front().oi, 650'000);
    for (const auto& p : path) EXPECT_EQ(p.oi % c.lot_size, 0);
    // A path that ends at 09:00, before the open, has no points.
    EXPECT_TRUE(
        generate_oi_path(1, c, 650'000, kToday, india_ms(kToday, minutes(9 * 60)), 5).empty());
}
