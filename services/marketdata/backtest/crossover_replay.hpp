#pragma once
// The EMA-9 x VWAP crossover strategy replayed over one index's option ticks of one trading
// day, with every order filled the way the terminal's dry run fills it: at the LTP of the
// tick that triggered the step, the stop at the first tick at or through its trigger, and a
// force close at 15:15 India time at the leg's last price. No sockets, no clock of its own:
// time is the tick time, so a day replays the same every time.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kz::md::backtest {

enum class Side { CE = 0, PE = 1 };
const char* side_name(Side s);

// The strategy's risk parameters for one index, the terminal's defaults unless changed.
struct RiskParams {
    int lots = 4;
    int max_trades_per_day = 3;
    int max_consecutive_failures = 2;
    double sl_points = 15;
    double entry_tolerance = 6;
    double sl_limit_buffer = 5;
    double tp1_rr = 1;
    double tp2_rr = 8;
    double runaway_rr = 3;
    int tp1_exit_pct = 50;
    int strike_tolerance = 1;

    // "NIFTY" or "SENSEX"; anything else gets NIFTY's values.
    static RiskParams defaults_for(const std::string& index_name);
};

// Whether the day's trade gate applies: the three daily limits, or none of them (one trade
// at a time, entry hours and the cooldown hold in both).
enum class Limits { Actual, None };

struct OptionTick {
    std::int64_t instrument_id = 0;
    double ltp = 0;
    double atp = 0;  // the option's VWAP of the day, as the exchange reports it
    std::int64_t time_ms = 0;
};

struct Levels {
    double sl_trigger = 0;
    double sl_limit = 0;
    double tp1 = 0;
    double tp2 = 0;
};
// Prices on the 0.05 tick, halves upward; the limit comes from the rounded trigger.
double round_to_tick_half_up(double value);
Levels compute_levels(double entry, const RiskParams& p);

struct Trade {
    Side side = Side::CE;
    double strike = 0;
    std::int64_t instrument_id = 0;
    std::int64_t crossover_ms = 0;
    std::int64_t entry_ms = 0;
    std::int64_t exit_ms = 0;
    double entry_price = 0;
    double exit_price = 0;
    double marked_vwap = 0;
    Levels levels;
    std::string
        exit_reason;  // sl, sl_after_tp1, tp2, ema_exit, ema_exit_after_tp1, eod, eod_after_tp1
    int qty = 0;
    int tp1_qty = 0;
    std::optional<double> tp1_exit_price;
    std::optional<std::int64_t> tp1_exit_ms;
    double pnl_rs = 0;
    double max_pnl_rs = 0;  // best open P&L while the trade was open
    double min_pnl_rs = 0;  // worst open P&L while the trade was open
};

// The strike table of the day: the option ids of each strike, for the ITM+2 choice and
// re-choice when the spot drifts.
struct StrikeRow {
    double strike = 0;
    std::int64_t ce_id = 0;
    std::int64_t pe_id = 0;
};

struct ReplayConfig {
    RiskParams params;
    Limits limits = Limits::Actual;
    int lot_size = 65;
    double strike_step = 50;
};

// One trading day of one index. Feed the ticks in time order with on_tick (and the spot
// with on_spot, when the day's strikes may be re-chosen), then finish().
class CrossoverReplay {
  public:
    // Starts the index with the ITM+2 legs of `atm`: CE = ATM - 2 steps, PE = ATM + 2 steps.
    // `day_ms` is any instant of the India trading day (the force close is 15:15 that day).
    CrossoverReplay(ReplayConfig config, std::vector<StrikeRow> strikes, double atm,
                    std::int64_t day_ms);

    // False when the ITM+2 strikes of the starting ATM are not in the table.
    bool started() const { return watched_[0].id != 0 && watched_[1].id != 0; }

    void on_tick(const OptionTick& tick);
    // A spot price: moves the ATM (strike nearest the spot); the legs are re-chosen on the
    // next call tick when they drifted, as the terminal does.
    void on_spot(std::int64_t time_ms, double spot);
    // Runs the timers due by 15:30 India time: a trade still open is force-closed at 15:15.
    void finish();

    const std::vector<Trade>& trades() const { return trades_; }
    std::int64_t ticks_seen() const { return ticks_seen_; }

  private:
    struct Candle {
        std::int64_t minute = 0;
        double close = 0;
        double vwap = 0;  // 0 when none seen
    };
    struct Closed {
        double ema = 0;
        double vwap = 0;  // 0 when none
        double close = 0;
    };
    struct TickResult {
        std::optional<double> ema;  // live EMA
        double vwap = 0;            // 0 when none
        double ltp = 0;
        std::optional<Closed> closed;
    };
    // One-minute candles and EMA-9 of one instrument, from its ticks.
    struct Tracker {
        int closed_count = 0;
        double first_sum = 0;
        std::optional<double> closed_ema;
        std::optional<Candle> current;
        std::optional<Closed> last_closed;
        double vwap = 0;
        double ltp = 0;
        std::optional<TickResult> on_tick(double price, double atp, std::int64_t time_ms);
    };
    enum class Phase { WaitingCrossover, WaitingReset, WaitingPullback };
    struct SideState {
        Phase phase = Phase::WaitingCrossover;
        bool ready = false;
        std::optional<std::int64_t> live_cross_ms;
        std::optional<std::int64_t> crossover_ms;
        double marked_vwap = 0;
        std::optional<std::int64_t> cooldown_until;
    };
    struct Watched {
        std::int64_t id = 0;
        double strike = 0;
    };
    struct OpenTrade {
        Side side = Side::CE;
        bool after_tp1 = false;
        Trade trade;
        int held = 0;
    };

    void run_timers_until(std::int64_t t);
    void handle_leg(Side side, const TickResult& r);
    void closed_candle(Side side, const Closed& c);
    void waiting_pullback(Side side, const TickResult& r);
    bool gate_open() const;
    void enter(Side side, double price);
    void mark_open_pnl(double ltp);
    void complete(const std::string& reason, double exit_price);
    void check_drift();
    Tracker& tracker(std::int64_t id) { return trackers_[id]; }
    const StrikeRow* row(double strike) const;

    ReplayConfig cfg_;
    std::vector<StrikeRow> strikes_;
    double atm_ = 0;
    std::int64_t now_ = 0;
    std::int64_t force_close_ms_ = 0;
    std::int64_t session_end_ms_ = 0;
    std::optional<std::int64_t> eod_due_;

    std::array<Watched, 2> watched_{};
    std::array<SideState, 2> sides_{};
    std::unordered_map<std::int64_t, Tracker> trackers_;
    std::optional<OpenTrade> open_;
    bool done_ = false;
    int trade_count_ = 0;
    int failures_ = 0;
    bool full_target_ = false;
    std::vector<Trade> trades_;
    std::int64_t ticks_seen_ = 0;
};

}  // namespace kz::md::backtest
