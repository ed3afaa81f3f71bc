/*
 * Reads the session mode from config. A SessionClock then answers whether an index trades at an
 * instant, when a day's expiries settle and which day's expiries are still listed.
 */
#include "session_clock.hpp"

#include <spdlog/spdlog.h>

namespace kz::md {

std::optional<SessionMode> parse_session_mode(std::string_view text) {
    if (text == "always") return SessionMode::Always;
    if (text == "exchange") return SessionMode::Exchange;
    return std::nullopt;
}

std::string_view to_string(SessionMode mode) {
    return mode == SessionMode::Exchange ? "exchange" : "always";
}

SessionMode session_mode_from_config(const IniConfig& cfg) {
    const auto text = cfg.get_string("paper", "session", "always");
    if (auto mode = parse_session_mode(text)) return *mode;
    // A missing key reads as "always"; only an unrecognised value reaches this warning.
    spdlog::warn("[paper] session = {} is not always or exchange; using always", text);
    return SessionMode::Always;
}

bool SessionClock::is_open(market::Index index, std::int64_t now_ms) const {
    // Always mode skips both the trading-day check and the hours check.
    if (mode_ == SessionMode::Always) return true;
    const Date day = india_date_of_ms(now_ms);
    if (!universe_.is_trading_day(index, day)) return false;
    const int minute = india_minute_of_day(now_ms);
    // The window is half-open: the open minute trades, the close minute does not.
    return minute >= kSessionOpen.count() && minute < kSessionClose.count();
}

Date SessionClock::listing_day(std::int64_t now_ms) {
    const Date day = india_date_of_ms(now_ms);
    // Once now reaches the day's close, the listing day becomes the next date.
    return is_expired(day, now_ms) ? add_days(day, 1) : day;
}

}  // namespace kz::md
