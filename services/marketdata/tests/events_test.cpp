// Stream messages made from a leg's fixed texts (as the broker feed does for every trade) must
// be byte for byte the messages the paper market makes for the same leg.
#include "events.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kz;
using namespace kz::md;

// Each case builds one leg and makes its delta and touchline twice: once from the texts
// precomputed for its spec and contract, and once directly. The two strings must be identical.
TEST(LegTexts, DeltasAndTouchlinesFromFixedTextsAreTheSameMessages) {
    const market::Universe universe;
    const Date expiry = *parse_iso("2025-12-23");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        market::OptionContract contract;
        double price;
        Greeks greeks;
        std::int64_t volume;
        double turnover;
    };
    // Besides an ordinary leg, the cases cover a fractional strike, NaN, negative zero and
    // infinity among the greeks, and zero volume. They also cover a zero strike with an empty
    // symbol, a price with a repeating decimal, a volume of 2^52 and a turnover of 1e18, all
    // places where number formatting could differ between the two paths.
    const Case cases[] = {
        {{41001, market::Index::Nifty, "NSEFO", expiry, 25900, market::OptionType::CE, 65, 1755,
          "NIFTY 23DEC2025 CE 25900"},
         120.15,
         {0.1534, 0.52, 0.00071, -12.3, 15.2, 3.1},
         1300,
         1300 * 118.0},
        {{842001, market::Index::Sensex, "BSEFO", expiry, 85050.5, market::OptionType::PE, 20, 1000,
          "SENSEX 23DEC2025 PE 85050.5"},
         0.05,
         {nan, -0.0, INFINITY, nan, 0, 0},
         0,
         0},
        {{1, market::Index::Nifty, "NSEFO", expiry, 0, market::OptionType::CE, 65, 1755, ""},
         1e7 / 3,
         {},
         std::int64_t{1} << 52,
         1e18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contract.trading_symbol);
        const auto& spec = universe.spec(c.contract.index);
        LegState leg;
        leg.contract = c.contract;
        leg.price = c.price;
        leg.greeks = c.greeks;
        leg.volume = c.volume;
        leg.turnover = c.turnover;
        leg.last_qty = 65;
        leg.last_trade_ms = 1765776600123;
        const auto texts = events::leg_texts(spec, c.contract);
        EXPECT_EQ(events::option_delta(texts, leg), events::option_delta(spec, leg));
        EXPECT_EQ(events::option_touchline(texts, leg, 1765776601456),
                  events::option_touchline(leg, 1765776601456));
    }
}
