/*
 * Checks the candle helpers: bucketing ticks into fixed-minute OHLC candles, merging one-minute
 * candles into wider ones, computing floor-pivot CPR levels from a session's high, low and close,
 * and taking a session's OHLC from its candles. The cases pin down which ticks are skipped, that
 * empty minutes yield no candle, and how the two central levels are ordered.
 */
#include "candles.hpp"

#include <gtest/gtest.h>

using namespace kz::md;

TEST(CandleAggregation, BucketsTicksByMinuteWithVolumeAndVwap) {
    const std::int64_t t0 = 1'766'461'500'000;  // a whole minute
    // Fields in order are timestamp, price, qty, cumulative volume and average price. Minute 0
    // gets the first three ticks (open 100, high 102, low 99, close 99, volume 10+5+0 = 15), and
    // minute 1 gets the tick at +60 s. The tick at +180.5 s opens minute 3, and minute 2 has no
    // tick and yields no candle, so there are three candles.
    std::vector<TickRow> ticks = {
        {t0 + 1'000, 100.0, 10, 10, 100.0}, {t0 + 20'000, 102.0, 5, 15, 100.67},
        {t0 + 59'999, 99.0, 0, 15, 100.67}, {t0 + 60'000, 98.0, 20, 35, 99.14},
        {t0 + 61'000, 0.0, 5, 40, 99.0},   // no price: ignored
        {t0 + 180'500, 97.5, 1, 36, 0.0},  // a gap of two minutes, no average price
    };
    auto c = aggregate_ticks(ticks, 1);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].timestamp, t0);
    EXPECT_DOUBLE_EQ(c[0].open, 100.0);
    EXPECT_DOUBLE_EQ(c[0].high, 102.0);
    EXPECT_DOUBLE_EQ(c[0].low, 99.0);
    EXPECT_DOUBLE_EQ(c[0].close, 99.0);
    EXPECT_EQ(c[0].volume, 15);
    // A candle's vwap is the average price of its last tick, here 100.67; the last candle keeps
    // its tick's 0.0.
    EXPECT_DOUBLE_EQ(c[0].vwap, 100.67);
    EXPECT_EQ(c[1].timestamp, t0 + 60'000);
    EXPECT_EQ(c[1].volume, 20);
    EXPECT_EQ(c[2].timestamp, t0 + 180'000);
    EXPECT_DOUBLE_EQ(c[2].vwap, 0.0);

    // Five-minute buckets put every tick in one candle. The volume 10+5+0+20+1 = 36 leaves out the
    // priceless tick's 5, and that tick's zero price does not become the low.
    auto five = aggregate_ticks(ticks, 5);
    ASSERT_EQ(five.size(), 1u);
    EXPECT_EQ(five[0].volume, 36);
    EXPECT_DOUBLE_EQ(five[0].low, 97.5);
}

TEST(CandleAggregation, MergingOneMinuteCandlesMatchesAggregatingTheTicks) {
    const std::int64_t t0 = 1'766'461'500'000;
    std::vector<TickRow> ticks;
    // The 600 ticks are 7 s apart and span 70 minutes. Prices stay between 89 and 111, so no tick
    // is dropped as priceless.
    for (int i = 0; i < 600; ++i) {
        ticks.push_back({t0 + i * 7'000, 100.0 + (i * 37 % 23) - 11, i % 5, i, 100.0 + i * 0.01});
    }
    auto merged = merge_candles(aggregate_ticks(ticks, 1), 15);
    auto direct = aggregate_ticks(ticks, 15);
    ASSERT_EQ(merged.size(), direct.size());
    for (std::size_t i = 0; i < merged.size(); ++i) {
        EXPECT_EQ(merged[i].timestamp, direct[i].timestamp);
        EXPECT_DOUBLE_EQ(merged[i].open, direct[i].open);
        EXPECT_DOUBLE_EQ(merged[i].high, direct[i].high);
        EXPECT_DOUBLE_EQ(merged[i].low, direct[i].low);
        EXPECT_DOUBLE_EQ(merged[i].close, direct[i].close);
        EXPECT_EQ(merged[i].volume, direct[i].volume);
        EXPECT_DOUBLE_EQ(merged[i].vwap, direct[i].vwap);
    }
}

TEST(Cpr, FloorPivotsOfThePreviousSession) {
    // With high 110, low 90 and close 105: pp = 305/3 = 101.6667, bc = (110+90)/2 = 100, tc = 2pp
    // - bc = 103.3333, r1 = 2pp - low, s1 = 2pp - high, r2 and s2 = pp ± the range of 20, r3 =
    // high + 2(pp - low), and s3 = low - 2(high - pp).
    auto c = compute_cpr(110, 90, 105);
    EXPECT_NEAR(c.pp, 101.6667, 1e-4);
    EXPECT_NEAR(c.bc, 100.0, 1e-9);
    EXPECT_NEAR(c.tc, 103.3333, 1e-4);
    EXPECT_NEAR(c.r1, 113.3333, 1e-4);
    EXPECT_NEAR(c.s1, 93.3333, 1e-4);
    EXPECT_NEAR(c.r2, 121.6667, 1e-4);
    EXPECT_NEAR(c.s2, 81.6667, 1e-4);
    EXPECT_NEAR(c.r3, 133.3333, 1e-4);
    EXPECT_NEAR(c.s3, 73.3333, 1e-4);
    // A close near the low puts the computed top central level below the bottom one; the
    // pair is reported in order.
    auto low_close = compute_cpr(110, 90, 91);
    // Here pp = 97, and 2pp - 100 = 94 falls below 100, so the pair is swapped: tc is 100 and bc
    // is 94.
    EXPECT_GT(low_close.tc, low_close.bc);
    EXPECT_NEAR(low_close.bc, 2 * low_close.pp - 100.0, 1e-9);

    // The two candles have highs 104 and 108 and lows 99 and 95. The session takes the highest
    // high, the lowest low and the last candle's close, and an empty candle list gives no session.
    auto ohlc = session_ohlc({{0, 100, 104, 99, 101, 1, 0}, {60'000, 101, 108, 95, 106, 1, 0}});
    ASSERT_TRUE(ohlc);
    EXPECT_DOUBLE_EQ(ohlc->high, 108);
    EXPECT_DOUBLE_EQ(ohlc->low, 95);
    EXPECT_DOUBLE_EQ(ohlc->close, 106);
    EXPECT_FALSE(session_ohlc({}));
}
