#pragma once
// Everything the market data service keeps on disk (SQLite, WAL): the instrument master,
// the saved subscription, one-minute candles, ticks (today's as rows, earlier days' packed per
// instrument and day), OI history and the start-of-day OI baseline. One connection, one lock: HTTP
// handlers and the tick writer take turns.

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "candles.hpp"
#include "kz/instruments.hpp"
#include "kz/sqlite.hpp"

namespace kz::md {

struct StoredTick {
    std::int64_t instrument_id = 0;
    TickRow tick;
};

struct OiPoint {
    std::int64_t instrument_id = 0;
    std::int64_t time = 0;
    std::int64_t oi = 0;
};

struct BaselineEntry {
    std::int64_t instrument_id = 0;
    std::string expiry;  // ISO
    std::int64_t oi = 0;
    double ltp = 0;
    std::int64_t timestamp = 0;
};

// Packed days of one instrument overlapping [from_ms, to_ms): their ticks in that range are
// appended in time order. A blob that does not unpack is logged and skipped. Also read through
// the backtest's own read-only connection.
void read_packed_ticks(db::Database& db, std::int64_t id, std::int64_t from_ms, std::int64_t to_ms,
                       std::vector<TickRow>& out);

class HistoryStore {
  public:
    explicit HistoryStore(const std::string& path);

    // Instrument master.
    void save_master(const std::vector<market::OptionContract>& contracts, Date generated_on);
    std::int64_t master_count();
    std::optional<Date> master_date();
    std::vector<std::string> master_underlyings();
    std::vector<Date> master_expiries(const std::string& underlying);
    std::optional<std::pair<double, double>> master_strike_range(const std::string& underlying,
                                                                 Date expiry);
    std::vector<double> master_strikes(const std::string& underlying, Date expiry, double min,
                                       double max);
    bool master_contains(std::int64_t id);
    // The listed contract of an id, or of an (underlying, expiry, strike, type): a broker's
    // ids carry no meaning of their own, so its contracts are known only from the master.
    std::optional<market::OptionContract> master_contract(std::int64_t id);
    std::optional<market::OptionContract> master_contract(const std::string& underlying,
                                                          Date expiry, double strike,
                                                          market::OptionType type);

    // Saved subscription (the request body as it was accepted).
    void save_subscription(const nlohmann::json& subscription);
    std::optional<nlohmann::json> load_subscription();

    // One-minute candles, per instrument and session day.
    bool has_candle_day(std::int64_t id, Date day);
    // Any stored candle or tick of this instrument.
    bool has_history(std::int64_t id);
    void save_candle_day(std::int64_t id, Date day, const std::vector<Candle>& candles);
    std::vector<Candle> candles(std::int64_t id, std::int64_t from_ms, std::int64_t to_ms);
    // Close of the newest stored candle before `before_ms`.
    std::optional<double> last_close_before(std::int64_t id, std::int64_t before_ms);

    // Ticks.
    void append_ticks(const std::vector<StoredTick>& ticks);
    std::vector<TickRow> ticks(std::int64_t id, std::int64_t from_ms, std::int64_t to_ms,
                               std::size_t limit);
    // Newest tick per instrument at or after `from_ms`.
    std::map<std::int64_t, TickRow> last_ticks_since(std::int64_t from_ms);
    std::vector<std::int64_t> tick_instruments_before(std::int64_t before_ms);
    // Ticks older than `before_ms`, rows and packed days alike (a packed day goes whole once
    // its last tick is older).
    void delete_ticks_before(std::int64_t before_ms);
    // Moves the rows of ticks older than `before_ms` into one packed blob per instrument and
    // India day (see tick_pack.hpp), rows of a day already packed merged into its blob. Every
    // reader above reads both forms. Returns the number of ticks moved.
    std::size_t pack_ticks_before(std::int64_t before_ms);

    // Open interest.
    void append_oi(const std::vector<OiPoint>& points);
    std::map<std::int64_t, std::vector<OiPoint>> oi_history(const std::vector<std::int64_t>& ids,
                                                            std::int64_t from_ms);
    std::map<std::int64_t, std::int64_t> last_oi_since(std::int64_t from_ms);
    void save_baseline_if_absent(Date day, const std::vector<BaselineEntry>& entries);
    std::vector<BaselineEntry> baseline(Date day);

    std::string integrity_check();

  private:
    std::mutex mutex_;
    db::Database db_;
};

}  // namespace kz::md
