/*
 * Tests DayRoll against a PaperBroker. At the close, expired options settle at intrinsic value
 * from the last spot price and their resting orders are cancelled, while settlement waits if no
 * spot price is known. Intraday MIS positions are squared off at the close only in Exchange mode,
 * and close_day followed by carry_forward_trades leaves just carry-forward positions at their
 * cost. Tests place orders at kMorning, then move clock.now and pass it to on_clock or close_day;
 * the India-time minute and day helpers are checked too.
 */
#include "broker/day_roll.hpp"

#include <gtest/gtest.h>

#include "tests/broker_fakes.hpp"

namespace kz::broker {
namespace {

using namespace testing;

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kMorning = 1'765'778'400'000;    // 15-12-2025 11:30 in India
constexpr std::int64_t kClose = kMorning + 4 * kHour;   // 15:30 the same day
constexpr std::int64_t kBeforeClose = kClose - 60'000;  // 15:29

// The NIFTY 24000 call and put expire at today's close; SENSEX's call a week later.
class FakeExpiries final : public ExpiryDirectory {
  public:
    // Both NIFTY options share strike 24000 and kNiftySpot as underlying; the flag after the
    // expiry time is true only for the call, which is why at spot 24100 the call settles at 100
    // and the put at 0.
    std::optional<ExpiryTerms> expiry_of(std::int64_t id) const override {
        if (id == kNiftyCall || id == kNiftyPut) {
            return ExpiryTerms{kClose, id == kNiftyCall, 24000.0, kNiftySpot};
        }
        if (id == kSensexCall) return ExpiryTerms{kClose + 7 * 24 * kHour, true, 80000.0, 26065};
        return std::nullopt;
    }
};

OrderRequest order(std::int64_t id, Side side, std::int64_t qty, const char* product = "NRML") {
    OrderRequest r;
    r.instrument_id = id;
    r.side = side;
    r.quantity = qty;
    r.product_type = product;
    return r;
}

struct DayRollFixture : ::testing::Test {
    // The default spot of 24100 sits above the 24000 strike; tests erase or change entries to vary
    // this.
    DayRollFixture() {
        prices.prices = {{kNiftyCall, 150.0},
                         {kNiftyPut, 40.0},
                         {kSensexCall, 300.0},
                         {kNiftySpot, 24100.0},
                         {26065, 80500.0}};
        clock.now = kMorning;
    }
    // Returns the net of the first position matching instrument and product, or 0 when there is
    // none.
    std::int64_t net(std::int64_t id, const std::string& product) const {
        for (const auto& p : broker.positions())
            if (p.instrument_id == id && p.product_type == product) return p.net();
        return 0;
    }
    const Order& last_order() const { return events.orders.back(); }

    FakeInstruments instruments;
    FakePrices prices;
    FakeClock clock;
    EventLog events;
    FakeExpiries expiries;
    // broker is declared last so that the fakes it is built from are constructed before it.
    PaperBroker broker{instruments, prices, clock, events, PaperBrokerConfig{}};
};

TEST_F(DayRollFixture, ExpiredPositionsSettleAtIntrinsicValueAgainstTheLastSpot) {
    ASSERT_TRUE(broker.place(order(kNiftyCall, Side::Buy, 130)).accepted);
    ASSERT_TRUE(broker.place(order(kNiftyPut, Side::Sell, 65)).accepted);
    ASSERT_TRUE(broker.place(order(kSensexCall, Side::Buy, 20)).accepted);
    // A limit of 120 below the 150 price makes this buy rest until the roll cancels it.
    OrderRequest resting = order(kNiftyCall, Side::Buy, 65);
    resting.kind = OrderKind::Limit;
    resting.limit_price = 120.0;
    const auto resting_id = broker.place(resting).app_order_id;
    const DayRoll roll(SessionMode::Always, expiries, prices);

    clock.now = kBeforeClose;
    // One minute before the close nothing is due, so the report is empty and the long of 130
    // stands.
    EXPECT_TRUE(roll.on_clock(broker, clock.now).empty());
    EXPECT_EQ(net(kNiftyCall, "NRML"), 130);

    clock.now = kClose;
    const auto report = roll.on_clock(broker, clock.now);
    // The NIFTY call and put both expire at kClose, giving two settlements, and the one resting
    // order on the expiring call is cancelled.
    EXPECT_EQ(report.settled, 2);
    EXPECT_EQ(report.cancelled, 1);
    EXPECT_EQ(net(kNiftyCall, "NRML"), 0);
    EXPECT_EQ(net(kNiftyPut, "NRML"), 0);
    EXPECT_EQ(net(kSensexCall, "NRML"), 20);  // expires next week
    // Spot 24100: the call is worth 100, the put nothing.
    std::map<std::int64_t, double> settled;
    for (const auto& t : events.trades)
        if (t.time_ms == kClose) settled[t.instrument_id] = t.price;
    EXPECT_DOUBLE_EQ(settled.at(kNiftyCall), 100.0);
    EXPECT_DOUBLE_EQ(settled.at(kNiftyPut), 0.0);
    const auto cancelled = broker.find_order(resting_id);
    EXPECT_EQ(cancelled->status, OrderStatus::Cancelled);
    EXPECT_EQ(cancelled->cancel_reject_reason, "Contract expired");
    // Orders created at kClose are the settlement orders and must carry kSettlementTag.
    for (const auto& o : broker.orders()) {
        if (o.created_ms == kClose) {
            EXPECT_EQ(o.order_tag, kSettlementTag);
        }
    }
    // Nothing is settled twice.
    EXPECT_TRUE(roll.on_clock(broker, clock.now + kHour).empty());
}

TEST_F(DayRollFixture, WithoutASpotPriceSettlementWaits) {
    ASSERT_TRUE(broker.place(order(kNiftyCall, Side::Buy, 65)).accepted);
    // With the underlying's price gone, the position is counted as waiting instead of settled and
    // stays at 65.
    prices.prices.erase(kNiftySpot);
    const DayRoll roll(SessionMode::Always, expiries, prices);
    clock.now = kClose;
    auto report = roll.on_clock(broker, clock.now);
    EXPECT_EQ(report.waiting, 1);
    EXPECT_EQ(net(kNiftyCall, "NRML"), 65);
    // Once a spot of 23900 appears, below the 24000 strike, the call settles at 0.
    prices.prices[kNiftySpot] = 23900.0;
    report = roll.on_clock(broker, clock.now + 1000);
    EXPECT_EQ(report.settled, 1);
    EXPECT_DOUBLE_EQ(events.trades.back().price, 0.0);
}

TEST_F(DayRollFixture, IntradayPositionsAreSquaredOffAtTheCloseInExchangeModeOnly) {
    struct Case {
        SessionMode mode;
        std::int64_t at;
        bool squared_off;
    };
    const Case cases[] = {
        {SessionMode::Exchange, kBeforeClose, false},
        {SessionMode::Exchange, kClose, true},
        {SessionMode::Always, kClose, false},
    };
    // Each case uses its own broker and log, so no case sees another's positions or events.
    for (const auto& c : cases) {
        EventLog log;
        PaperBroker b(instruments, prices, clock, log, PaperBrokerConfig{});
        clock.now = kMorning;
        ASSERT_TRUE(b.place(order(kSensexCall, Side::Sell, 40, "MIS")).accepted);
        ASSERT_TRUE(b.place(order(kSensexCall, Side::Buy, 20, "NRML")).accepted);
        OrderRequest resting = order(kSensexCall, Side::Buy, 20, "MIS");
        resting.kind = OrderKind::Limit;
        // A MIS buy limit of 250 against a price of 300 rests, and must be cancelled only when the
        // MIS short is squared off.
        resting.limit_price = 250.0;
        const auto resting_id = b.place(resting).app_order_id;
        // Raising the price to 310 sets the square-off fill price checked below; it is put back to
        // 300 at the end so the next case starts the same.
        prices.prices[kSensexCall] = 310.0;
        clock.now = c.at;
        const DayRoll roll(c.mode, expiries, prices);
        const auto report = roll.on_clock(b, clock.now);
        std::int64_t mis = 0, nrml = 0;
        // Sums net by product: MIS starts at -40 and NRML at 20.
        for (const auto& p : b.positions()) (p.product_type == "MIS" ? mis : nrml) += p.net();
        EXPECT_EQ(mis, c.squared_off ? 0 : -40) << static_cast<int>(c.mode) << " " << c.at;
        EXPECT_EQ(nrml, 20);  // carry-forward stays
        EXPECT_EQ(report.squared_off, c.squared_off ? 1 : 0);
        EXPECT_EQ(b.find_order(resting_id)->is_open(), !c.squared_off);
        if (c.squared_off) {
            EXPECT_DOUBLE_EQ(log.trades.back().price, 310.0);
            EXPECT_EQ(log.orders.back().order_tag, kSquareOffTag);
        }
        prices.prices[kSensexCall] = 300.0;
    }
}

TEST_F(DayRollFixture, TheDaysEndLeavesOnlyCarryForwardPositionsAtTheirCost) {
    // Buys 60 NRML at 300 then sells 20 at 320, leaving 40; the MIS sell of 20 and the expiring
    // NIFTY call are what close_day closes.
    ASSERT_TRUE(broker.place(order(kSensexCall, Side::Buy, 60)).accepted);
    prices.prices[kSensexCall] = 320.0;
    ASSERT_TRUE(broker.place(order(kSensexCall, Side::Sell, 20)).accepted);
    ASSERT_TRUE(broker.place(order(kSensexCall, Side::Sell, 20, "MIS")).accepted);
    ASSERT_TRUE(broker.place(order(kNiftyCall, Side::Buy, 65)).accepted);
    // buy_average counts only buys, so the later sell at 320 leaves the cost at the price paid.
    const double bought_at = [&] {
        for (const auto& p : broker.positions())
            if (p.instrument_id == kSensexCall && p.product_type == "NRML") return p.buy_average();
        return 0.0;
    }();
    // Always mode: nothing is squared off at 15:30, but the day's end closes intraday too.
    const DayRoll roll(SessionMode::Always, expiries, prices);
    clock.now = kMorning + 13 * kHour;  // 00:30 the next day
    const auto report = roll.close_day(broker, clock.now);
    EXPECT_EQ(report.settled, 1);
    EXPECT_EQ(report.squared_off, 1);

    // Only the SENSEX NRML long of 60 - 20 = 40 remains, carried as one buy at its cost with
    // app_order_id 0 since no order produced it.
    const auto carried = carry_forward_trades(broker.positions(), clock.now);
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(carried[0].instrument_id, kSensexCall);
    EXPECT_EQ(carried[0].product_type, "NRML");
    EXPECT_EQ(carried[0].side, Side::Buy);
    EXPECT_EQ(carried[0].quantity, 40);
    EXPECT_DOUBLE_EQ(carried[0].price, bought_at);
    EXPECT_EQ(carried[0].app_order_id, 0);

    // A short: sold 130 at 41.5 and bought 65 at 30 nets -65, carried as a sell of 65 at the sell
    // average of 41.5.
    Position short_put;
    short_put.instrument_id = kNiftyPut;
    short_put.product_type = "NRML";
    short_put.sell_quantity = 130;
    short_put.sell_value = 130 * 41.5;
    short_put.buy_quantity = 65;
    short_put.buy_value = 65 * 30.0;
    const auto short_carry = carry_forward_trades({short_put}, clock.now);
    ASSERT_EQ(short_carry.size(), 1u);
    EXPECT_EQ(short_carry[0].side, Side::Sell);
    EXPECT_EQ(short_carry[0].quantity, 65);
    EXPECT_DOUBLE_EQ(short_carry[0].price, 41.5);
}

TEST(IndiaClock, MinuteAndDayOfAnInstant) {
    // 11:30 is 11 * 60 + 30 = 690 minutes into the India day, and 15:30 equals kCloseMinute.
    EXPECT_EQ(india_minute(kMorning), 11 * 60 + 30);
    EXPECT_EQ(india_minute(kClose), kCloseMinute);
    // 20:00 UTC is 01:30 the next day in India.
    EXPECT_EQ(india_day_number(1'765'828'800'000) - india_day_number(kMorning), 1);
    // Minute 90 is 01:30, so the minute count restarts at India midnight, not at UTC midnight.
    EXPECT_EQ(india_minute(1'765'828'800'000), 90);
}

}  // namespace
}  // namespace kz::broker
