#pragma once
// Trading days of the Indian exchanges: weekends plus each exchange's published holidays,
// read from a small CSV list (exchange,date,name). A year the list does not cover counts as
// weekends-only, and that is logged once per exchange and year so a stale list is noticed.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "kz/india_time.hpp"

namespace kz::market {

struct HolidayParse;

class HolidayCalendar {
  public:
    HolidayCalendar() = default;
    HolidayCalendar(const HolidayCalendar& other);
    HolidayCalendar& operator=(const HolidayCalendar& other);

    // The list shipped with the services, compiled in from the repository's data file.
    static const HolidayCalendar& builtin();
    // Lines "exchange,YYYY-MM-DD[,name]"; blank lines and '#' comments are skipped. A line
    // that does not parse is an error: a half-read list would move expiries silently.
    static bool parse(std::string_view text, HolidayCalendar& out, std::string& error);

    // True on a weekend or a listed holiday of `exchange` ("NSE", "BSE").
    bool is_holiday(std::string_view exchange, Date d) const;
    bool is_trading_day(std::string_view exchange, Date d) const {
        return !is_holiday(exchange, d);
    }
    // The last trading day on or before d.
    Date trading_day_on_or_before(std::string_view exchange, Date d) const;
    bool covers(std::string_view exchange, int year) const;
    std::size_t size() const;

  private:
    void note_uncovered(std::string_view exchange, int year) const;

    std::map<std::string, std::set<Date>, std::less<>> holidays_;
    std::map<std::string, std::set<int>, std::less<>> years_;
    mutable std::mutex warned_mutex_;
    mutable std::set<std::pair<std::string, int>> warned_;
};

}  // namespace kz::market
