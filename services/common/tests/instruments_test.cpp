#include "kz/instruments.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace kz;
using namespace kz::market;
using namespace std::chrono;

namespace {
Date ymd(int y, unsigned m, unsigned d) { return Date{year{y}, month{m}, day{d}}; }
}  // namespace

TEST(ExpiryCalendar, NiftyOnTuesdaysSensexOnThursdays) {
    Universe u;
    // 2025-12-15 is a Monday.
    auto nifty = u.expiries(Index::Nifty, ymd(2025, 12, 15));
    ASSERT_EQ(nifty.size(), 4u);
    EXPECT_EQ(to_iso(nifty[0]), "2025-12-16");
    EXPECT_EQ(to_iso(nifty[3]), "2026-01-06");
    auto sensex = u.expiries(Index::Sensex, ymd(2025, 12, 15));
    EXPECT_EQ(to_iso(sensex[0]), "2025-12-18");
    // On expiry day itself that day is still the front expiry.
    EXPECT_EQ(to_iso(u.expiries(Index::Nifty, ymd(2025, 12, 16))[0]), "2025-12-16");
    EXPECT_EQ(to_iso(u.expiries(Index::Nifty, ymd(2025, 12, 17))[0]), "2025-12-23");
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
    EXPECT_EQ(seen.size(), 2u * 4u * 81u * 2u);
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
    auto cfg = IniConfig::parse("[index.nifty]\nlot_size = 75\nstrikes_each_side = 5\n");
    auto u = Universe::from_config(cfg);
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
