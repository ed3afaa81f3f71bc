#include "service/book_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "service/trading_desk.hpp"
#include "tests/broker_fakes.hpp"

namespace kz::interactive {
namespace {

using namespace broker;
using namespace broker::testing;

class TempFile {
  public:
    TempFile()
        : path_(std::filesystem::temp_directory_path() /
                ("kz-book-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++) +
                 ".sqlite")) {}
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
        BookStore store(file.path());
        auto desk = open_desk(store);
        desk->place_all({market(kNiftyCall, Side::Buy, 130), market(kNiftyCall, Side::Sell, 65)});
        OrderRequest resting = market(kNiftyCall, Side::Buy, 65);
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
    desk->on_price(kNiftyCall);
    EXPECT_EQ(desk->orderbook_answer()["data"]["result"][2]["OrderStatus"], "Filled");
    EXPECT_EQ(desk->place_all({market(kNiftyCall, Side::Buy, 65)}).front().app_order_id,
              resting_id + 1);
}

TEST_F(DeskFixture, ANewTradingDayStartsWithAnEmptyBook) {
    BookStore store(file.path());
    auto desk = open_desk(store);
    desk->place_all({market(kNiftyCall, Side::Buy, 65)});
    clock.now += 24 * 3'600'000;
    EXPECT_TRUE(desk->orderbook_answer()["data"]["result"].empty());
    EXPECT_TRUE(desk->positions_answer()["data"]["result"]["positionList"].empty());
    // And a restart that day does not bring yesterday back.
    BookStore again(file.path());
    auto reopened = open_desk(again);
    EXPECT_TRUE(reopened->orderbook_answer()["data"]["result"].empty());
}

TEST_F(DeskFixture, EveryChangeIsAnnouncedAsAStreamEventInOrder) {
    BookStore store(":memory:");
    auto desk = open_desk(store);
    desk->place_all({market(kNiftyCall, Side::Buy, 65)});
    std::vector<std::string> events;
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
    desk->cancel(424242);  // refused: nothing changes
    EXPECT_EQ(desk->change_count(), unchanged);
}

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
    EXPECT_FALSE(decode_order("{}"));
    EXPECT_FALSE(decode_order("not json"));
}

}  // namespace
}  // namespace kz::interactive
