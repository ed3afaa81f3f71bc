#pragma once
// What happens to the paper book at the end of a trading day, as an exchange and a retail
// broker do it: contracts that expired are settled at intrinsic value against the
// underlying's last price; in exchange hours mode intraday (MIS) positions are squared off
// at the close; carry-forward (NRML) positions open the next day's book.
//
// Pure functions of the book, the prices and the time, so tests walk a day with a fake clock.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "broker/market_view.hpp"
#include "broker/paper_broker.hpp"
#include "broker/types.hpp"

namespace kz::broker {

enum class SessionMode { Always, Exchange };

inline constexpr const char* kIntradayProduct = "MIS";
inline constexpr const char* kSettlementTag = "EXPIRY_SETTLEMENT";
inline constexpr const char* kSquareOffTag = "AUTO_SQUAREOFF";

// An option's expiry as the roll needs it; the service answers from its instrument universe.
struct ExpiryTerms {
    std::int64_t settles_at_ms = 0;  // the close of the expiry day
    bool is_call = true;
    double strike = 0.0;
    std::int64_t underlying_id = 0;
};

class ExpiryDirectory {
  public:
    virtual ~ExpiryDirectory() = default;
    [[nodiscard]] virtual std::optional<ExpiryTerms> expiry_of(
        std::int64_t instrument_id) const = 0;
};

struct RollReport {
    int settled = 0;      // positions closed at intrinsic value
    int squared_off = 0;  // intraday positions closed at the last price
    int cancelled = 0;    // open orders the roll cancelled
    int waiting = 0;      // positions left open for want of a price
    [[nodiscard]] bool empty() const { return settled == 0 && squared_off == 0 && cancelled == 0; }
};

// Minutes since India midnight and the India day number of an instant (India keeps
// UTC+05:30 all year).
int india_minute(std::int64_t epoch_ms);
std::int64_t india_day_number(std::int64_t epoch_ms);
inline constexpr int kCloseMinute = 15 * 60 + 30;

class DayRoll {
  public:
    DayRoll(SessionMode mode, const ExpiryDirectory& expiries, const PriceSource& prices)
        : mode_(mode), expiries_(expiries), prices_(prices) {}

    [[nodiscard]] SessionMode mode() const { return mode_; }

    // What is due at `now_ms`: positions and open orders in contracts whose expiry has
    // closed are settled and cancelled; in exchange mode after the close, intraday
    // positions are squared off and intraday orders cancelled. Safe to call at any rate:
    // a flat book has nothing to do.
    RollReport on_clock(PaperBroker& broker, std::int64_t now_ms) const;

    // At the end of the day, whatever the mode: expired contracts settled and intraday
    // positions squared off, so that only carry-forward positions remain.
    RollReport close_day(PaperBroker& broker, std::int64_t now_ms) const;

  private:
    RollReport settle_expired(PaperBroker& broker, std::int64_t now_ms) const;
    RollReport square_off_intraday(PaperBroker& broker) const;

    SessionMode mode_;
    const ExpiryDirectory& expiries_;
    const PriceSource& prices_;
};

// The opening trades of the next day's book: one per position still open, at the average
// price of its open side, so the carried position keeps its cost and its P&L.
std::vector<Trade> carry_forward_trades(const std::vector<Position>& positions,
                                        std::int64_t opening_ms);

}  // namespace kz::broker
