#pragma once
// A backtest job's request, the replay of one expiry under both scenarios, and the result
// record the lab window reads (summaries per scenario, per expiry and per day, and every
// trade). The figures are computed here so the window shows them as they come.

#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "crossover_replay.hpp"
#include "kz/india_time.hpp"
#include "kz/instruments.hpp"
#include "session_source.hpp"

namespace kz::md::backtest {

inline constexpr const char* kStrategyId = "ema_vwap_crossover";
inline constexpr const char* kStrategyLabel = "EMA x VWAP Crossover (ITM+2)";

struct JobRequest {
    std::string strategy_id;
    market::Index index = market::Index::Nifty;
    std::string index_name;         // "NIFTY"
    std::vector<Date> expiries;     // ascending, no repeats
    std::vector<std::string> days;  // "Mon".."Fri" as sent; empty = every weekday
    nlohmann::json to_json() const;
};

// Checks a job request against the expiries that have ticks; the error names the problem.
std::variant<JobRequest, std::string> parse_job_request(
    const nlohmann::json& body, const market::Universe& u,
    const std::function<std::vector<Date>(market::Index)>& available_expiries);

enum class Scenario { ActualLimits = 0, NoLimits = 1 };
inline constexpr std::array<Scenario, 2> kScenarios{Scenario::ActualLimits, Scenario::NoLimits};
const char* scenario_id(Scenario s);

struct DayRun {
    Date day;
    std::array<std::vector<Trade>, 2> trades;  // by scenario
};
struct ExpiryRun {
    Date expiry;
    std::vector<DayRun> days;
    std::vector<std::string> warnings;
};

// Loads one trading day of an expiry (recorded or generated); nullopt when there is none.
using DayLoader = std::function<std::optional<DaySession>(Date expiry, Date day)>;

// Replays the chosen weekdays of an expiry's week under both scenarios.
ExpiryRun run_expiry(const JobRequest& request, const market::Universe& u, Date expiry,
                     const DayLoader& load);

// Days to expiry grouped as traders speak of them: "0DTE" (expiry day), "1DTE", "2DTE",
// "3-4DTE" and "5+DTE", counted in calendar days.
std::string dte_bucket(Date day, Date expiry);

nlohmann::json build_result(const JobRequest& request, const market::Universe& u,
                            const std::vector<ExpiryRun>& runs);

}  // namespace kz::md::backtest
