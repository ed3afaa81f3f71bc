/*
 * Converts between epoch milliseconds and calendar dates in India time by shifting instants by the
 * fixed kIndiaOffset duration, and formats and parses dates in ISO, colon-separated day:month:year
 * and symbol forms. Conversions in both directions apply the same offset, so india_ms and
 * india_date_of_ms are inverses at whole days. Parsers check the exact shape and that every field
 * is digits, then reject impossible dates through year_month_day::ok.
 */
#include "kz/india_time.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>

namespace kz {
using namespace std::chrono;

std::int64_t now_ms() {
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Date india_date_of_ms(std::int64_t epoch_ms) {
    auto local = sys_time<milliseconds>(milliseconds(epoch_ms)) + kIndiaOffset;
    // floor rounds toward the earlier day, so instants before 1970 still land on the correct local
    // date.
    return Date{floor<days>(local)};
}

Date india_today() { return india_date_of_ms(now_ms()); }

std::int64_t india_ms(Date d, minutes time_of_day) {
    // Local midnight plus the time of day, minus the offset, gives the UTC instant.
    auto t = sys_days(d) + time_of_day - kIndiaOffset;
    return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

int india_minute_of_day(std::int64_t epoch_ms) {
    auto local = sys_time<milliseconds>(milliseconds(epoch_ms)) + kIndiaOffset;
    // Minutes since local midnight, in the range 0 to 1439.
    return static_cast<int>(duration_cast<minutes>(local - floor<days>(local)).count());
}

weekday weekday_of(Date d) { return weekday{sys_days(d)}; }

bool is_weekday(Date d) {
    auto w = weekday_of(d);
    return w != Saturday && w != Sunday;
}

Date add_days(Date d, int n) { return Date{sys_days(d) + days(n)}; }

// Dates strictly before d, oldest first, ignoring holidays; example: a Monday with n = 2 gives the
// previous Thursday and Friday, and n <= 0 gives an empty list.
std::vector<Date> previous_weekdays(Date d, int n) {
    std::vector<Date> out;
    Date cur = d;
    while (static_cast<int>(out.size()) < n) {
        cur = add_days(cur, -1);
        if (is_weekday(cur)) out.insert(out.begin(), cur);
    }
    return out;
}

std::string to_iso(Date d) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                       static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

std::string to_colon_dmy(Date d) {
    return fmt::format("{:02}:{:02}:{:04}", static_cast<unsigned>(d.day()),
                       static_cast<unsigned>(d.month()), static_cast<int>(d.year()));
}

// Example: 5 March 2025 gives "05MAR2025".
std::string to_symbol_date(Date d) {
    static constexpr std::array<const char*, 12> kMonths = {
        "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    return fmt::format("{:02}{}{:04}", static_cast<unsigned>(d.day()),
                       kMonths[static_cast<unsigned>(d.month()) - 1], static_cast<int>(d.year()));
}

namespace {
// Accepts only ASCII digits, so a sign or a space makes the field invalid.
std::optional<int> digits(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}
std::optional<Date> make_date(std::optional<int> y, std::optional<int> m, std::optional<int> d) {
    if (!y || !m || !d) return std::nullopt;
    Date out{year{*y}, month{static_cast<unsigned>(*m)}, day{static_cast<unsigned>(*d)}};
    // ok() rejects dates such as 2025-02-30, month 13 or day 0.
    if (!out.ok()) return std::nullopt;
    return out;
}
}  // namespace

std::optional<Date> parse_iso(std::string_view t) {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
    return make_date(digits(t.substr(0, 4)), digits(t.substr(5, 2)), digits(t.substr(8, 2)));
}

std::optional<Date> parse_colon_dmy(std::string_view t) {
    if (t.size() != 10 || t[2] != ':' || t[5] != ':') return std::nullopt;
    return make_date(digits(t.substr(6, 4)), digits(t.substr(3, 2)), digits(t.substr(0, 2)));
}

// ISO is tried first; anything that fails both shapes yields nullopt.
std::optional<Date> parse_expiry(std::string_view t) {
    if (auto d = parse_iso(t)) return d;
    return parse_colon_dmy(t);
}

}  // namespace kz
