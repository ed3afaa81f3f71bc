#pragma once
// Where the backtest gets its trading days: the option ticks the service recorded in earlier
// sessions, and, so that a fresh install has something to test on, past sessions of the paper
// market generated on demand from the same model and seed rules (never stored: the same seed
// gives the same day again, so a second copy would only cost disk).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crossover_replay.hpp"
#include "kz/india_time.hpp"
#include "kz/instruments.hpp"
#include "paper_market.hpp"

namespace kz::md::backtest {

// One event of a replayed day, in time order: a spot price or an option touchline.
struct DayEvent {
    std::int64_t time_ms = 0;
    std::int64_t instrument_id = 0;  // the spot's id for a spot price
    double price = 0;
    double atp = 0;
    bool spot = false;
};

struct DaySession {
    Date day;
    double open_spot = 0;
    std::vector<StrikeRow> strikes;
    std::vector<DayEvent> events;
};

// Recorded option ticks of one instrument in a time range, oldest first.
struct RecordedTick {
    std::int64_t instrument_id = 0;
    std::int64_t time_ms = 0;
    double price = 0;
    double atp = 0;
};
// Reads what the service recorded. Instruments are asked for by id range: the options of one
// expiry share one range of the id scheme, so the store answers from its (id, time) index.
class RecordedTicks {
  public:
    virtual ~RecordedTicks() = default;
    // Ids in [id_lo, id_hi) with ticks in [from_ms, to_ms).
    virtual std::vector<std::int64_t> instruments(std::int64_t id_lo, std::int64_t id_hi,
                                                  std::int64_t from_ms, std::int64_t to_ms) = 0;
    // Whether any id in [id_lo, id_hi) has a tick before `before_ms`.
    virtual bool any_before(std::int64_t id_lo, std::int64_t id_hi, std::int64_t before_ms) = 0;
    virtual std::vector<RecordedTick> ticks(const std::vector<std::int64_t>& ids,
                                            std::int64_t from_ms, std::int64_t to_ms) = 0;
};

// The weekly expiries whose sessions the backtest can generate: the `count` latest expiries
// that closed before `today`, oldest first, each on the day the instruments list has it (an
// expiry that fell on a holiday is on the trading day before).
std::vector<Date> generated_expiries(const market::Universe& u, market::Index i, Date today,
                                     int count);
// The trading days of an expiry's week: the exchange's trading days after the previous
// expiry, up to and including the expiry day itself.
std::vector<Date> expiry_week_days(const market::Universe& u, market::Index i, Date expiry);

// A past session of the paper market: the spot every 5 s and the options within
// `strikes_each_side` steps of the opening ATM every 10 s, with simulated volume and VWAP.
DaySession generate_session(const MarketSettings& settings, const market::Universe& u,
                            market::Index i, Date expiry, Date day, int strikes_each_side = 8);

// The id range of an expiry's options: [first, last + 1).
std::pair<std::int64_t, std::int64_t> expiry_id_range(const market::Universe& u, market::Index i,
                                                      Date expiry);

// Past expiries (before `today`) with recorded option ticks, looked for in the last `weeks`.
std::vector<Date> recorded_expiries(RecordedTicks& store, const market::Universe& u,
                                    market::Index i, Date today, int weeks);

// A recorded session: the stored ticks of the expiry's options on that day. nullopt when
// there are none.
std::optional<DaySession> recorded_session(RecordedTicks& store, const market::Universe& u,
                                           market::Index i, Date expiry, Date day);

}  // namespace kz::md::backtest
