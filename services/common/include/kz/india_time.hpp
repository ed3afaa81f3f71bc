#pragma once
// Calendar dates and times of the Indian exchanges. India has no daylight saving, so India
// time is UTC+05:30 all year and needs no time-zone database.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kz {

using Date = std::chrono::year_month_day;

inline constexpr std::chrono::minutes kIndiaOffset{5 * 60 + 30};
// Continuous trading session of both exchanges, India wall-clock time.
inline constexpr std::chrono::minutes kSessionOpen{9 * 60 + 15};
inline constexpr std::chrono::minutes kSessionClose{15 * 60 + 30};

std::int64_t now_ms();
Date india_date_of_ms(std::int64_t epoch_ms);
Date india_today();
// Epoch milliseconds of an India wall-clock time on a date.
std::int64_t india_ms(Date d, std::chrono::minutes time_of_day);
// Minutes since India midnight of an instant.
int india_minute_of_day(std::int64_t epoch_ms);

bool is_weekday(Date d);
std::chrono::weekday weekday_of(Date d);
Date add_days(Date d, int days);
// The n weekdays before d (not d itself), oldest first.
std::vector<Date> previous_weekdays(Date d, int n);

std::string to_iso(Date d);          // 2025-12-23
std::string to_colon_dmy(Date d);    // 23:12:2025, the instrument master's expiry text
std::string to_symbol_date(Date d);  // 23DEC2025
// Strict parsers: exact digit counts, and the date must exist.
std::optional<Date> parse_iso(std::string_view text);
std::optional<Date> parse_colon_dmy(std::string_view text);
// Either form.
std::optional<Date> parse_expiry(std::string_view text);

}  // namespace kz
