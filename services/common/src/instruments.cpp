/*
 * Describes the tradable option universe: tick rounding, per-index specs with config overrides,
 * expiry calendars shifted by a holiday calendar, strike ladders and a reversible numeric id for
 * each contract. Universe owns the specs and a shared read-only holiday calendar. expiries and
 * strikes generate the dates and prices to list, option_id packs a contract into an integer, and
 * lookup unpacks it, checks the date against is_expiry_day and rebuilds the full contract through
 * contract.
 */
#include "kz/instruments.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

namespace kz::market {
using namespace std::chrono;

namespace {
// Option ids: index code (1, 2, ...) × 10^8 + expiry days since 2020-01-01 × 10^4
// + strike/step × 2 + (0 for CE, 1 for PE). They fit in a signed 32-bit integer, stay far
// above the spot ids (26000, 26065), and decode without a table.
constexpr std::int64_t kIndexScale = 100'000'000;
constexpr std::int64_t kDayScale = 10'000;
// Strike units stay below 5000, so units × 2 + 1 is at most 9999 and fits below kDayScale.
constexpr std::int64_t kMaxStrikeUnits = 5'000;
// With at most 9999 days, the part below kIndexScale is at most 9999 × 10^4 + 9999 = 99,999,999,
// so fields never overlap.
constexpr std::int64_t kMaxDayOffset = 10'000;
const sys_days kEpochDay = sys_days(year{2020} / January / 1);

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}
}  // namespace

double round_to_tick(double price) {
    // The result is rounded to two decimals after scaling back, to drop binary noise left by ticks
    // × kTickSize.
    double ticks = std::round(price / kTickSize);
    return std::round(ticks * kTickSize * 100.0) / 100.0;
}

bool is_on_tick(double price) {
    double ticks = price / kTickSize;
    // The price counts as on tick within a millionth of a tick.
    return std::fabs(ticks - std::round(ticks)) < 1e-6;
}

// Every value other than CE prints as "PE".
std::string_view to_string(OptionType t) { return t == OptionType::CE ? "CE" : "PE"; }

std::optional<OptionType> parse_option_type(std::string_view s) {
    if (iequals(s, "CE")) return OptionType::CE;
    if (iequals(s, "PE")) return OptionType::PE;
    return std::nullopt;
}

std::string format_strike(double strike) {
    // Whole strikes print without a decimal point, for example 23500; others use fmt's shortest
    // form, for example 23512.5.
    if (std::fabs(strike - std::round(strike)) < 1e-9) {
        return fmt::format("{}", static_cast<long long>(std::llround(strike)));
    }
    return fmt::format("{}", strike);
}

std::vector<IndexSpec> default_index_specs() {
    return {
        IndexSpec{.index = Index::Nifty,
                  .name = "NIFTY",
                  .key = "nifty",
                  .segment = "NSEFO",
                  .exchange = "NSE",
                  .spot_id = 26000,
                  .strike_step = 50,
                  .lot_size = 65,
                  .freeze_limit = 1755,
                  .expiry_weekday = Tuesday,
                  .strikes_each_side = 40,
                  .expiries_ahead = 4,
                  .monthlies_ahead = 3},
        IndexSpec{.index = Index::Sensex,
                  .name = "SENSEX",
                  .key = "sensex",
                  .segment = "BSEFO",
                  .exchange = "BSE",
                  .spot_id = 26065,
                  .strike_step = 100,
                  .lot_size = 20,
                  .freeze_limit = 1000,
                  .expiry_weekday = Thursday,
                  .strikes_each_side = 40,
                  .expiries_ahead = 4,
                  .monthlies_ahead = 3},
    };
}

Universe::Universe(std::vector<IndexSpec> specs, const HolidayCalendar& holidays)
    : specs_(std::move(specs)), holidays_(std::make_shared<const HolidayCalendar>(holidays)) {}

namespace {
// A holiday file named in config.ini replaces the built-in list; one that cannot be read
// leaves the built-in list in force rather than a calendar without holidays.
HolidayCalendar holidays_from_config(const IniConfig& cfg) {
    const auto path = cfg.get_string("paper", "holidays_file", "");
    if (path.empty()) return HolidayCalendar::builtin();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        spdlog::warn("holidays_file {} cannot be opened; using the built-in holiday list", path);
        return HolidayCalendar::builtin();
    }
    std::stringstream text;
    text << in.rdbuf();
    HolidayCalendar calendar;
    std::string error;
    if (!HolidayCalendar::parse(text.str(), calendar, error)) {
        spdlog::warn("holidays_file {} not used ({}); using the built-in holiday list", path,
                     error);
        return HolidayCalendar::builtin();
    }
    spdlog::info("holiday list {}: {} days", path, calendar.size());
    return calendar;
}
}  // namespace

Universe Universe::from_config(const IniConfig& cfg) {
    auto specs = default_index_specs();
    for (auto& s : specs) {
        const std::string section = "index." + s.key;
        // Overrides come from sections such as "index.nifty"; a non-positive strike_step is
        // ignored and the default is kept.
        double step = cfg.get_double(section, "strike_step", s.strike_step);
        if (step > 0) s.strike_step = step;
        s.lot_size = static_cast<int>(std::max(1LL, cfg.get_int(section, "lot_size", s.lot_size)));
        s.freeze_limit = static_cast<int>(
            std::max<long long>(s.lot_size, cfg.get_int(section, "freeze_limit", s.freeze_limit)));
        s.strikes_each_side = static_cast<int>(
            std::clamp(cfg.get_int(section, "strikes_each_side", s.strikes_each_side), 1LL, 400LL));
        s.expiries_ahead = static_cast<int>(
            std::clamp(cfg.get_int(section, "expiries_ahead", s.expiries_ahead), 1LL, 12LL));
        s.monthlies_ahead = static_cast<int>(
            std::clamp(cfg.get_int(section, "monthlies_ahead", s.monthlies_ahead), 0LL, 6LL));
    }
    return Universe(std::move(specs), holidays_from_config(cfg));
}

const IndexSpec* Universe::find(std::string_view name) const {
    for (const auto& s : specs_) {
        // Matches either the display name or the key, ignoring case; the first spec that matches
        // wins.
        if (iequals(name, s.name) || iequals(name, s.key)) return &s;
    }
    return nullptr;
}

const IndexSpec* Universe::find_spot(std::int64_t spot_id) const {
    for (const auto& s : specs_) {
        if (s.spot_id == spot_id) return &s;
    }
    return nullptr;
}

bool Universe::is_trading_day(Index i, Date d) const {
    return holidays_->is_trading_day(spec(i).exchange, d);
}

// Returns the trading days before d, oldest first, and may return fewer than n once 366 days have
// been searched.
std::vector<Date> Universe::previous_trading_days(Index i, Date d, int n) const {
    std::vector<Date> out;
    // Bounded so a list that closed every day could not spin: a year back at most.
    for (Date cur = add_days(d, -1);
         static_cast<int>(out.size()) < n &&
         std::chrono::sys_days(d) - std::chrono::sys_days(cur) <= std::chrono::days(366);
         cur = add_days(cur, -1)) {
        if (is_trading_day(i, cur)) out.push_back(cur);
    }
    std::reverse(out.begin(), out.end());
    return out;
}

Date Universe::weekly_expiry(Index i, Date nominal) const {
    // A nominal expiry that falls on a holiday moves to the last trading day on or before it.
    return holidays_->trading_day_on_or_before(spec(i).exchange, nominal);
}

Date Universe::monthly_expiry(Index i, year_month ym) const {
    // Starts from the last calendar day of the month and walks back to the last expiry weekday,
    // then applies the holiday shift.
    Date last{ym / std::chrono::last};
    while (weekday_of(last) != spec(i).expiry_weekday) last = add_days(last, -1);
    return weekly_expiry(i, last);
}

bool Universe::is_expiry_day(Index i, Date d) const {
    // An expiry only ever moves back, never past the previous week's expiry day: its
    // nominal day is the first expiry weekday on or after it.
    Date nominal = d;
    while (weekday_of(nominal) != spec(i).expiry_weekday) nominal = add_days(nominal, 1);
    // Example: with Tuesday expiries and a Tuesday holiday, a Monday d has the following Tuesday
    // as its nominal day, which shifts back to that Monday, so the result is true.
    return weekly_expiry(i, nominal) == d;
}

std::vector<Date> Universe::expiries(Index i, Date today) const {
    const auto& s = spec(i);
    std::vector<Date> out;
    Date nominal = today;
    while (weekday_of(nominal) != s.expiry_weekday) nominal = add_days(nominal, 1);
    // A moved expiry can fall before today while its nominal day is still ahead.
    for (int listed = 0; listed < s.expiries_ahead; nominal = add_days(nominal, 7)) {
        const Date d = weekly_expiry(i, nominal);
        if (d < today) continue;
        out.push_back(d);
        ++listed;
    }
    year_month month = today.year() / today.month();
    // Months are counted from the current one; a month whose expiry has passed is skipped and not
    // counted, while one that is already a weekly still counts but is not added twice.
    for (int listed = 0; listed < s.monthlies_ahead; month += months(1)) {
        const Date d = monthly_expiry(i, month);
        if (d < today) continue;
        if (std::find(out.begin(), out.end(), d) == out.end()) out.push_back(d);
        ++listed;
    }
    // Example: 4 weeklies and 3 monthlies give at most 7 dates, in ascending order.
    std::sort(out.begin(), out.end());
    return out;
}

double Universe::atm_strike(Index i, double spot) const {
    double step = spec(i).strike_step;
    // Halves round away from zero; example with step 50: spot 23524.9 gives 23500, while 23525
    // gives 470.5, which rounds to 471, so 23550.
    return std::round(spot / step) * step;
}

// Gives up to 2 × strikes_each_side + 1 strikes centred on the ATM strike; strikes at or below
// zero are dropped, so a low spot gives fewer.
std::vector<double> Universe::strikes(Index i, double spot) const {
    const auto& s = spec(i);
    double atm = atm_strike(i, spot);
    std::vector<double> out;
    for (int k = -s.strikes_each_side; k <= s.strikes_each_side; ++k) {
        double strike = atm + k * s.strike_step;
        if (strike > 0) out.push_back(strike);
    }
    return out;
}

// Example: NIFTY (code 1), expiry 2025-01-07 (1833 days after the epoch day), strike 23500 / 50 =
// 470 units, CE gives 100,000,000 + 18,330,000 + 940 = 118,330,940.
std::int64_t Universe::option_id(Index i, Date expiry, double strike, OptionType t) const {
    const auto& s = spec(i);
    double units = strike / s.strike_step;
    auto whole = std::llround(units);
    // Returns 0 for a strike off the step grid or whose units fall outside 1 to 4999.
    if (std::fabs(units - static_cast<double>(whole)) > 1e-9 || whole <= 0 ||
        whole >= kMaxStrikeUnits)
        return 0;
    auto day_offset = (sys_days(expiry) - kEpochDay).count();
    // Expiries before 2020-01-01, or 10,000 or more days after it, also return 0.
    if (day_offset < 0 || day_offset >= kMaxDayOffset) return 0;
    return (static_cast<std::int64_t>(i) + 1) * kIndexScale + day_offset * kDayScale + whole * 2 +
           (t == OptionType::PE ? 1 : 0);
}

OptionContract Universe::contract(Index i, Date expiry, double strike, OptionType t) const {
    const auto& s = spec(i);
    return OptionContract{
        .id = option_id(i, expiry, strike, t),
        .index = i,
        .segment = s.segment,
        .expiry = expiry,
        .strike = strike,
        .type = t,
        .lot_size = s.lot_size,
        .freeze_limit = s.freeze_limit,
        .trading_symbol = fmt::format("{} {} {} {}", s.name, to_symbol_date(expiry), to_string(t),
                                      format_strike(strike)),
    };
}

std::optional<OptionContract> Universe::lookup(std::int64_t id) const {
    if (id <= 0) return std::nullopt;
    // Decoding 118,330,940 gives code 1, a remainder of 18,330,940, a day offset of 1833 and a
    // strike part of 940, so 470 units, CE, strike 23500.
    std::int64_t code = id / kIndexScale;
    if (code < 1 || code > static_cast<std::int64_t>(specs_.size())) return std::nullopt;
    std::int64_t rest = id % kIndexScale;
    std::int64_t day_offset = rest / kDayScale;
    std::int64_t strike_part = rest % kDayScale;
    std::int64_t units = strike_part / 2;
    if (units <= 0) return std::nullopt;
    auto index = static_cast<Index>(code - 1);
    Date expiry{kEpochDay + days(day_offset)};
    // A date that is not an expiry day for that index under the current holiday calendar makes the
    // id unknown.
    if (!is_expiry_day(index, expiry)) return std::nullopt;
    auto type = (strike_part % 2) ? OptionType::PE : OptionType::CE;
    return contract(index, expiry, static_cast<double>(units) * spec(index).strike_step, type);
}

}  // namespace kz::market
