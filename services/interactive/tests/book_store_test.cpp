/*
 * Tests that a TradingDesk backed by a SQLite BookStore keeps its orders, trades and positions
 * across a restart. It also checks that each new trading day starts with an empty order book while
 * positions carry forward, and that the day roll is left to the broker when a gateway factory is
 * supplied. Further tests check that every change is published as a JSON stream event and that an
 * Order round-trips through encode_order and decode_order. Each desk test gets a fresh database
 * path from TempFile, and reopening means destroying the old desk and store before building new
 * ones on the same path.
 */
#include "service/book_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "service/trading_desk.hpp"
#include "tests/broker_fakes.hpp"

namespace kz::interactive {
namespace {

using namespace broker;
using namespace broker::testing;

// Gives each fixture its own database path, built from the process id and a per-process counter,
// so two fixtures in one process, or two test processes, get different names.
class TempFile {
  public:
    TempFile()
        : path_(std::filesystem::temp_directory_path() /
                ("kz-book-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++) +
                 ".sqlite")) {}
    // Removes the database and the -wal and -shm files SQLite may create beside it;
    // std::filesystem::remove just returns false for a file that was never created.
    ~TempFile() {
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(path_.string() + suffix);
    }
    std::string path() const { return path_.string(); }

  private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

OrderRequest market(std::int64_t id, Side side, std::int64_t qty) {
    OrderRequest r;
    r.instrument_id = id;
    r.side = side;
    r.quantity = qty;
    return r;
}

struct DeskFixture : ::testing::Test {
    DeskFixture() { prices.prices = {{kNiftyCall, 100.0}, {kNiftySpot, 24000.0}}; }
    // Every desk built here appends to the same published vector, so a test reads the events in
    // the order they were emitted.
    std::unique_ptr<TradingDesk> open_desk(BookStore& store) {
        return std::make_unique<TradingDesk>(
            instruments, prices, clock, store,
            [this](std::string text) { published.push_back(std::move(text)); },
            PaperBrokerConfig{});
    }
    FakeInstruments instruments;
    FakePrices prices;
    FakeClock clock;
    std::vector<std::string> published;
    TempFile file;
};

TEST_F(DeskFixture, RestartOnTheSameDayKeepsOrdersTradesAndPositions) {
    std::int64_t resting_id = 0;
    {
        // The inner scope destroys desk and store before the second open, so the reopened store
        // sees what the first one wrote.
        BookStore store(file.path());
        auto desk = open_desk(store);
        // Both market orders fill at 100: a buy of 130 then a sell of 65 leaves a long of 65,
        // which is what Quantity and OpenBuyQuantity check after the restart.
        desk->place_all({market(kNiftyCall, Side::Buy, 130), market(kNiftyCall, Side::Sell, 65)});
        OrderRequest resting = market(kNiftyCall, Side::Buy, 65);
        // A limit of 90 against a price of 100 makes this buy rest, so it is restored as New and
        // sits third in the book.
        resting.kind = OrderKind::Limit;
        resting.limit_price = 90.0;
        resting_id = desk->place_all({resting}).front().app_order_id;
    }
    clock.now += 3'600'000;  // an hour later, same India day
    BookStore store(file.path());
    auto desk = open_desk(store);
    const auto book = desk->orderbook_answer()["data"]["result"];
    ASSERT_EQ(book.size(), 3u);
    EXPECT_EQ(book[2]["AppOrderID"], resting_id);
    EXPECT_EQ(book[2]["OrderStatus"], "New");
    const auto positions = desk->positions_answer()["data"]["result"]["positionList"];
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0]["Quantity"], 65);
    EXPECT_EQ(positions[0]["OpenBuyQuantity"], 130);
    // The restored resting order still fills, and numbering continues.
    prices.prices[kNiftyCall] = 89.0;
    // Dropping the price to 89, at or below the limit of 90, is what lets on_price fill the
    // restored order.
    desk->on_price(kNiftyCall);
    EXPECT_EQ(desk->orderbook_answer()["data"]["result"][2]["OrderStatus"], "Filled");
    // The next id being resting_id + 1 shows the id counter was restored rather than started
    // again.
    EXPECT_EQ(desk->place_all({market(kNiftyCall, Side::Buy, 65)}).front().app_order_id,
              resting_id + 1);
}

// kNiftyCall expires at the first day's close; the SENSEX call a week later.
class FakeExpiries final : public ExpiryDirectory {
  public:
    explicit FakeExpiries(std::int64_t close_ms) : close_ms_(close_ms) {}
    // Only two instruments have expiry terms; the SENSEX call's expiry is seven days of
    // milliseconds after close_ms, so a roll at the first day's close settles only kNiftyCall.
    std::optional<ExpiryTerms> expiry_of(std::int64_t id) const override {
        if (id == kNiftyCall) return ExpiryTerms{close_ms_, true, 24000.0, kNiftySpot};
        if (id == kSensexCall) return ExpiryTerms{close_ms_ + 7 * 86'400'000, true, 80000.0, 26065};
        return std::nullopt;
    }

  private:
    std::int64_t close_ms_;
};

TEST_F(DeskFixture, ANewTradingDayStartsWithNoOrdersButKeepsCarryForwardPositions) {
    prices.prices[kSensexCall] = 300.0;
    prices.prices[26065] = 80500.0;
    const FakeExpiries expiries(clock.now + 4 * 3'600'000);  // 15:30
    // Always mode, with the roll handed to the desk, makes the desk itself settle expiries and
    // close intraday positions at the day's end.
    const DayRoll roll(SessionMode::Always, expiries, prices);
    auto open = [&](BookStore& store) {
        return std::make_unique<TradingDesk>(
            instruments, prices, clock, store, [](std::string) {}, PaperBrokerConfig{}, &roll);
    };
    // Keys each position by instrument id and product type and keeps its quantity and the dumped
    // BuyAveragePrice text, so the cost is compared exactly as the desk writes it.
    auto positions_of = [](TradingDesk& desk) {
        std::map<std::string, std::pair<std::int64_t, std::string>> out;
        const auto answer = desk.positions_answer();
        for (const auto& p : answer["data"]["result"]["positionList"]) {
            out[p["ExchangeInstrumentId"].dump() + " " + p["ProductType"].get<std::string>()] = {
                std::stoll(p["Quantity"].dump()), p["BuyAveragePrice"].dump()};
        }
        return out;
    };
    BookStore store(file.path());
    auto desk = open(store);
    desk->place_all({market(kSensexCall, Side::Buy, 40), market(kNiftyCall, Side::Buy, 65)});
    auto intraday = market(kSensexCall, Side::Sell, 20);
    intraday.product_type = "MIS";
    desk->place_all({intraday});
    const auto before = positions_of(*desk);
    // SENSEX NRML long 40, NIFTY call NRML long 65 and SENSEX MIS short 20 make three positions.
    ASSERT_EQ(before.size(), 3u);

    clock.now += 13 * 3'600'000;  // 00:30 the next day
    // No on_clock call comes before this read; the test expects the answer itself to reflect the
    // new day.
    EXPECT_TRUE(desk->orderbook_answer()["data"]["result"].empty());
    // The expired call was settled, the intraday short bought back; the NRML long stays at
    // its cost.
    const auto after = positions_of(*desk);
    ASSERT_EQ(after.size(), 1u) << desk->positions_answer().dump();
    const auto key = std::to_string(kSensexCall) + " NRML";
    ASSERT_TRUE(after.count(key));
    EXPECT_EQ(after.at(key).first, 40);
    EXPECT_EQ(after.at(key).second, before.at(key).second);

    // A restart the same day brings the carried position back once, not twice.
    desk.reset();
    {
        // The first desk was reset just above, so only one desk uses the file while this store
        // reopens it.
        BookStore again(file.path());
        EXPECT_EQ(positions_of(*open(again)), after);
    }
    // Nor does a service that was down over a whole day lose it.
    clock.now += 2 * 86'400'000;
    // Two further days pass with no desk running, and the reopened desk must still show the same
    // single carried position and an empty book.
    BookStore later(file.path());
    auto reopened = open(later);
    EXPECT_EQ(positions_of(*reopened), after);
    EXPECT_TRUE(reopened->orderbook_answer()["data"]["result"].empty());
}

// A real broker settles expiries, squares off intraday positions and starts its own new
// day: through a gateway the desk rolls the date and nothing else, and keeps the gateway.
TEST_F(DeskFixture, ThroughABrokerGatewayTheDayRollAndCarryForwardAreTheBrokers) {
    prices.prices[kSensexCall] = 300.0;
    prices.prices[26065] = 80500.0;
    const FakeExpiries expiries(clock.now + 4 * 3'600'000);  // 15:30
    const DayRoll roll(SessionMode::Exchange, expiries, prices);
    int made = 0;
    // Counts how many times the desk builds a broker through this factory.
    GatewayFactory gateway = [&](BrokerEvents& events) {
        ++made;
        return std::make_unique<PaperBroker>(instruments, prices, clock, events,
                                             PaperBrokerConfig{});
    };
    BookStore store(file.path());
    TradingDesk desk(
        instruments, prices, clock, store, [](std::string) {}, PaperBrokerConfig{}, &roll, gateway);
    auto intraday = market(kSensexCall, Side::Sell, 20);
    intraday.product_type = "MIS";
    desk.place_all({market(kSensexCall, Side::Buy, 40), intraday});
    const auto before = desk.positions_answer()["data"]["result"]["positionList"];
    ASSERT_EQ(before.size(), 2u);

    // After each on_clock the positions must be unchanged, because through a gateway neither the
    // close nor the new day lets the desk settle or square off anything.
    for (const auto hours : {5, 13}) {  // past the close, then past midnight
        clock.now += hours * 3'600'000;
        desk.on_clock();
        EXPECT_EQ(desk.positions_answer()["data"]["result"]["positionList"], before) << hours;
    }
    // One build means the day roll kept the first gateway instead of making a new one.
    EXPECT_EQ(made, 1);
    // After the roll the store is expected to hold no rows under the desk's current trading_day.
    EXPECT_FALSE(store.has_rows(desk.trading_day()));
}

TEST_F(DeskFixture, EveryChangeIsAnnouncedAsAStreamEventInOrder) {
    // ":memory:" gives SQLite a private in-memory database, so this test needs no file.
    BookStore store(":memory:");
    auto desk = open_desk(store);
    desk->place_all({market(kNiftyCall, Side::Buy, 65)});
    std::vector<std::string> events;
    // Each published text is parsed as JSON; order_update lines also carry the status, so the
    // sequence shows PendingNew, New, the fill and then the position.
    for (const auto& text : published) {
        const auto j = nlohmann::json::parse(text);
        std::string line = j["event"].get<std::string>();
        if (j["event"] == "order_update") line += " " + j["data"]["OrderStatus"].get<std::string>();
        events.push_back(line);
    }
    EXPECT_EQ(events,
              (std::vector<std::string>{"order_update PendingNew", "order_update New",
                                        "trade_update", "order_update Filled", "position_update"}));
    const auto before = desk->change_count();
    desk->place_all({market(kNiftyCall, Side::Buy, 65)});
    EXPECT_GT(desk->change_count(), before);
    const auto unchanged = desk->change_count();
    // 424242 is an id no order has, so the cancel is refused and change_count must stay the same.
    desk->cancel(424242);  // refused: nothing changes
    EXPECT_EQ(desk->change_count(), unchanged);
}

// The round trip is judged by re-encoding the decoded order and comparing texts, and the quoted
// reason checks that embedded quotes survive escaping.
TEST(BookStoreCodec, OrderSurvivesTheRoundTrip) {
    Order o;
    o.app_order_id = 5;
    o.instrument_id = 43512;
    o.trading_symbol = "NIFTY 23DEC2025 CE 24000";
    o.side = Side::Sell;
    o.kind = OrderKind::StopLimit;
    o.quantity = 130;
    o.filled_quantity = 65;
    o.average_price = 99.5;
    o.stop_price = 100;
    o.limit_price = 99;
    o.triggered = true;
    o.status = OrderStatus::PartiallyFilled;
    o.cancel_reject_reason = "x \"quoted\"";
    const auto back = decode_order(encode_order(o));
    ASSERT_TRUE(back);
    EXPECT_EQ(encode_order(*back), encode_order(o));
    // An empty object and text that is not JSON both decode to an empty result rather than a
    // default Order.
    EXPECT_FALSE(decode_order("{}"));
    EXPECT_FALSE(decode_order("not json"));
}

}  // namespace
}  // namespace kz::interactive
