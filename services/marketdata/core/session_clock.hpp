#pragma once
// When the paper market trades and when its day ends. "always" keeps the market open at any
// hour so practice works in the evening; "exchange" follows the exchanges' continuous
// session on their trading days. Either way an expiry day's contracts settle at its close
// and the trading date moves at India midnight.

#include <cstdint>
#include <optional>
#include <string_view>

#include "kz/config.hpp"
#include "kz/instruments.hpp"

namespace kz::md {

enum class SessionMode { Always, Exchange };

std::optional<SessionMode> parse_session_mode(std::string_view text);
std::string_view to_string(SessionMode mode);
// [paper] session; an unknown value falls back to "always" with a warning.
SessionMode session_mode_from_config(const IniConfig& cfg);

class SessionClock {
  public:
    SessionClock(SessionMode mode, const market::Universe& universe)
        : mode_(mode), universe_(universe) {}

    SessionMode mode() const { return mode_; }
    // Whether an index publishes ticks at this instant.
    bool is_open(market::Index index, std::int64_t now_ms) const;
    // The close of `day`'s session, epoch milliseconds: the moment that day's expiries settle.
    static std::int64_t close_ms(Date day) { return india_ms(day, kSessionClose); }
    // True once a contract of this expiry has stopped trading for good.
    static bool is_expired(Date expiry, std::int64_t now_ms) { return now_ms >= close_ms(expiry); }
    // The first day whose expiries are still listed at this instant: after the close the
    // day's own contracts are gone.
    static Date listing_day(std::int64_t now_ms);

  private:
    SessionMode mode_;
    const market::Universe& universe_;
};

}  // namespace kz::md
