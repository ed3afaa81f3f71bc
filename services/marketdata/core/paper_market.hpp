#pragma once
// The simulated NIFTY/SENSEX options market: index spots follow a seeded geometric Brownian
// motion, options are priced with Black–Scholes on a smile, simulated trades give each
// instrument its volume and day VWAP, and open interest drifts with the spot. Same seed,
// same steps, same market.

#include <array>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "kz/config.hpp"
#include "kz/instruments.hpp"
#include "pricing.hpp"

namespace kz::md {

using market::Index;
using market::OptionContract;
using market::OptionType;

struct MarketSettings {
    std::uint64_t seed = 20251215;
    std::array<double, 2> start_level{25900.0, 85000.0};
    std::array<double, 2> spot_vol{0.13, 0.12};  // annualised, of the intraday path
    std::array<SmileParams, 2> smile{SmileParams{0.12, 0.8, 4.0}, SmileParams{0.13, 0.8, 4.0}};
    double risk_free_rate = 0.065;
    int tick_interval_ms = 500;
    // Load-test mode: a fast tick and a price delta for every leg on every tick.
    bool firehose = false;
    int firehose_interval_ms = 20;
    double trade_probability = 0.25;
    int oi_interval_ticks = 10;
    int full_update_interval_ms = 5000;
    int ping_interval_ms = 10000;
    int history_days = 5;
    int oi_history_step_minutes = 5;
    // An option tick is stored at most this often (the spot on every tick).
    int tick_store_interval_ms = 2000;
    // Days of recorded ticks kept for the backtest after their candles are built.
    int tick_retention_days = 30;

    static MarketSettings from_config(const IniConfig& cfg);
    int effective_interval_ms() const { return firehose ? firehose_interval_ms : tick_interval_ms; }
};

struct LegState {
    OptionContract contract;
    double price = 0;
    Greeks greeks;
    std::int64_t oi = 0;
    std::int64_t oi_baseline = 0;  // start of the day
    std::int64_t volume = 0;       // total traded quantity today
    double turnover = 0;
    std::int64_t last_qty = 0;
    std::int64_t last_trade_ms = 0;
    std::int64_t unstored_qty = 0;  // traded since the last stored tick
    std::int64_t last_stored_ms = 0;

    double vwap() const { return volume > 0 ? turnover / static_cast<double>(volume) : 0.0; }
};

struct SpotState {
    double price = 0;
    std::int64_t volume = 0;
    double turnover = 0;
    std::int64_t last_qty = 0;
    double vwap() const { return volume > 0 ? turnover / static_cast<double>(volume) : 0.0; }
};

struct StepResult {
    std::vector<std::size_t> repriced;    // legs whose price event goes out
    std::vector<std::size_t> traded;      // legs with a trade on this step
    std::vector<std::size_t> oi_changed;  // legs whose open interest moved
    std::array<bool, 2> spots_changed{};  // per index; set by feeds that report it
};

// Years from `now_ms` to 15:30 India time on the expiry day (0 once past).
double years_to_expiry(Date expiry, std::int64_t now_ms);

class PaperMarket {
  public:
    PaperMarket(MarketSettings settings, market::Universe universe, Date today);

    const MarketSettings& settings() const { return settings_; }
    const market::Universe& universe() const { return universe_; }

    void set_spot(Index i, double level) { spots_[static_cast<std::size_t>(i)].price = level; }
    const SpotState& spot(Index i) const { return spots_[static_cast<std::size_t>(i)]; }
    SpotState& spot_mut(Index i) { return spots_[static_cast<std::size_t>(i)]; }

    // Replaces the streamed legs; legs that stay keep their state. New legs start priced,
    // with their deterministic start-of-day open interest.
    void set_legs(const std::vector<OptionContract>& contracts, std::int64_t now_ms);
    std::vector<LegState>& legs() { return legs_; }
    const std::vector<LegState>& legs() const { return legs_; }
    LegState* find_leg(std::int64_t id);

    // One tick of the indices marked open (both by default); a closed index and its options
    // stand still.
    StepResult step(std::int64_t now_ms, std::array<bool, 2> open = {true, true});
    // A new trading date: day volumes and VWAPs start again, today's open interest becomes
    // the day's baseline.
    void roll_day(Date today);

    Quote quote(const OptionContract& c, double spot, std::int64_t now_ms) const;
    // Deterministic open interest at the start of the day, larger near the money and for
    // the front expiries; a whole number of lots.
    std::int64_t start_of_day_oi(const OptionContract& c, double reference_spot) const;
    std::uint64_t steps() const { return steps_; }

  private:
    void reprice(LegState& leg, std::int64_t now_ms);
    double nearness(const LegState& leg) const;

    MarketSettings settings_;
    market::Universe universe_;
    Date today_;
    std::mt19937_64 rng_;
    std::normal_distribution<double> normal_{0.0, 1.0};
    std::uniform_real_distribution<double> uniform_{0.0, 1.0};
    std::array<SpotState, 2> spots_{};
    std::array<double, 2> spot_at_last_oi_{};
    std::vector<LegState> legs_;
    std::unordered_map<std::int64_t, std::size_t> by_id_;
    std::uint64_t steps_ = 0;
};

// splitmix64: stable seeds for per-day and per-instrument generators.
std::uint64_t mix_seed(std::uint64_t a, std::uint64_t b);

}  // namespace kz::md
