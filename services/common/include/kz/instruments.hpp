#pragma once
// The paper instrument universe shared by both services: the index table, the expiry
// calendar (weekly and monthly, moved off exchange holidays), strike spans, and the instrument-id
// scheme that lets either service turn an id back into its contract without a database.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kz/config.hpp"
#include "kz/exchange_calendar.hpp"
#include "kz/india_time.hpp"

namespace kz::market {

enum class Index { Nifty = 0, Sensex = 1 };
enum class OptionType { CE, PE };

inline constexpr double kTickSize = 0.05;
// Nearest multiple of 0.05, held to two decimals so that 0.1 + 0.2 style noise never leaks
// into a price that an exchange would refuse.
double round_to_tick(double price);
bool is_on_tick(double price);

std::string_view to_string(OptionType t);  // "CE" / "PE"
std::optional<OptionType> parse_option_type(std::string_view s);

struct IndexSpec {
    Index index;
    std::string name;      // "NIFTY"
    std::string key;       // "nifty", as in paths and stream events
    std::string segment;   // "NSEFO"
    std::string exchange;  // "NSE", whose holidays move its expiries
    std::int64_t spot_id;
    double strike_step;
    int lot_size;
    int freeze_limit;  // units per order
    // Weekly expiry weekday; the monthly expiry is the last such weekday of the month. An
    // expiry on a holiday moves to the previous trading day.
    std::chrono::weekday expiry_weekday;
    int strikes_each_side;  // strike span around the at-the-money strike
    int expiries_ahead;     // weekly expiries listed
    int monthlies_ahead;    // monthly expiries listed (those beyond the weeklies add to the list)
};

// Exchange defaults: NIFTY on NSE F&O, SENSEX on BSE F&O.
std::vector<IndexSpec> default_index_specs();

struct OptionContract {
    std::int64_t id;
    Index index;
    std::string segment;
    Date expiry;
    double strike;
    OptionType type;
    int lot_size;
    int freeze_limit;
    std::string trading_symbol;  // "NIFTY 23DEC2025 CE 24000"
};

class Universe {
  public:
    explicit Universe(std::vector<IndexSpec> specs = default_index_specs(),
                      const HolidayCalendar& holidays = HolidayCalendar::builtin());
    // Index table with overrides from config.ini sections [index.nifty] / [index.sensex]:
    // strike_step, lot_size, freeze_limit, strikes_each_side, expiries_ahead, monthlies_ahead;
    // the holiday list from [paper] holidays_file when set (the built-in list otherwise).
    static Universe from_config(const IniConfig& cfg);

    const std::vector<IndexSpec>& specs() const { return specs_; }
    const IndexSpec& spec(Index i) const { return specs_.at(static_cast<std::size_t>(i)); }
    // By name or key, case-insensitive ("NIFTY", "nifty").
    const IndexSpec* find(std::string_view name) const;
    const IndexSpec* find_spot(std::int64_t spot_id) const;

    // The listed expiries on or after `today` (today counts when it is expiry day), in date
    // order: the next `expiries_ahead` weeklies and the next `monthlies_ahead` monthlies.
    std::vector<Date> expiries(Index i, Date today) const;
    // An expiry day of any week (a monthly expiry is also that week's weekly).
    bool is_expiry_day(Index i, Date d) const;
    // The expiry of the week whose expiry weekday is `nominal`, moved off holidays.
    Date weekly_expiry(Index i, Date nominal) const;
    // The monthly expiry of a month: its last expiry weekday, moved off holidays.
    Date monthly_expiry(Index i, std::chrono::year_month month) const;
    bool is_trading_day(Index i, Date d) const;
    // The `n` trading days of the index's exchange before `d`, oldest first: history and the
    // previous session skip holidays as the exchange does.
    std::vector<Date> previous_trading_days(Index i, Date d, int n) const;
    const HolidayCalendar& holidays() const { return *holidays_; }
    double atm_strike(Index i, double spot) const;
    // The strike span around the at-the-money strike, ascending.
    std::vector<double> strikes(Index i, double spot) const;

    // 0 when the contract cannot be encoded (strike off the step, date out of range).
    std::int64_t option_id(Index i, Date expiry, double strike, OptionType t) const;
    // The contract of an option id; nullopt for anything the scheme did not produce.
    std::optional<OptionContract> lookup(std::int64_t id) const;
    OptionContract contract(Index i, Date expiry, double strike, OptionType t) const;

  private:
    std::vector<IndexSpec> specs_;
    // Shared: universes are copied into every component, the list is read-only.
    std::shared_ptr<const HolidayCalendar> holidays_;
};

std::string format_strike(double strike);  // 24000, 24050.5

}  // namespace kz::market
