/*
 * Validates a job request, replays each chosen expiry's week day by day under both scenarios, and
 * folds the trades into the JSON result. parse_job_request turns the posted body into a JobRequest
 * and checks its expiries against a list supplied by the caller. run_expiry loads each selected
 * day through the DayLoader and runs a fresh CrossoverReplay for each scenario. build_result walks
 * the ExpiryRun list once per scenario, tallying trades per day, per expiry and overall, and
 * gathers every run's warnings into one list.
 */
#include "backtest_result.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace kz::md::backtest {

using nlohmann::json;

namespace {
// The only weekday texts a request may send; weekday_name must give the same spellings for
// run_expiry's filter to match.
constexpr std::array<const char*, 5> kDayNames{"Mon", "Tue", "Wed", "Thu", "Fri"};
// Checked before repeats are removed, so a list of 105 entries is refused even if it names fewer
// distinct expiries.
constexpr std::size_t kMaxExpiriesPerJob = 104;

std::string weekday_name(Date d) {
    // Indexed by c_encoding, which counts Sunday as 0, hence seven entries although only Mon to
    // Fri are traded.
    static constexpr std::array<const char*, 7> names{"Sun", "Mon", "Tue", "Wed",
                                                      "Thu", "Fri", "Sat"};
    return names[weekday_of(d).c_encoding()];
}

std::string india_clock(std::int64_t ms) {
    const int minute = india_minute_of_day(ms);
    const auto local = ms + std::chrono::milliseconds(kIndiaOffset).count();
    // The remainder is shifted into 0..59 so that negative times still give a valid second; hours
    // and minutes come from india_minute_of_day.
    const int second = static_cast<int>(((local / 1000) % 60 + 60) % 60);
    return fmt::format("{:02}:{:02}:{:02}", minute / 60, minute % 60, second);
}

// Rounds to two decimals, halves away from zero: -3.456 becomes -345.6 hundredths, rounded to
// -346, so -3.46.
double money(double v) { return std::round(v * 100.0) / 100.0; }

// Running figures over trades in the order they are added; the drawdown is the largest fall of
// cumulative P&L below its highest point, with the peak starting at 0.
struct Tally {
    int trades = 0;
    int wins = 0;
    double pnl = 0;
    double peak = 0;
    double max_dd = 0;
    // Trades of +100, -150 and +30 give pnl 100, -50 and -20, a peak of 100 and max_dd 150; a
    // single first trade of -50 already gives max_dd 50. A trade of exactly 0 counts but is not a
    // win.
    void add(double p) {
        ++trades;
        if (p > 0) ++wins;
        pnl += p;
        peak = std::max(peak, pnl);
        max_dd = std::max(max_dd, peak - pnl);
    }
    // Percent with two decimals: 2 wins of 3 trades give 66.67, and no trades give 0 instead of a
    // division by zero.
    double win_rate() const { return trades > 0 ? money(100.0 * wins / trades) : 0.0; }
};

// tp1_hit is derived from whether the partial exit time was set; build_result passes lots from the
// index's RiskParams defaults and lot_size from its spec.
json trade_json(const Trade& t, Scenario sc, Date expiry, Date day, int lots, int lot_size) {
    return json{{"scenario_id", scenario_id(sc)},
                {"expiry", to_iso(expiry)},
                {"date", to_iso(day)},
                {"weekday", weekday_name(day)},
                {"dte_bucket", dte_bucket(day, expiry)},
                {"side", side_name(t.side)},
                {"strike", t.strike},
                {"instrument_id", t.instrument_id},
                {"crossover_time", india_clock(t.crossover_ms)},
                {"entry_time", india_clock(t.entry_ms)},
                {"exit_time", india_clock(t.exit_ms)},
                {"entry_price", t.entry_price},
                {"exit_price", t.exit_price},
                {"marked_vwap", t.marked_vwap},
                {"sl_price", t.levels.sl_trigger},
                {"tp1_price", t.levels.tp1},
                {"tp2_price", t.levels.tp2},
                {"exit_reason", t.exit_reason},
                {"pnl_rs", money(t.pnl_rs)},
                {"max_pnl_rs", money(t.max_pnl_rs)},
                {"min_pnl_rs", money(t.min_pnl_rs)},
                {"lots", lots},
                {"lot_size", lot_size},
                {"qty", t.qty},
                {"tp1_hit", t.tp1_exit_ms.has_value()}};
}
}  // namespace

const char* scenario_id(Scenario s) {
    return s == Scenario::ActualLimits ? "actual_limits" : "no_limits";
}

json JobRequest::to_json() const {
    json ex = json::array();
    for (Date d : expiries) ex.push_back(to_iso(d));
    return json{
        {"strategy_id", strategy_id}, {"index_name", index_name}, {"expiries", ex}, {"days", days}};
}

std::variant<JobRequest, std::string> parse_job_request(
    const json& body, const market::Universe& u,
    const std::function<std::vector<Date>(market::Index)>& available_expiries) {
    // Fields are checked in order, and the first failure is returned as the error text.
    if (!body.is_object()) return std::string("The job request must be a JSON object");
    JobRequest r;
    const auto sid = body.find("strategy_id");
    if (sid == body.end() || !sid->is_string())
        return std::string("strategy_id is required (text)");
    r.strategy_id = sid->get<std::string>();
    if (r.strategy_id != kStrategyId) return "Unknown strategy: " + r.strategy_id;

    const auto ix = body.find("index_name");
    if (ix == body.end() || !ix->is_string()) return std::string("index_name is required (text)");
    // index_name is then taken from the spec found, so the stored name is the universe's spelling.
    const auto* spec = u.find(ix->get<std::string>());
    if (!spec) return "Unknown index: " + ix->get<std::string>();
    r.index = spec->index;
    r.index_name = spec->name;

    const auto ex = body.find("expiries");
    if (ex == body.end() || !ex->is_array())
        return std::string("expiries is required (a list of YYYY-MM-DD texts)");
    if (ex->empty()) return std::string("No expiries selected");
    if (ex->size() > kMaxExpiriesPerJob)
        return fmt::format("At most {} expiries per job", kMaxExpiriesPerJob);
    // Called once, only after the list's type and size checks have passed.
    const auto available = available_expiries(r.index);
    std::set<Date> chosen;
    for (const auto& e : *ex) {
        if (!e.is_string()) return std::string("Each expiry must be a YYYY-MM-DD text");
        const auto text = e.get<std::string>();
        const auto d = parse_iso(text);
        if (!d) return "Bad expiry date: " + text;
        // Each expiry must be among the available ones for the index; the std::set then drops
        // repeats and sorts them ascending, as JobRequest expects.
        if (std::find(available.begin(), available.end(), *d) == available.end())
            return "No " + r.index_name + " ticks for expiry " + text;
        chosen.insert(*d);
    }
    r.expiries.assign(chosen.begin(), chosen.end());

    const auto days = body.find("days");
    // An absent or null days field leaves the list empty, which run_expiry reads as every weekday.
    if (days != body.end() && !days->is_null()) {
        if (!days->is_array()) return std::string("days must be a list of \"Mon\" … \"Fri\"");
        for (const auto& d : *days) {
            if (!d.is_string() || std::find(kDayNames.begin(), kDayNames.end(),
                                            d.get<std::string>()) == kDayNames.end())
                return "Bad trading day: " + (d.is_string() ? d.get<std::string>() : d.dump()) +
                       " (use Mon, Tue, Wed, Thu or Fri)";
            // A repeated day name is kept once, in the order first sent.
            if (std::find(r.days.begin(), r.days.end(), d.get<std::string>()) == r.days.end())
                r.days.push_back(d.get<std::string>());
        }
    }
    return r;
}

std::string dte_bucket(Date day, Date expiry) {
    // Calendar days from day to expiry; a day after the expiry gives a negative count and falls
    // into "0DTE". A Tuesday before a Thursday expiry gives 2, "2DTE"; the Friday a week earlier
    // gives 6, "5+DTE".
    const auto n = (std::chrono::sys_days(expiry) - std::chrono::sys_days(day)).count();
    if (n <= 0) return "0DTE";
    if (n <= 2) return fmt::format("{}DTE", n);
    if (n <= 4) return "3-4DTE";
    return "5+DTE";
}

ExpiryRun run_expiry(const JobRequest& request, const market::Universe& u, Date expiry,
                     const DayLoader& load) {
    ExpiryRun run;
    run.expiry = expiry;
    const auto& spec = u.spec(request.index);
    for (Date day : expiry_week_days(u, request.index, expiry)) {
        // No day ticked means every weekday: the window allows a run with none ticked.
        if (!request.days.empty() && std::find(request.days.begin(), request.days.end(),
                                               weekday_name(day)) == request.days.end())
            continue;
        auto session = load(expiry, day);
        // A day without ticks is skipped with a warning and gets no DayRun, so it does not count
        // in build_result's days_replayed.
        if (!session) {
            run.warnings.push_back(fmt::format("{} {}: no ticks for {}", request.index_name,
                                               to_iso(expiry), to_iso(day)));
            continue;
        }
        DayRun dr;
        dr.day = day;
        // Each scenario gets its own replay over the same session, so trade counts and limits in
        // one never affect the other.
        for (Scenario sc : kScenarios) {
            ReplayConfig cfg{.params = RiskParams::defaults_for(request.index_name),
                             .limits = sc == Scenario::ActualLimits ? Limits::Actual : Limits::None,
                             .lot_size = spec.lot_size,
                             .strike_step = spec.strike_step};
            CrossoverReplay replay(cfg, session->strikes,
                                   u.atm_strike(request.index, session->open_spot),
                                   india_ms(day, kSessionOpen));
            // A replay that did not start adds no trades for that scenario; the warning is written
            // only under ActualLimits, and the DayRun is still kept.
            if (!replay.started()) {
                if (sc == Scenario::ActualLimits)
                    run.warnings.push_back(fmt::format(
                        "{} {}: the ITM+2 strikes of {} have no ticks", request.index_name,
                        to_iso(day), u.atm_strike(request.index, session->open_spot)));
                continue;
            }
            for (const auto& e : session->events) {
                if (e.spot)
                    replay.on_spot(e.time_ms, e.price);
                else
                    replay.on_tick({e.instrument_id, e.price, e.atp, e.time_ms});
            }
            // Runs the pending force-close timer up to the session end, so a trade still open is
            // closed and recorded.
            replay.finish();
            // The Scenario value doubles as the array index: 0 for ActualLimits, 1 for NoLimits.
            dr.trades[static_cast<std::size_t>(sc)] = replay.trades();
        }
        run.days.push_back(std::move(dr));
    }
    return run;
}

json build_result(const JobRequest& request, const market::Universe& u,
                  const std::vector<ExpiryRun>& runs) {
    const auto& spec = u.spec(request.index);
    const int lots = RiskParams::defaults_for(request.index_name).lots;
    json scenarios = json::array();
    std::vector<std::string> warnings;
    for (const auto& r : runs)
        warnings.insert(warnings.end(), r.warnings.begin(), r.warnings.end());
    // For each scenario every trade feeds three tallies at once, so day, expiry and overall
    // drawdowns each follow trade order at their own level.
    for (Scenario sc : kScenarios) {
        const auto k = static_cast<std::size_t>(sc);
        Tally all;
        int days_replayed = 0;
        json expiry_summaries = json::array();
        json daily = json::array();
        json trades = json::array();
        for (const auto& r : runs) {
            Tally ex;
            for (const auto& d : r.days) {
                // Counts every loaded day, including those without trades, so avg_daily_pnl
                // spreads P&L over all days replayed: 900 over 3 days gives 300.
                ++days_replayed;
                Tally day;
                for (const auto& t : d.trades[k]) {
                    all.add(t.pnl_rs);
                    ex.add(t.pnl_rs);
                    day.add(t.pnl_rs);
                    trades.push_back(trade_json(t, sc, r.expiry, d.day, lots, spec.lot_size));
                }
                daily.push_back({{"expiry", to_iso(r.expiry)},
                                 {"date", to_iso(d.day)},
                                 {"weekday", weekday_name(d.day)},
                                 {"trade_count", day.trades},
                                 {"success_rate", day.win_rate()},
                                 {"pnl", money(day.pnl)},
                                 {"max_drawdown", money(day.max_dd)},
                                 {"scenario_id", scenario_id(sc)}});
            }
            expiry_summaries.push_back({{"expiry", to_iso(r.expiry)},
                                        {"trade_count", ex.trades},
                                        {"success_rate", ex.win_rate()},
                                        {"overall_pnl", money(ex.pnl)},
                                        {"max_drawdown", money(ex.max_dd)}});
        }
        json summary{{"scenario_id", scenario_id(sc)},
                     {"label", sc == Scenario::ActualLimits ? "Actual Limits" : "No Limits"},
                     {"trade_count", all.trades},
                     {"success_rate", all.win_rate()},
                     {"overall_pnl", money(all.pnl)},
                     {"avg_pnl", all.trades > 0 ? money(all.pnl / all.trades) : 0.0},
                     {"avg_daily_pnl", days_replayed > 0 ? money(all.pnl / days_replayed) : 0.0},
                     {"max_drawdown", money(all.max_dd)}};
        scenarios.push_back({{"summary", summary},
                             {"expiry_summaries", expiry_summaries},
                             {"daily_summaries", daily},
                             {"trades", trades}});
    }
    return json{{"index_name", request.index_name},
                {"strategy_id", request.strategy_id},
                {"scenarios", scenarios},
                {"warnings", warnings}};
}

}  // namespace kz::md::backtest
