// A job over ticks the service recorded, read from the service's own SQLite store: the
// recorded week is offered, its recorded day replayed, and a day without ticks named; the same
// whether the day's ticks are still rows or already packed.
#include <gtest/gtest.h>

#include <filesystem>

#include "backtest_jobs.hpp"
#include "history_store.hpp"

using namespace kz;
using namespace kz::md;
using namespace kz::md::backtest;
using market::Index;
using market::OptionType;
using nlohmann::json;

namespace {

// Which stored form the day's ticks are in when the job reads them.
enum class Form { Rows, Packed };

// Builds a store of recorded ticks and runs one job over it. The directory name carries the pid
// and the form, so the two calls never share files. The store lives in an inner scope so it is
// gone before BacktestJobs opens the same database.
json replay_recorded(Form form) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("kz_bt_recorded_" + std::to_string(::getpid()) +
                                                  (form == Form::Packed ? "_packed" : "_rows"));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const market::Universe u;
    // The newest generated NIFTY expiry before today; every tick is written on that day.
    const Date expiry = generated_expiries(u, Index::Nifty, india_today(), 1).at(0);
    {
        HistoryStore store((dir / "marketdata.db").string());
        std::vector<StoredTick> ticks;
        const auto open = india_ms(expiry, kSessionOpen);
        const auto ce = u.option_id(Index::Nifty, expiry, 25800, OptionType::CE);
        const auto pe = u.option_id(Index::Nifty, expiry, 26000, OptionType::PE);
        // Covers one hour from the open in 10-second steps: 360 steps with three ticks each gives
        // 1080 ticks, with the spot at t, the CE at t+1 and the PE at t+2. The CE price cycles
        // with the minute: at s = 130 the minute is 2, giving 152.
        for (int s = 0; s < 3600; s += 10) {
            const std::int64_t t = open + s * 1000LL;
            ticks.push_back({26000, {t, 25900.0, 0, 0, 0}});
            ticks.push_back({ce, {t + 1, 150.0 + (s / 60) % 7, 65, 65, 151.0}});
            ticks.push_back({pe, {t + 2, 140.0 - (s / 60) % 5, 65, 65, 139.0}});
        }
        store.append_ticks(ticks);
        // Since the expiry is in the past, every tick falls before today's open, so all 1080 must
        // be packed.
        if (form == Form::Packed) {
            EXPECT_EQ(store.pack_ticks_before(india_ms(india_today(), kSessionOpen)), ticks.size());
        }
    }
    // With generated_expiries at 0, only weeks with recorded ticks are offered. That is why NIFTY
    // offers exactly the one expiry and SENSEX offers none.
    BacktestJobs jobs(MarketSettings{}, u,
                      {.db_path = (dir / "jobs.db").string(),
                       .ticks_db_path = (dir / "marketdata.db").string(),
                       .generated_expiries = 0,
                       .workers = 1});
    EXPECT_EQ(jobs.expiries(Index::Nifty), (std::vector<Date>{expiry}));
    EXPECT_TRUE(jobs.expiries(Index::Sensex).empty());

    net::Request start;
    // Two days are asked for, but ticks exist only on the expiry day. The caller expects one daily
    // summary and one "no ticks" warning for the other day.
    start.body = json{{"strategy_id", "ema_vwap_crossover"},
                      {"index_name", "NIFTY"},
                      {"expiries", {to_iso(expiry)}},
                      {"days", {"Tue", "Mon"}}}
                     .dump();
    auto started = json::parse(jobs.handle_start(start).body);
    EXPECT_EQ(started["success"], true) << started.dump();
    // The result is read only after the worker has finished.
    jobs.wait_idle();
    net::Request get;
    get.params["job_id"] = started["job"]["job_id"];
    auto result = json::parse(jobs.handle_result(get).body);
    std::filesystem::remove_all(dir);
    return result;
}

TEST(RecordedJobs, ReplaysTheRecordedDayAndNamesTheMissingOne) {
    const market::Universe u;
    // Recomputed the same way as the helper does, so the summary date can be checked against it.
    const Date expiry = generated_expiries(u, Index::Nifty, india_today(), 1).at(0);
    const auto result = replay_recorded(Form::Rows);
    ASSERT_EQ(result["success"], true) << result.dump();
    const auto& daily = result["result"]["scenarios"][0]["daily_summaries"];
    ASSERT_EQ(daily.size(), 1u);
    EXPECT_EQ(daily[0]["date"], to_iso(expiry));
    ASSERT_EQ(result["result"]["warnings"].size(), 1u);
    EXPECT_NE(result["result"]["warnings"][0].get<std::string>().find("no ticks"),
              std::string::npos);
    // Packed into the compact form when the day rolled, the same day is offered, found and
    // replayed the same.
    EXPECT_EQ(replay_recorded(Form::Packed), result);
}

}  // namespace
