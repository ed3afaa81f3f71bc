// Hand-built call-leg days for the rules the shared fixtures leave out or where a fault
// would cost money quietly: a gap through the stop, both targets, the 15:15 close, and the
// daily limits that set the two scenarios apart.
#include <gtest/gtest.h>

#include "crossover_replay.hpp"
#include "kz/india_time.hpp"

using namespace kz;
using namespace kz::md::backtest;
using namespace std::chrono;

namespace {

constexpr std::int64_t kCe = 1001;
constexpr std::int64_t kPe = 1002;
const Date kDay{year{2026}, month{1}, day{5}};
const std::int64_t kOpen = india_ms(kDay, kSessionOpen);

// One call tick at :10 of each given minute after 09:15; the VWAP stays at 100.
struct Day {
    std::vector<OptionTick> ticks;
    Day& at(int minute, double price) {
        ticks.push_back({kCe, price, 100.0, kOpen + minute * 60'000LL + 10'000});
        return *this;
    }
    Day& flat(int from, int to, double price) {
        for (int m = from; m <= to; ++m) at(m, price);
        return *this;
    }
    // Nine closed candles under the VWAP make the side ready; a candle at 150 crosses the
    // EMA over the VWAP and the next tick, at 104, is in the entry zone [100, 106].
    Day& setup(int from) {
        flat(from, from + 9, 90);
        at(from + 10, 150);
        return at(from + 11, 104);
    }
};

std::vector<Trade> replay(const Day& d, Limits limits) {
    ReplayConfig cfg{.params = RiskParams::defaults_for("NIFTY"), .limits = limits};
    CrossoverReplay r(cfg, {{23400, kCe, 0}, {23600, 0, kPe}}, 23500, kOpen);
    for (const auto& t : d.ticks) r.on_tick(t);
    r.finish();
    return r.trades();
}

std::int64_t minute_ms(int minute, int second = 10) {
    return kOpen + minute * 60'000LL + second * 1000LL;
}

TEST(ReplayRules, ExitsAndTheirFills) {
    struct Case {
        const char* what;
        Day day;
        const char* reason;
        double exit_price;
        std::int64_t exit_ms;
        double pnl;
        bool tp1;
        double max_pnl;
        double min_pnl;
    };
    const std::int64_t force_close = india_ms(kDay, minutes(15 * 60 + 15));
    const std::vector<Case> cases{
        // The stop fills at the first price through it, not at the trigger (89).
        {"gap through the stop", Day{}.setup(0).at(12, 80), "sl", 80, minute_ms(12),
         (80 - 104) * 260.0, false, 0, (80 - 104) * 260.0},
        // Half at TP1 (119), the rest at the first tick at or above TP2 (224).
        {"TP1 then TP2", Day{}.setup(0).at(12, 119).at(13, 230), "tp2", 230, minute_ms(13),
         15 * 130.0 + 126 * 130.0, true, 15 * 130.0 + 126 * 130.0, 0},
        // Held past 15:15: sold at 15:15:00 at the last price before it.
        {"force close at 15:15", Day{}.setup(330).flat(342, 358, 105), "eod", 105, force_close,
         260.0, false, 260.0, 0},
        {"force close after TP1", Day{}.setup(330).at(342, 120).flat(343, 358, 110),
         "eod_after_tp1", 110, force_close, 16 * 130.0 + 6 * 130.0, true, 16 * 130.0 + 16 * 130.0,
         0},
        // A closed candle with the EMA under the VWAP sells at the price of the closing tick.
        {"EMA exit", Day{}.setup(0).flat(12, 13, 95).at(14, 96), "ema_exit", 96, minute_ms(14),
         (96 - 104) * 260.0, false, 0, (95 - 104) * 260.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto trades = replay(c.day, Limits::Actual);
        ASSERT_EQ(trades.size(), 1u);
        const auto& t = trades[0];
        EXPECT_DOUBLE_EQ(t.entry_price, 104);
        EXPECT_EQ(t.exit_reason, c.reason);
        EXPECT_DOUBLE_EQ(t.exit_price, c.exit_price);
        EXPECT_EQ(t.exit_ms, c.exit_ms);
        EXPECT_DOUBLE_EQ(t.pnl_rs, c.pnl);
        EXPECT_EQ(t.tp1_exit_ms.has_value(), c.tp1);
        EXPECT_DOUBLE_EQ(t.max_pnl_rs, c.max_pnl);
        EXPECT_DOUBLE_EQ(t.min_pnl_rs, c.min_pnl);
    }
}

TEST(ReplayRules, LimitsStopTheDayOnlyInTheActualScenario) {
    // Three stop-outs in a row, each setup after the 15-minute cooldown of the last.
    Day d;
    for (int k = 0; k < 3; ++k) d.setup(k * 30).at(k * 30 + 12, 80);
    const auto actual = replay(d, Limits::Actual);
    const auto none = replay(d, Limits::None);
    ASSERT_EQ(actual.size(), 2u);  // two failures in a row close the gate
    ASSERT_EQ(none.size(), 3u);
    for (const auto& t : none) EXPECT_EQ(t.exit_reason, "sl");
    EXPECT_EQ(none[2].entry_ms, minute_ms(71));

    // A full target closes the actual day; without limits the next setup still trades.
    Day won;
    won.setup(0).at(12, 119).at(13, 230).setup(30).at(42, 80);
    EXPECT_EQ(replay(won, Limits::Actual).size(), 1u);
    ASSERT_EQ(replay(won, Limits::None).size(), 2u);
}

TEST(ReplayRules, NoEntryBeforeNineCandlesOrOutsideHours) {
    // Eight candles: no EMA yet, so the cross and the zone tick do nothing.
    EXPECT_TRUE(replay(Day{}.flat(0, 7, 90).at(8, 150).at(9, 104), Limits::None).empty());
    // A setup after 15:15:59 is not entered in either scenario.
    EXPECT_TRUE(replay(Day{}.setup(352), Limits::None).empty());
}

}  // namespace
