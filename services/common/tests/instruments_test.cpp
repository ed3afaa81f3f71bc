#include "kz/instruments.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace kz;
using namespace kz::market;
using namespace std::chrono;

namespace {
Date ymd(int y, unsigned m, unsigned d) { return Date{year{y}, month{m}, day{d}}; }
}  // namespace

std::string iso_list(const std::vector<Date>& dates) {
    std::string out;
    for (auto d : dates) out += (out.empty() ? "" : " ") + to_iso(d);
    return out;
}

HolidayCalendar calendar_of(const char* text) {
    HolidayCalendar c;
    std::string error;
    EXPECT_TRUE(HolidayCalendar::parse(text, c, error)) << error;
    return c;
}

TEST(ExpiryCalendar, NiftyOnTuesdaysSensexOnThursdays) {
    Universe u;
    // 2025-12-15 is a Monday. Four weeklies, then the monthlies of January and February
    // (December's monthly is the weekly of the 30th).
    auto nifty = u.expiries(Index::Nifty, ymd(2025, 12, 15));
    EXPECT_EQ(iso_list(nifty), "2025-12-16 2025-12-23 2025-12-30 2026-01-06 2026-01-27 2026-02-24");
    auto sensex = u.expiries(Index::Sensex, ymd(2025, 12, 15));
    EXPECT_EQ(to_iso(sensex[0]), "2025-12-18");
    // On expiry day itself that day is still the front expiry.
    EXPECT_EQ(to_iso(u.expiries(Index::Nifty, ymd(2025, 12, 16))[0]), "2025-12-16");
    EXPECT_EQ(to_iso(u.expiries(Index::Nifty, ymd(2025, 12, 17))[0]), "2025-12-23");
}

TEST(ExpiryCalendar, ListsWeekliesAndMonthliesMovedOffHolidays) {
    Universe u;  // the holiday list shipped with the services
    struct Case {
        Index index;
        Date today;
        const char* expected;
    };
    const Case cases[] = {
        // Republic Day 2027 is a Tuesday: the weekly and January's monthly move to Monday.
        {Index::Nifty, ymd(2027, 1, 20),
         "2027-01-25 2027-02-02 2027-02-09 2027-02-16 2027-02-23 2027-03-30"},
        // Holi (3 Mar 2026) moves a weekly; Mahavir Jayanti (31 Mar) moves March's monthly;
        // February's monthly has passed, so May's is the third.
        {Index::Nifty, ymd(2026, 2, 27),
         "2026-03-02 2026-03-10 2026-03-17 2026-03-24 2026-03-30 2026-04-28 2026-05-26"},
        // Ram Navami (26 Mar 2026) is SENSEX's last Thursday of March, Bakri Id (28 May) of
        // May: both monthlies move to the Wednesday.
        {Index::Sensex, ymd(2026, 3, 20),
         "2026-03-25 2026-04-02 2026-04-09 2026-04-16 2026-04-30 2026-05-27"},
        // The exchanges closed for the Maharashtra civic elections on Thursday 15 Jan 2026:
        // SENSEX's weekly moves to the Wednesday; March's monthly (Ram Navami) too.
        {Index::Sensex, ymd(2026, 1, 12),
         "2026-01-14 2026-01-22 2026-01-29 2026-02-05 2026-02-26 2026-03-25"},
        // The moved expiry is still listed on the day it falls on, and gone the day after.
        {Index::Nifty, ymd(2027, 1, 25),
         "2027-01-25 2027-02-02 2027-02-09 2027-02-16 2027-02-23 2027-03-30"},
        {Index::Nifty, ymd(2027, 1, 26),
         "2027-02-02 2027-02-09 2027-02-16 2027-02-23 2027-03-30 2027-04-27"},
        // No list for 2028: weekdays only, so the nominal days stand.
        {Index::Sensex, ymd(2028, 12, 20),
         "2028-12-21 2028-12-28 2029-01-04 2029-01-11 2029-01-25 2029-02-22"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iso_list(u.expiries(c.index, c.today)), c.expected) << to_iso(c.today);
    }
    // SENSEX 2026-04-02 is no Thursday holiday; its weekly stands while 2026-04-03 (Good
    // Friday) is simply not a trading day.
    EXPECT_FALSE(u.is_trading_day(Index::Sensex, ymd(2026, 4, 3)));
    EXPECT_TRUE(u.is_trading_day(Index::Sensex, ymd(2026, 4, 2)));
    EXPECT_FALSE(u.holidays().covers("NSE", 2028));
    EXPECT_TRUE(u.holidays().covers("BSE", 2027));
}

TEST(ExpiryCalendar, HolidayRunsMoveExpiriesBackAcrossTheWeekend) {
    // Monday and Tuesday closed: the NIFTY weekly moves to the Friday before.
    Universe u(
        default_index_specs(),
        calendar_of("# test list\nNSE,2026-06-15,a\n  NSE , 2026-06-16 \nBSE,2026-01-01,b\n"));
    EXPECT_EQ(to_iso(u.weekly_expiry(Index::Nifty, ymd(2026, 6, 16))), "2026-06-12");
    EXPECT_TRUE(u.is_expiry_day(Index::Nifty, ymd(2026, 6, 12)));
    EXPECT_FALSE(u.is_expiry_day(Index::Nifty, ymd(2026, 6, 16)));
    // Contracts of the moved day decode; ids dated on the nominal (closed) day do not.
    const auto moved = u.option_id(Index::Nifty, ymd(2026, 6, 12), 24000, OptionType::PE);
    ASSERT_TRUE(u.lookup(moved));
    EXPECT_EQ(u.lookup(moved)->trading_symbol, "NIFTY 12JUN2026 PE 24000");
    EXPECT_FALSE(u.lookup(u.option_id(Index::Nifty, ymd(2026, 6, 16), 24000, OptionType::PE)));
    // Only NSE holidays move NIFTY; BSE's list is separate.
    EXPECT_EQ(to_iso(u.weekly_expiry(Index::Sensex, ymd(2026, 6, 18))), "2026-06-18");

    // The sessions before Wednesday 17 June skip the closed Monday and Tuesday (and the
    // weekend); SENSEX, on the other exchange, trades on both.
    auto names = [](const std::vector<Date>& days) {
        std::vector<std::string> out;
        for (Date d : days) out.push_back(to_iso(d));
        return out;
    };
    EXPECT_EQ(names(u.previous_trading_days(Index::Nifty, ymd(2026, 6, 17), 3)),
              (std::vector<std::string>{"2026-06-10", "2026-06-11", "2026-06-12"}));
    EXPECT_EQ(names(u.previous_trading_days(Index::Sensex, ymd(2026, 6, 17), 2)),
              (std::vector<std::string>{"2026-06-15", "2026-06-16"}));
    EXPECT_TRUE(u.previous_trading_days(Index::Nifty, ymd(2026, 6, 17), 0).empty());
}

TEST(HolidayCalendar, RejectsAMalformedListWhole) {
    for (const char* bad : {"NSE\n", "NSE,2026-02-30,x\n", ",2026-01-26\n", "NSE,26-01-2026\n"}) {
        HolidayCalendar c;
        std::string error;
        EXPECT_FALSE(HolidayCalendar::parse(bad, c, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    // The shipped list parses, covers both years for both exchanges and lists weekdays only.
    const auto& builtin = HolidayCalendar::builtin();
    for (const char* exchange : {"NSE", "BSE"}) {
        for (int y : {2026, 2027}) EXPECT_TRUE(builtin.covers(exchange, y)) << exchange << y;
    }
    EXPECT_GT(builtin.size(), 20u);
}

TEST(IndiaTime, DateFormsAndStrictParsing) {
    auto d = ymd(2025, 12, 23);
    EXPECT_EQ(to_colon_dmy(d), "23:12:2025");
    EXPECT_EQ(to_symbol_date(d), "23DEC2025");
    EXPECT_EQ(parse_expiry("23:12:2025"), d);
    EXPECT_EQ(parse_expiry("2025-12-23"), d);
    for (const char* bad :
         {"2025-02-30", "2025-1-05", "25-12-2025", "2025-12-2x", "", "23/12/2025"}) {
        EXPECT_FALSE(parse_expiry(bad).has_value()) << bad;
    }
    // 09:15 India time is 03:45 UTC.
    EXPECT_EQ(india_ms(d, kSessionOpen), 1766461500000);
    EXPECT_EQ(india_date_of_ms(1766461500000), d);
    EXPECT_EQ(india_minute_of_day(1766461500000), 9 * 60 + 15);
    auto prev = previous_weekdays(ymd(2025, 12, 15), 2);  // Monday
    EXPECT_EQ(to_iso(prev[0]), "2025-12-11");
    EXPECT_EQ(to_iso(prev[1]), "2025-12-12");
}

TEST(InstrumentIds, RoundTripAndStayDistinct) {
    Universe u;
    std::set<std::int64_t> seen;
    for (auto idx : {Index::Nifty, Index::Sensex}) {
        for (auto expiry : u.expiries(idx, ymd(2025, 12, 15))) {
            for (double strike : u.strikes(idx, idx == Index::Nifty ? 25900 : 85000)) {
                for (auto t : {OptionType::CE, OptionType::PE}) {
                    auto id = u.option_id(idx, expiry, strike, t);
                    ASSERT_GT(id, 26065);
                    ASSERT_LT(id, 2147483647);
                    ASSERT_TRUE(seen.insert(id).second);
                    auto c = u.lookup(id);
                    ASSERT_TRUE(c.has_value());
                    EXPECT_EQ(c->index, idx);
                    EXPECT_EQ(c->expiry, expiry);
                    EXPECT_DOUBLE_EQ(c->strike, strike);
                    EXPECT_EQ(c->type, t);
                }
            }
        }
    }
    EXPECT_EQ(seen.size(), 2u * 6u * 81u * 2u);
}

TEST(InstrumentIds, ContractDetailsAndRejectedIds) {
    Universe u;
    auto id = u.option_id(Index::Nifty, ymd(2025, 12, 23), 24000, OptionType::CE);
    auto c = u.lookup(id);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->trading_symbol, "NIFTY 23DEC2025 CE 24000");
    EXPECT_EQ(c->segment, "NSEFO");
    EXPECT_EQ(c->lot_size, 65);
    EXPECT_EQ(c->freeze_limit, 1755);
    auto s = u.lookup(u.option_id(Index::Sensex, ymd(2025, 12, 18), 85000, OptionType::PE));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->trading_symbol, "SENSEX 18DEC2025 PE 85000");
    EXPECT_EQ(s->lot_size, 20);
    EXPECT_EQ(s->freeze_limit, 1000);
    // A strike off the step cannot be encoded; ids the scheme never made do not decode.
    EXPECT_EQ(u.option_id(Index::Nifty, ymd(2025, 12, 23), 24025, OptionType::CE), 0);
    EXPECT_FALSE(u.lookup(26000));
    EXPECT_FALSE(u.lookup(0));
    EXPECT_FALSE(u.lookup(-5));
    EXPECT_FALSE(u.lookup(id + 10'000));  // a Wednesday is no NIFTY expiry
    EXPECT_FALSE(u.lookup(900'000'000));
}

TEST(Universe, FindsIndicesAndReadsConfig) {
    auto cfg = IniConfig::parse(
        "[index.nifty]\nlot_size = 75\nstrikes_each_side = 5\nmonthlies_ahead = 0\n"
        "[paper]\nholidays_file = /nonexistent/holidays.csv\n");
    auto u = Universe::from_config(cfg);
    EXPECT_EQ(u.expiries(Index::Nifty, ymd(2025, 12, 15)).size(), 4u);
    // An unreadable holidays_file keeps the built-in list rather than none.
    EXPECT_FALSE(u.is_trading_day(Index::Nifty, ymd(2027, 1, 26)));
    EXPECT_EQ(u.find("nifty")->lot_size, 75);
    EXPECT_EQ(u.find("SENSEX")->spot_id, 26065);
    EXPECT_EQ(u.find("banknifty"), nullptr);
    EXPECT_EQ(u.find_spot(26000)->name, "NIFTY");
    EXPECT_EQ(u.strikes(Index::Nifty, 24012).size(), 11u);
    EXPECT_DOUBLE_EQ(u.atm_strike(Index::Nifty, 24026), 24050);
}

TEST(Ticks, RoundToFiveHundredths) {
    struct Case {
        double in, out;
    };
    for (auto c : {Case{101.02, 101.0}, Case{101.03, 101.05}, Case{0.024, 0.0},
                   Case{0.1 + 0.2, 0.3}, Case{99.98, 100.0}}) {
        EXPECT_DOUBLE_EQ(round_to_tick(c.in), c.out) << c.in;
        EXPECT_TRUE(is_on_tick(round_to_tick(c.in)));
    }
    EXPECT_FALSE(is_on_tick(101.02));
}
