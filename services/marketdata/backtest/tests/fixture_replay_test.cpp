// The shared crossover fixtures replayed by the backtest engine: the same recorded ticks must
// give exactly the trades the terminal's engine makes from them.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "crossover_replay.hpp"

using namespace kz::md::backtest;
using nlohmann::json;

namespace {

// Reads a fixture from the directory the build passes in as KZ_FIXTURES_DIR. A file that is
// missing or unreadable gives json::parse an empty stream, so it throws and the test fails rather
// than replaying nothing.
json load(const std::string& name) {
    std::ifstream in(std::string(KZ_FIXTURES_DIR) + "/" + name);
    return json::parse(in);
}

// Values shared by every index (lots, daily limits, TP1 ratio, exit share, strike tolerance,
// runaway ratio) are read as they stand. Stop points, entry tolerance, SL limit buffer and the TP2
// ratio are looked up by index name. at() throws, so a fixture that leaves an index out fails
// loudly instead of using defaults.
RiskParams params_from(const json& rp, const std::string& index) {
    RiskParams p;
    p.lots = rp.at("lots");
    p.max_trades_per_day = rp.at("maxTradesPerDay");
    p.max_consecutive_failures = rp.at("maxConsecutiveFailures");
    p.sl_points = rp.at("slPoints").at(index);
    p.entry_tolerance = rp.at("entryTolerance").at(index);
    p.sl_limit_buffer = rp.at("slLimitBuffer").at(index);
    p.tp1_rr = rp.at("rrRatio").at("tp1");
    p.tp2_rr = rp.at("rrRatio").at("tp2").at(index);
    p.tp1_exit_pct = rp.at("tp1ExitPct");
    p.strike_tolerance = rp.at("strikeTolerance");
    p.runaway_rr = rp.at("preEntryRunawayRR");
    return p;
}

// Tags each trade with its session's position and index so it can be matched field for field
// against an expected_trades entry.
struct Replayed {
    std::size_t session;
    std::string index;
    Trade trade;
};

// Each session gets a fresh CrossoverReplay, so no state carries over between sessions. Trades are
// appended session by session in the order each replay made them, so the fixture's expected_trades
// list must follow that same order.
std::vector<Replayed> replay_file(const json& f) {
    std::vector<Replayed> out;
    const auto& sessions = f.at("sessions");
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const auto& s = sessions[i];
        const std::string index = s.at("index");
        // Limits::Actual applies the daily caps. The strike step is 100 for SENSEX and 50 for any
        // other index name.
        ReplayConfig cfg{.params = params_from(f.at("risk_params"), index),
                         .limits = Limits::Actual,
                         .lot_size = f.at("lot_sizes").at(index),
                         .strike_step = index == "SENSEX" ? 100.0 : 50.0};
        const auto& ce = s.at("legs").at("CE");
        const auto& pe = s.at("legs").at("PE");
        // One row per leg: the CE row's PE id and the PE row's CE id are 0, so each row carries
        // only the instrument that was recorded.
        std::vector<StrikeRow> strikes{{ce.at("strike"), ce.at("instrument_id"), 0},
                                       {pe.at("strike"), 0, pe.at("instrument_id")}};
        const auto& ticks = s.at("ticks");
        // The replay is anchored at the first tick's timestamp. at(0) throws on a session with no
        // ticks.
        CrossoverReplay replay(cfg, strikes, s.at("atm_strike"), ticks.at(0).at("timestamp"));
        EXPECT_TRUE(replay.started());
        // Ticks are fed in file order, built as instrument id, last traded price, average traded
        // price, timestamp.
        for (const auto& t : ticks) {
            replay.on_tick({t.at("exchange_instrument_id"), t.at("last_traded_price"),
                            t.at("average_traded_price"), t.at("timestamp")});
        }
        // Called after the last tick and before trades() is read.
        replay.finish();
        for (const auto& t : replay.trades()) out.push_back({i, index, t});
    }
    return out;
}

class FixtureReplay : public ::testing::TestWithParam<const char*> {};

TEST_P(FixtureReplay, MakesExactlyTheListedTrades) {
    const json f = load(GetParam());
    ASSERT_EQ(f.at("format"), "kestrel-crossover-fixture/1");
    const auto got = replay_file(f);
    const auto& want = f.at("expected_trades");
    // A hard stop on a count mismatch keeps the loop below from indexing past the end of got.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        SCOPED_TRACE("trade " + std::to_string(k));
        const auto& w = want[k];
        const auto& g = got[k];
        const Trade& t = g.trade;
        EXPECT_EQ(g.session, w.at("session").get<std::size_t>());
        EXPECT_EQ(g.index, w.at("index"));
        EXPECT_EQ(side_name(t.side), w.at("side").get<std::string>());
        // Prices and levels are compared within 1e-9; ids, quantities and times must match
        // exactly.
        EXPECT_NEAR(t.strike, w.at("strike").get<double>(), 1e-9);
        EXPECT_EQ(t.instrument_id, w.at("instrument_id").get<std::int64_t>());
        EXPECT_EQ(t.qty, w.at("quantity").get<int>());
        EXPECT_EQ(t.entry_ms, w.at("entry_time").get<std::int64_t>());
        EXPECT_NEAR(t.entry_price, w.at("entry_price").get<double>(), 1e-9);
        EXPECT_NEAR(t.levels.sl_trigger, w.at("sl_trigger").get<double>(), 1e-9);
        EXPECT_NEAR(t.levels.sl_limit, w.at("sl_limit").get<double>(), 1e-9);
        EXPECT_NEAR(t.levels.tp1, w.at("tp1").get<double>(), 1e-9);
        EXPECT_NEAR(t.levels.tp2, w.at("tp2").get<double>(), 1e-9);
        // A null TP1 time means no partial exit: no time and a TP1 quantity of 0. Otherwise the
        // ASSERT guards the optional before it is dereferenced.
        if (w.at("tp1_exit_time").is_null()) {
            EXPECT_FALSE(t.tp1_exit_ms.has_value());
            EXPECT_EQ(t.tp1_qty, 0);
        } else {
            ASSERT_TRUE(t.tp1_exit_ms.has_value());
            EXPECT_EQ(*t.tp1_exit_ms, w.at("tp1_exit_time").get<std::int64_t>());
            EXPECT_NEAR(*t.tp1_exit_price, w.at("tp1_exit_price").get<double>(), 1e-9);
            EXPECT_EQ(t.tp1_qty, w.at("tp1_exit_quantity").get<int>());
        }
        EXPECT_EQ(t.exit_reason, w.at("exit_reason").get<std::string>());
        EXPECT_EQ(t.exit_ms, w.at("exit_time").get<std::int64_t>());
        EXPECT_NEAR(t.exit_price, w.at("exit_price").get<double>(), 1e-9);
    }
}

// Each fixture becomes its own test instance, run through the same check.
INSTANTIATE_TEST_SUITE_P(SharedFixtures, FixtureReplay,
                         ::testing::Values("targets.json", "stop_loss_cooldown_limits.json",
                                           "skipped_setups.json", "force_close.json"),
                         [](const auto& info) {
                             std::string n = info.param;
                             // Cuts the name at the first dot, so "stop_loss_cooldown_limits.json"
                             // becomes "stop_loss_cooldown_limits". Test names may not contain a
                             // dot; a name without one stays whole, since find returns npos.
                             n = n.substr(0, n.find('.'));
                             return n;
                         });

}  // namespace
