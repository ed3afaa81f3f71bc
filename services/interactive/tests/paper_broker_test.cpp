/*
 * Checks the paper broker's order handling against in-memory fakes for instruments, prices, a
 * clock and an event log, with no network or process. Each test builds a broker through make,
 * places orders built by the market, limit and stop_limit helpers, and moves prices with tick,
 * which writes the fake price and then calls on_price so resting and stop orders are looked at
 * again. Results are read back through the place and modify results, find_order, positions,
 * balance and the status lines the EventLog records. The fakes live in the fixture and are shared
 * by every broker a test makes.
 */
#include "broker/paper_broker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/broker_fakes.hpp"

namespace kz::broker {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Sets only id, side and quantity; the rest keeps OrderRequest's defaults, which these tests treat
// as a market NRML order.
OrderRequest market(std::int64_t id, Side side, std::int64_t qty) {
    OrderRequest r;
    r.instrument_id = id;
    r.side = side;
    r.quantity = qty;
    return r;
}

OrderRequest limit(std::int64_t id, Side side, std::int64_t qty, double price) {
    auto r = market(id, side, qty);
    r.kind = OrderKind::Limit;
    r.limit_price = price;
    return r;
}

// A stop-limit triggers at trigger and then behaves as a limit at price.
OrderRequest stop_limit(std::int64_t id, Side side, std::int64_t qty, double trigger,
                        double price) {
    auto r = limit(id, side, qty, price);
    r.kind = OrderKind::StopLimit;
    r.stop_price = trigger;
    return r;
}

class PaperBrokerTest : public ::testing::Test {
  protected:
    // The NIFTY put is left unpriced here, for the no-price rejection and the margin test.
    PaperBrokerTest() {
        prices.prices = {{kNiftyCall, 100.0}, {kSensexCall, 30.0}, {kNiftySpot, 24000.0}};
    }
    // Each call builds a new broker over the same fakes, so the rejection loop can start every
    // case from an empty book.
    PaperBroker make(PaperBrokerConfig config = {}) {
        return PaperBroker(instruments, prices, clock, events, config);
    }
    // The fake must be updated before on_price, since the broker reads the new price from the fake
    // when notified.
    void tick(PaperBroker& broker, std::int64_t id, double price) {
        prices.prices[id] = price;
        broker.on_price(id);
    }

    FakeInstruments instruments;
    FakePrices prices;
    FakeClock clock;
    EventLog events;
};

// One rejection case: a label for the trace, the request, and a substring the reason must contain.
struct RejectCase {
    const char* name;
    OrderRequest request;
    const char* reason;
};

TEST_F(PaperBrokerTest, RejectsWhatTheExchangeOrBrokerWouldRefuse) {
    // An otherwise valid order moved to a segment the call is not traded on.
    auto segment = market(kNiftyCall, Side::Buy, 65);
    segment.exchange_segment = "BSEFO";
    // The expected texts carry worked numbers: a last price of 100 gives a band of 60.00 - 140.00
    // and a last price of 30 gives 10.00 - 50.00. The freeze limit is 1755 and the NIFTY lot 65.
    // Selling 1755 needs 1755 x 24000 x 12 % = 5054400.00, far above the capital of 1,000,000.
    const RejectCase cases[] = {
        {"unknown instrument", market(999, Side::Buy, 65), "Instrument 999 not found"},
        {"index is not tradable", market(kNiftySpot, Side::Buy, 65), "cannot be traded"},
        {"wrong segment", segment, "not traded on BSEFO"},
        {"above freeze limit", market(kNiftyCall, Side::Buy, 1820),
         "exceeds the freeze limit of 1755"},
        {"not a lot multiple", market(kNiftyCall, Side::Buy, 100),
         "not a multiple of the lot size 65"},
        {"price off tick", limit(kNiftyCall, Side::Buy, 65, 100.03),
         "not a multiple of the tick size"},
        {"trigger off tick", stop_limit(kNiftyCall, Side::Buy, 65, 110.01, 111),
         "Trigger price 110.01"},
        {"no price yet", market(kNiftyPut, Side::Buy, 65),
         "No price available for NIFTY 23DEC2025 PE 24000"},
        {"above band over 50", limit(kNiftyCall, Side::Buy, 65, 140.05),
         "outside the price band 60.00 - 140.00"},
        {"below band over 50", limit(kNiftyCall, Side::Sell, 65, 59.95),
         "outside the price band 60.00 - 140.00"},
        {"above band up to 50", limit(kSensexCall, Side::Buy, 20, 50.05),
         "outside the price band 10.00 - 50.00"},
        {"zero limit price", limit(kNiftyCall, Side::Buy, 65, 0), "Limit price must be above zero"},
        {"buy trigger not above ltp", stop_limit(kNiftyCall, Side::Buy, 65, 100, 101),
         "must be above the last traded price"},
        {"sell trigger not below ltp", stop_limit(kNiftyCall, Side::Sell, 65, 100, 99),
         "must be below the last traded price"},
        {"buy limit under trigger", stop_limit(kNiftyCall, Side::Buy, 65, 110, 109),
         "must not be below the trigger price"},
        {"short beyond capital", market(kNiftyCall, Side::Sell, 1755),
         "Insufficient margin: required 5054400.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Events are reset and a new broker is made per case, so statuses and books from one case
        // cannot leak into the next.
        events = {};
        auto broker = make({.capital = 1'000'000.0});
        const auto result = broker.place(c.request);
        EXPECT_FALSE(result.accepted);
        EXPECT_THAT(result.reason, HasSubstr(c.reason));
        // A rejected order still gets an id, a record, and PendingNew then Rejected events, with
        // the reason stored on the record.
        EXPECT_THAT(events.statuses_of(result.app_order_id), ElementsAre("PendingNew", "Rejected"));
        ASSERT_TRUE(broker.find_order(result.app_order_id));
        EXPECT_EQ(broker.find_order(result.app_order_id)->cancel_reject_reason, result.reason);
        // Nothing of a rejected order is booked beyond its rejected record.
        EXPECT_TRUE(broker.positions().empty());
        EXPECT_TRUE(broker.trades().empty());
        EXPECT_DOUBLE_EQ(broker.balance().margin_utilized, 0.0);
    }
}

TEST_F(PaperBrokerTest, AcceptsPricesOnTheEdgeOfTheBand) {
    // Exactly on each band edge and exactly the freeze quantity; all must be accepted on one
    // broker with the default capital.
    const OrderRequest cases[] = {
        limit(kNiftyCall, Side::Buy, 65, 140.0), limit(kNiftyCall, Side::Buy, 65, 60.0),
        limit(kSensexCall, Side::Buy, 20, 50.0), limit(kSensexCall, Side::Buy, 20, 10.0),
        market(kNiftyCall, Side::Buy, 1755)};
    auto broker = make();
    for (const auto& request : cases) {
        const auto result = broker.place(request);
        EXPECT_TRUE(result.accepted) << result.reason;
    }
}

TEST_F(PaperBrokerTest, MarketOrderFillsAtTheLastPriceAcrossTheSpread) {
    auto broker = make();
    // With a last price of 100 and a tick of 0.05, the buy of 130 fills at 100.05 and the sell of
    // 65 at 99.95, leaving net 65 with both sides' quantities kept.
    const auto buy = broker.place(market(kNiftyCall, Side::Buy, 130));
    const auto sell = broker.place(market(kNiftyCall, Side::Sell, 65));
    ASSERT_TRUE(buy.accepted && sell.accepted);
    EXPECT_THAT(events.statuses_of(buy.app_order_id), ElementsAre("PendingNew", "New", "Filled"));
    EXPECT_DOUBLE_EQ(broker.find_order(buy.app_order_id)->average_price, 100.05);
    EXPECT_DOUBLE_EQ(broker.find_order(sell.app_order_id)->average_price, 99.95);
    const auto positions = broker.positions();
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].net(), 65);
    EXPECT_EQ(positions[0].buy_quantity, 130);
    EXPECT_EQ(positions[0].sell_quantity, 65);
}

TEST_F(PaperBrokerTest, OrderLargerThanOneBookLevelFillsInParts) {
    // 1755 takes the 1300 of the first level at 100.05 and the remaining 455 one tick worse at
    // 100.10; for each part the events go trade, order status, position.
    auto broker = make({.depth_lots_per_level = 20});  // 1300 NIFTY units per level
    const auto result = broker.place(market(kNiftyCall, Side::Buy, 1755));
    ASSERT_TRUE(result.accepted);
    EXPECT_THAT(events.lines,
                ElementsAre("order 1000001 PendingNew", "order 1000001 New", "trade 1000001 1300",
                            "order 1000001 PartiallyFilled", "position 1001 1300",
                            "trade 1000001 455", "order 1000001 Filled", "position 1001 1755"));
    EXPECT_NEAR(broker.find_order(result.app_order_id)->average_price,
                (1300 * 100.05 + 455 * 100.10) / 1755.0, 1e-9);
}

TEST_F(PaperBrokerTest, LimitOrderRestsUntilThePriceReachesIt) {
    auto broker = make();
    // 95 is below the last price 100, so the buy rests; 96 does not reach it and 94 does.
    const auto result = broker.place(limit(kNiftyCall, Side::Buy, 65, 95.0));
    EXPECT_THAT(events.statuses_of(result.app_order_id), ElementsAre("PendingNew", "New"));
    tick(broker, kNiftyCall, 96.0);
    EXPECT_EQ(broker.find_order(result.app_order_id)->status, OrderStatus::New);
    tick(broker, kNiftyCall, 94.0);
    const auto order = *broker.find_order(result.app_order_id);
    EXPECT_EQ(order.status, OrderStatus::Filled);
    EXPECT_DOUBLE_EQ(order.average_price, 95.0);  // a resting order trades at its own price
}

TEST_F(PaperBrokerTest, MarketableLimitFillsAtOnceAtTheBetterPrice) {
    auto broker = make();
    // A buy limit of 105 against a last price of 100 fills at once at 100.05, the price a market
    // buy would get, not at 105.
    const auto result = broker.place(limit(kNiftyCall, Side::Buy, 65, 105.0));
    EXPECT_THAT(events.statuses_of(result.app_order_id),
                ElementsAre("PendingNew", "New", "Filled"));
    EXPECT_DOUBLE_EQ(broker.find_order(result.app_order_id)->average_price, 100.05);
}

TEST_F(PaperBrokerTest, StopLossLimitTriggersWhenCrossedThenActsAsLimit) {
    auto broker = make();
    // The buy stop at 110 is above and the sell stop at 90 is below the last price 100, as
    // placement requires.
    const auto buy = broker.place(stop_limit(kNiftyCall, Side::Buy, 65, 110.0, 112.0));
    const auto sell = broker.place(stop_limit(kNiftyCall, Side::Sell, 65, 90.0, 89.5));
    ASSERT_TRUE(buy.accepted && sell.accepted);
    // 109.95 is one tick short of the trigger; 110.5 crosses it and the buy fills at 110.55 under
    // its 112 limit.
    tick(broker, kNiftyCall, 109.95);
    EXPECT_EQ(broker.find_order(buy.app_order_id)->status, OrderStatus::New);
    tick(broker, kNiftyCall, 110.5);
    EXPECT_EQ(broker.find_order(buy.app_order_id)->status, OrderStatus::Filled);
    EXPECT_DOUBLE_EQ(broker.find_order(buy.app_order_id)->average_price, 110.55);

    // A gap through the trigger leaves the order resting at its limit.
    tick(broker, kNiftyCall, 80.0);
    // At 80 the sell stop is triggered, but a sell limit of 89.5 cannot trade at 80, so it rests
    // until 90 brings the price back above the limit and it fills at its own 89.5.
    auto stopped = *broker.find_order(sell.app_order_id);
    EXPECT_TRUE(stopped.triggered);
    EXPECT_EQ(stopped.status, OrderStatus::New);
    tick(broker, kNiftyCall, 90.0);
    stopped = *broker.find_order(sell.app_order_id);
    EXPECT_EQ(stopped.status, OrderStatus::Filled);
    EXPECT_DOUBLE_EQ(stopped.average_price, 89.5);
}

TEST_F(PaperBrokerTest, CancelAndModifyWorkOnRestingOrdersOnly) {
    auto broker = make();
    // The filled market order is 1000001, the first id the broker issues, as the refusal text
    // shows.
    const auto filled = broker.place(market(kNiftyCall, Side::Buy, 65));
    const auto resting = broker.place(limit(kNiftyCall, Side::Buy, 65, 95.0));
    const auto other = broker.place(limit(kNiftyCall, Side::Buy, 65, 94.0));

    auto refused = broker.cancel(filled.app_order_id);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.reason, "Order 1000001 is Filled and can no longer be cancelled");
    EXPECT_THAT(broker.cancel(42).reason, HasSubstr("Order 42 not found"));

    // Changing the quantity and price of a resting order moves it to Replaced and keeps the same
    // id.
    ModifyRequest change{.app_order_id = resting.app_order_id,
                         .quantity = 130,
                         .kind = OrderKind::Limit,
                         .limit_price = 96.0};
    ASSERT_TRUE(broker.modify(change).ok);
    EXPECT_EQ(broker.find_order(resting.app_order_id)->status, OrderStatus::Replaced);
    EXPECT_EQ(broker.find_order(resting.app_order_id)->quantity, 130);

    // An off-tick modify is refused and leaves the previous price of 96 in place.
    change.limit_price = 96.03;
    EXPECT_THAT(broker.modify(change).reason, HasSubstr("tick size"));
    EXPECT_DOUBLE_EQ(broker.find_order(resting.app_order_id)->limit_price, 96.0);

    // Raising the price through the market fills it on the spot.
    change.limit_price = 101.0;
    // 101 is above the ask of 100.05, so the modify makes the order marketable and it fills; the
    // events show two Replaced entries, one for each accepted modify.
    ASSERT_TRUE(broker.modify(change).ok);
    EXPECT_THAT(events.statuses_of(resting.app_order_id),
                ElementsAre("PendingNew", "New", "Replaced", "Replaced", "Filled"));

    change.app_order_id = filled.app_order_id;
    EXPECT_THAT(broker.modify(change).reason, HasSubstr("is Filled and can no longer be modified"));

    // A cancelled order cannot be cancelled again.
    ASSERT_TRUE(broker.cancel(other.app_order_id).ok);
    EXPECT_THAT(events.statuses_of(other.app_order_id),
                ElementsAre("PendingNew", "New", "Cancelled"));
    EXPECT_FALSE(broker.cancel(other.app_order_id).ok);
}

TEST_F(PaperBrokerTest, ImmediateOrCancelDropsWhatDoesNotFillAtOnce) {
    auto broker = make();
    // An IOC limit at 95 is below the market, so nothing fills and the order is cancelled right
    // after New.
    auto request = limit(kNiftyCall, Side::Buy, 65, 95.0);
    request.time_in_force = "IOC";
    const auto result = broker.place(request);
    EXPECT_THAT(events.statuses_of(result.app_order_id),
                ElementsAre("PendingNew", "New", "Cancelled"));
}

// Worked from day averages: 130 bought at 100 and 65 sold at 120 realise 65 x (120 - 100) = 1300,
// and the open 65 long marked at 110 is 65 x 10 = 650. A short of 65 at 50 marked at 40 gains 65 x
// 10 = 650; with no price the unrealised figure is the whole 3250 sold, as if marked at zero.
TEST(PositionArithmetic, RealisedAndUnrealisedFollowDayAverages) {
    Position p;
    p.buy_quantity = 130;
    p.buy_value = 130 * 100.0;
    p.sell_quantity = 65;
    p.sell_value = 65 * 120.0;
    EXPECT_DOUBLE_EQ(p.realized(), 1300.0);
    EXPECT_DOUBLE_EQ(p.unrealized(110.0), 650.0);

    Position short_one;
    short_one.sell_quantity = 65;
    short_one.sell_value = 65 * 50.0;
    EXPECT_DOUBLE_EQ(short_one.unrealized(40.0), 650.0);
    EXPECT_DOUBLE_EQ(short_one.unrealized(std::nullopt), 3250.0);
}

TEST_F(PaperBrokerTest, PositionsNetByInstrumentAndProduct) {
    auto broker = make();
    // The same call as MIS is a separate position from the NRML buys, so three positions come back
    // rather than two.
    auto mis = market(kNiftyCall, Side::Sell, 65);
    mis.product_type = "MIS";
    broker.place(market(kNiftyCall, Side::Buy, 130));
    broker.place(mis);
    broker.place(market(kSensexCall, Side::Buy, 20));
    const auto positions = broker.positions();
    ASSERT_EQ(positions.size(), 3u);
    std::map<std::pair<std::int64_t, std::string>, std::int64_t> nets;
    for (const auto& p : positions) nets[{p.instrument_id, p.product_type}] = p.net();
    EXPECT_EQ((nets[{kNiftyCall, "NRML"}]), 130);
    EXPECT_EQ((nets[{kNiftyCall, "MIS"}]), -65);
    EXPECT_EQ((nets[{kSensexCall, "NRML"}]), 20);
}

TEST_F(PaperBrokerTest, MarginIsPremiumForLongsAndAFractionOfNotionalForShorts) {
    auto broker = make({.capital = 1'000'000.0});
    broker.place(market(kNiftyCall, Side::Buy, 65));  // 65 x 100.05 premium
    broker.place(market(kNiftyPut, Side::Sell, 65));  // no price: rejected, books nothing
    // Written straight into the fake without on_price, which is enough for the next order because
    // place reads the price when it is called.
    prices.prices[kNiftyPut] = 80.0;
    // The short's margin uses the 24000 spot, not the put's premium: 130 x 24000 x 0.12 = 374400.
    broker.place(market(kNiftyPut, Side::Sell, 130));  // 130 x 24000 x 12 %
    const auto b = broker.balance();
    EXPECT_NEAR(b.margin_utilized, 65 * 100.05 + 130 * 24000 * 0.12, 1e-6);
    // Blocked margin lowers net margin, not cash; cash stays at the starting capital.
    EXPECT_NEAR(b.cash_available, 1'000'000.0, 1e-6);
    // Both positions are a tick against us (bought at the ask, sold at the bid).
    EXPECT_NEAR(b.net_margin_available, 1'000'000.0 - b.margin_utilized - 65 * 0.05 - 130 * 0.05,
                1e-6);
    EXPECT_EQ(b.account_id, "PAPER01");

    // Buying back part of the short needs no margin and frees some.
    tick(broker, kNiftyPut, 70.0);
    // At 70 the buy of 65 fills at 70.05, realising 65 x (79.95 - 70.05) = 643.50 on the short
    // sold at 79.95, and halves the short's margin; the other 65 short is marked at 70 against
    // 79.95.
    ASSERT_TRUE(broker.place(market(kNiftyPut, Side::Buy, 65)).accepted);
    const auto after = broker.balance();
    EXPECT_NEAR(after.margin_utilized, 65 * 100.05 + 65 * 24000 * 0.12, 1e-6);
    EXPECT_NEAR(after.realized_mtm, 65 * (79.95 - 70.05), 1e-6);
    EXPECT_NEAR(after.unrealized_mtm, 65 * (100.0 - 100.05) + 65 * (79.95 - 70.0), 1e-6);
}

TEST_F(PaperBrokerTest, ExitOfAShortNeedsNoFreshMarginEvenWhenCapitalIsSpent) {
    auto broker = make({.capital = 400'000.0});
    // A second short of 65 would need another 65 x 24000 x 0.12 = 187200, a total of 561600
    // against 400000 of capital, so it is refused; buying the 130 back closes the short and is
    // accepted.
    ASSERT_TRUE(broker.place(market(kNiftyCall, Side::Sell, 130)).accepted);  // 374 400 blocked
    EXPECT_FALSE(broker.place(market(kNiftyCall, Side::Sell, 65)).accepted);
    EXPECT_TRUE(broker.place(market(kNiftyCall, Side::Buy, 130)).accepted);
    EXPECT_EQ(broker.positions()[0].net(), 0);
}

TEST_F(PaperBrokerTest, RestingOrdersHoldMarginUntilTheyEnd) {
    auto broker = make({.capital = 10'000.0});
    // 6175 = 65 x 95, held while the order rests; a second identical order would bring the hold to
    // 12350, over the 10000 capital.
    const auto first = broker.place(limit(kNiftyCall, Side::Buy, 65, 95.0));  // 6175 held
    ASSERT_TRUE(first.accepted);
    EXPECT_NEAR(broker.balance().margin_utilized, 6175.0, 1e-6);
    EXPECT_THAT(broker.place(limit(kNiftyCall, Side::Buy, 65, 95.0)).reason,
                HasSubstr("Insufficient margin"));
    // Cancelling releases the hold to zero, so the same order then fits.
    broker.cancel(first.app_order_id);
    EXPECT_DOUBLE_EQ(broker.balance().margin_utilized, 0.0);
    EXPECT_TRUE(broker.place(limit(kNiftyCall, Side::Buy, 65, 95.0)).accepted);
}

TEST_F(PaperBrokerTest, RestoredBookRebuildsPositionsAndContinuesNumbering) {
    auto broker = make();
    broker.place(market(kNiftyCall, Side::Buy, 130));
    // A sell limit of 130, above the last price 100, so it is still resting when the book is
    // copied out.
    const auto resting = broker.place(limit(kNiftyCall, Side::Sell, 65, 130.0));
    auto orders = broker.orders();
    auto trades = broker.trades();

    EventLog other;
    // A separate event log, so the second broker starts with nothing but what restore gives it.
    PaperBroker again(instruments, prices, clock, other, {});
    again.restore(orders, trades);
    ASSERT_EQ(again.positions().size(), 1u);
    EXPECT_EQ(again.positions()[0].net(), 130);
    EXPECT_EQ(again.positions()[0].trading_symbol, "NIFTY 23DEC2025 CE 24000");
    // Ids carry on after the highest restored one instead of starting over.
    EXPECT_EQ(again.place(market(kNiftyCall, Side::Buy, 65)).app_order_id,
              resting.app_order_id + 1);
    // The resting order still works after the restart.
    prices.prices[kNiftyCall] = 131.0;
    again.on_price(kNiftyCall);
    EXPECT_EQ(again.find_order(resting.app_order_id)->status, OrderStatus::Filled);
}

}  // namespace
}  // namespace kz::broker

namespace kz::broker {
namespace {

using namespace testing;

TEST_F(PaperBrokerTest, UnrealisedLossesReduceMarginButGainsDoNotAddToIt) {
    auto broker = make({.capital = 20'000.0});
    ASSERT_TRUE(broker.place(market(kNiftyCall, Side::Buy, 130)).accepted);  // 13 006.50
    const double spent = 130 * 100.05;
    // The premium falls to 60: 130 x 40.05 lost, which leaves less than one more lot.
    tick(broker, kNiftyCall, 60.0);
    const auto losing = broker.balance();
    // 20000 - 13006.50 - 130 x 40.05 = 1787 is left, under the 65 x 60.05 = 3903.25 that one more
    // lot costs.
    EXPECT_NEAR(losing.net_margin_available, 20'000.0 - spent - 130 * 40.05, 1e-6);
    const auto refused = broker.place(market(kNiftyCall, Side::Buy, 65));  // 65 x 60.05
    EXPECT_FALSE(refused.accepted);
    EXPECT_THAT(refused.reason, HasSubstr("Insufficient margin"));
    // A gain is not margin until it is booked.
    tick(broker, kNiftyCall, 150.0);
    // At 150 the gain is ignored, leaving 20000 - 13006.50 = 6993.50, still under 65 x 150.10 =
    // 9756.50.
    EXPECT_NEAR(broker.balance().net_margin_available, 20'000.0 - spent, 1e-6);
    EXPECT_FALSE(broker.place(market(kNiftyCall, Side::Buy, 65)).accepted);  // 65 x 150.10
}

TEST_F(PaperBrokerTest, StalePricesRefuseMarketOrdersAndFillNothing) {
    auto broker = make();
    // Marks the call's price stale in the fake; the stored price of 100 stays.
    prices.stale.insert(kNiftyCall);
    const auto refused = broker.place(market(kNiftyCall, Side::Buy, 65));
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(refused.reason, "no live price for NIFTY 23DEC2025 CE 24000");

    // A marketable limit rests instead of filling against the old price...
    const auto resting = broker.place(limit(kNiftyCall, Side::Buy, 65, 101.0));
    ASSERT_TRUE(resting.accepted);
    EXPECT_EQ(broker.find_order(resting.app_order_id)->status, OrderStatus::New);
    EXPECT_TRUE(broker.positions().empty());
    // ...and fills once a live price reaches it.
    prices.stale.clear();
    tick(broker, kNiftyCall, 100.0);
    EXPECT_EQ(broker.find_order(resting.app_order_id)->status, OrderStatus::Filled);
    // Once staleness is cleared, market orders are accepted again.
    EXPECT_TRUE(broker.place(market(kNiftyCall, Side::Buy, 65)).accepted);
}

TEST_F(PaperBrokerTest, AnExitClosesAtMostTheOpenPositionAndNeverOpensOne) {
    auto broker = make();
    // Exits are placed as reduce-only market orders.
    auto exit = [](std::int64_t id, Side side, std::int64_t qty) {
        auto r = market(id, side, qty);
        r.reduce_only = true;
        return r;
    };
    const auto nothing = broker.place(exit(kNiftyCall, Side::Sell, 650));
    EXPECT_FALSE(nothing.accepted);
    EXPECT_EQ(nothing.reason, "no open position in NIFTY 23DEC2025 CE 24000 (NRML) to exit");
    // Unlike other rejections, an exit with nothing to close leaves no order record at all.
    EXPECT_TRUE(broker.orders().empty());  // refused before anything was booked
    EXPECT_TRUE(broker.positions().empty());

    ASSERT_TRUE(broker.place(market(kNiftyCall, Side::Buy, 130)).accepted);
    // A reduce-only buy on a long would add to it, so it is refused.
    EXPECT_FALSE(broker.place(exit(kNiftyCall, Side::Buy, 65)).accepted);  // adds, not closes
    const auto closed = broker.place(exit(kNiftyCall, Side::Sell, 650));
    ASSERT_TRUE(closed.accepted);
    // The 650 is cut to the 130 open, so the exit closes the position and goes no further.
    EXPECT_EQ(broker.find_order(closed.app_order_id)->quantity, 130);
    EXPECT_EQ(broker.net_position(kNiftyCall, "NRML"), 0);
    EXPECT_FALSE(broker.place(exit(kNiftyCall, Side::Sell, 130)).accepted);

    // An exit resting as a limit already covers its part of the position.
    ASSERT_TRUE(broker.place(market(kNiftyCall, Side::Buy, 130)).accepted);
    auto resting = exit(kNiftyCall, Side::Sell, 65);
    resting.kind = OrderKind::Limit;
    resting.limit_price = 110.0;
    ASSERT_TRUE(broker.place(resting).accepted);
    // The resting sell of 65 already counts against the 130 long, leaving 65 closable; the MIS
    // product has no position, so 0.
    EXPECT_EQ(broker.closable_quantity(kNiftyCall, "NRML", Side::Sell), 65);
    EXPECT_EQ(broker.closable_quantity(kNiftyCall, "MIS", Side::Sell), 0);
}

TEST_F(PaperBrokerTest, RejectionTextsPrintPricesAtTheTicksPrecision) {
    auto broker = make();
    // Prices a hair off 65.66 and 90.12 are printed to two places, the precision of a 0.05 tick,
    // and both still fail the tick check.
    const auto off_tick = broker.place(limit(kNiftyCall, Side::Buy, 65, 65.66000000000001));
    EXPECT_EQ(off_tick.reason, "Limit price 65.66 is not a multiple of the tick size 0.05");
    const auto trigger =
        broker.place(stop_limit(kNiftyCall, Side::Sell, 65, 90.12000000000001, 90.0));
    EXPECT_EQ(trigger.reason, "Trigger price 90.12 is not a multiple of the tick size 0.05");
}

}  // namespace
}  // namespace kz::broker
