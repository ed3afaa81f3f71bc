// Where replayed days come from: the expiry weeks offered, generated sessions that repeat
// exactly, and recorded ticks turned back into a day the engine can replay.
#include "session_source.hpp"

#include <gtest/gtest.h>

#include "backtest_result.hpp"

using namespace kz;
using namespace kz::md::backtest;
using namespace std::chrono;
using market::Index;
using market::OptionType;

namespace {

const market::Universe kUniverse;
const Date kToday{year{2026}, month{1}, day{13}};  // a Tuesday, NIFTY's expiry day

TEST(SessionSource, OffersPastExpiryWeeksOnly) {
    const auto nifty = generated_expiries(kUniverse, Index::Nifty, kToday, 12);
    ASSERT_EQ(nifty.size(), 12u);
    // Today's expiry still trades: the newest offered is last week's.
    EXPECT_EQ(nifty.back(), (Date{year{2026}, month{1}, day{6}}));
    EXPECT_TRUE(std::is_sorted(nifty.begin(), nifty.end()));
    for (Date d : nifty) EXPECT_EQ(weekday_of(d), Tuesday);

    const auto week = expiry_week_days(kUniverse, Index::Nifty, nifty.back());
    std::vector<std::string> names;
    for (Date d : week) names.push_back(to_iso(d));
    EXPECT_EQ(names, (std::vector<std::string>{"2025-12-31", "2026-01-01", "2026-01-02",
                                               "2026-01-05", "2026-01-06"}));
    EXPECT_EQ(dte_bucket(week[0], nifty.back()), "5+DTE");
    EXPECT_EQ(dte_bucket(week[3], nifty.back()), "1DTE");
    EXPECT_EQ(dte_bucket(week[4], nifty.back()), "0DTE");
}

std::vector<std::string> iso_list(const std::vector<Date>& days) {
    std::vector<std::string> out;
    for (Date d : days) out.push_back(to_iso(d));
    return out;
}

TEST(SessionSource, HolidayWeeksFollowTheExchangeCalendar) {
    // March 2026: Holi closes Tuesday the 3rd, Ram Navami Thursday the 26th and Mahavir
    // Jayanti Tuesday the 31st; Good Friday is 3 April. Both exchanges close on all four.
    const Date today{year{2026}, month{4}, day{8}};
    struct Case {
        Index index;
        std::vector<std::string> expiries;  // the last six offered
        std::string week_of;
        std::vector<std::string> week;
    };
    const std::vector<Case> cases{
        // NIFTY's Tuesday expiries on Holi and Mahavir Jayanti move to the Mondays before,
        // as the live instruments list has them.
        {Index::Nifty,
         {"2026-03-02", "2026-03-10", "2026-03-17", "2026-03-24", "2026-03-30", "2026-04-07"},
         "2026-03-30",
         {"2026-03-25", "2026-03-27", "2026-03-30"}},
        {Index::Nifty, {}, "2026-04-07", {"2026-04-01", "2026-04-02", "2026-04-06", "2026-04-07"}},
        {Index::Nifty, {}, "2026-03-02", {"2026-02-25", "2026-02-26", "2026-02-27", "2026-03-02"}},
        // SENSEX's Thursday on Ram Navami moves to the Wednesday; its next week starts after
        // that moved day and skips Mahavir Jayanti and Good Friday.
        {Index::Sensex,
         {"2026-03-05", "2026-03-12", "2026-03-19", "2026-03-25", "2026-04-02"},
         "2026-04-02",
         {"2026-03-27", "2026-03-30", "2026-04-01", "2026-04-02"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.week_of);
        if (!c.expiries.empty()) {
            const auto offered =
                generated_expiries(kUniverse, c.index, today, static_cast<int>(c.expiries.size()));
            EXPECT_EQ(iso_list(offered), c.expiries);
        }
        const auto week = expiry_week_days(kUniverse, c.index, *parse_iso(c.week_of));
        EXPECT_EQ(iso_list(week), c.week);
    }
}

TEST(SessionSource, AJobNeverLoadsOrWarnsAboutAHoliday) {
    JobRequest request;
    request.strategy_id = kStrategyId;
    request.index_name = "NIFTY";
    const Date expiry{year{2026}, month{3}, day{30}};
    std::vector<Date> asked;
    const auto run = run_expiry(request, kUniverse, expiry, [&](Date, Date d) {
        asked.push_back(d);
        return std::optional<DaySession>{};
    });
    EXPECT_EQ(iso_list(asked),
              (std::vector<std::string>{"2026-03-25", "2026-03-27", "2026-03-30"}));
    // One warning per missing trading day, none for Thursday's holiday.
    EXPECT_EQ(run.warnings.size(), 3u);
    for (const auto& w : run.warnings) EXPECT_EQ(w.find("2026-03-26"), std::string::npos) << w;
}

TEST(SessionSource, AGeneratedDayRepeatsExactlyAndTicksLikeTheMarket) {
    const md::MarketSettings settings;
    const Date expiry{year{2026}, month{1}, day{6}};
    const Date d{year{2026}, month{1}, day{5}};
    const auto a = generate_session(settings, kUniverse, Index::Nifty, expiry, d);
    const auto b = generate_session(settings, kUniverse, Index::Nifty, expiry, d);
    ASSERT_EQ(a.events.size(), b.events.size());
    for (std::size_t k = 0; k < a.events.size(); ++k) {
        ASSERT_EQ(a.events[k].time_ms, b.events[k].time_ms);
        ASSERT_EQ(a.events[k].price, b.events[k].price);
        ASSERT_EQ(a.events[k].atp, b.events[k].atp);
    }
    const auto other = generate_session(settings, kUniverse, Index::Nifty, expiry,
                                        Date{year{2026}, month{1}, day{2}});
    EXPECT_NE(other.open_spot, a.open_spot);

    std::int64_t last = 0;
    for (const auto& e : a.events) {
        ASSERT_GE(e.time_ms, last);
        last = e.time_ms;
        if (e.spot) continue;
        ASSERT_TRUE(market::is_on_tick(e.price)) << e.price;
        ASSERT_GT(e.atp, 0);
        ASSERT_GE(india_minute_of_day(e.time_ms), 9 * 60 + 15);
        ASSERT_LT(india_minute_of_day(e.time_ms), 15 * 60 + 30);
    }
    // The ITM+2 legs of the opening ATM are among the listed strikes.
    const double atm = kUniverse.atm_strike(Index::Nifty, a.open_spot);
    CrossoverReplay replay({}, a.strikes, atm, india_ms(d, kSessionOpen));
    EXPECT_TRUE(replay.started());
}

class FakeRecorded : public RecordedTicks {
  public:
    std::vector<RecordedTick> rows;
    std::vector<std::int64_t> instruments(std::int64_t lo, std::int64_t hi, std::int64_t from,
                                          std::int64_t to) override {
        std::vector<std::int64_t> ids;
        for (const auto& r : rows)
            if (r.instrument_id >= lo && r.instrument_id < hi && r.time_ms >= from &&
                r.time_ms < to && std::find(ids.begin(), ids.end(), r.instrument_id) == ids.end())
                ids.push_back(r.instrument_id);
        return ids;
    }
    bool any_before(std::int64_t lo, std::int64_t hi, std::int64_t before) override {
        return std::any_of(rows.begin(), rows.end(), [&](const RecordedTick& r) {
            return r.instrument_id >= lo && r.instrument_id < hi && r.time_ms < before;
        });
    }
    std::vector<RecordedTick> ticks(const std::vector<std::int64_t>& ids, std::int64_t from,
                                    std::int64_t to) override {
        std::vector<RecordedTick> out;
        for (auto id : ids)
            for (const auto& r : rows)
                if (r.instrument_id == id && r.time_ms >= from && r.time_ms < to) out.push_back(r);
        return out;
    }
};

TEST(SessionSource, RecordedTicksOfAnExpiryBecomeAReplayableDay) {
    const Date expiry{year{2026}, month{1}, day{6}};
    const Date d{year{2026}, month{1}, day{5}};
    const auto t0 = india_ms(d, kSessionOpen);
    const auto ce = kUniverse.option_id(Index::Nifty, expiry, 23400, OptionType::CE);
    const auto pe = kUniverse.option_id(Index::Nifty, expiry, 23600, OptionType::PE);
    const auto later =
        kUniverse.option_id(Index::Nifty, add_days(expiry, 7), 23400, OptionType::CE);
    FakeRecorded store;
    store.rows = {{26000, t0 + 5'000, 23490.5, 0},
                  {pe, t0 + 2'000, 80, 90},
                  {ce, t0 + 1'000, 95, 100},
                  {later, t0 + 3'000, 120, 118},
                  {ce, t0 + 86'400'000, 96, 100}};
    const auto s = recorded_session(store, kUniverse, Index::Nifty, expiry, d);
    ASSERT_TRUE(s.has_value());
    EXPECT_DOUBLE_EQ(s->open_spot, 23490.5);
    ASSERT_EQ(s->strikes.size(), 2u);  // the next week's option and the next day's tick stay out
    EXPECT_EQ(s->strikes[0].ce_id, ce);
    EXPECT_EQ(s->strikes[1].pe_id, pe);
    ASSERT_EQ(s->events.size(), 3u);
    EXPECT_EQ(s->events[0].instrument_id, ce);  // time order, whatever the store's order
    EXPECT_TRUE(s->events[2].spot);

    // Both weeks with recorded options are offered; the next week's only once it has expired.
    EXPECT_EQ(recorded_expiries(store, kUniverse, Index::Nifty, add_days(expiry, 1), 4),
              (std::vector<Date>{expiry}));
    EXPECT_EQ(recorded_expiries(store, kUniverse, Index::Nifty, add_days(expiry, 8), 4),
              (std::vector<Date>{expiry, add_days(expiry, 7)}));
    EXPECT_TRUE(recorded_expiries(store, kUniverse, Index::Sensex, add_days(expiry, 8), 4).empty());

    // Without the spot the ITM+2 legs cannot be chosen: no day rather than a wrong one.
    store.rows.erase(store.rows.begin());
    EXPECT_FALSE(recorded_session(store, kUniverse, Index::Nifty, expiry, d).has_value());
}

}  // namespace
