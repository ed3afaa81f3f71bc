/*
 * Exercises the HTTP routes over a real TradingDesk with a paper broker, an in-memory BookStore,
 * and fake instruments, prices, clock and price feed. Each test posts or gets through the router,
 * then checks the JSON answer, the stream messages captured in published, and the book and
 * positions it reads back. The tests cover malformed input refused with a reason, partly rejected
 * batches, exits sized from the broker's own book and split at the freeze limit, the cap on exit
 * orders, client identifiers that survive a restart on the same store, and paged reads of the book
 * by version.
 */
#include "service/api.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "tests/broker_fakes.hpp"

namespace kz::interactive {
namespace {

using namespace broker;
using namespace broker::testing;
using nlohmann::json;
using ::testing::HasSubstr;

// The fixture adds it with a lot of 15 and a freeze quantity of 1755, so a 3000-unit position
// needs two exit orders of 1755 and 1245.
constexpr std::int64_t kLot15 =
    3001;  // a NIFTY contract with a lot of 15, so 3000 units can be held

// renew counts its calls and returns one restarted part, price_feed_reconnect, which
// force_reconnect is expected to return under started.
class FakeFeed final : public FeedControl {
  public:
    std::vector<std::string> renew() override {
        ++renewals;
        return {"price_feed_reconnect"};
    }
    bool connected() const override { return true; }
    int renewals = 0;
};

class ApiTest : public ::testing::Test {
  protected:
    ApiTest() {
        // The fields follow InstrumentInfo's order: lot 15, freeze 1755, strike 23000, an option
        // on kNiftySpot.
        instruments.add({kLot15, "NIFTY", "NSEFO", "NIFTY 23DEC2025 PE 23000", 15, 1755, 23000,
                         true, kNiftySpot});
        // Market orders in these tests fill against these prices.
        prices.prices = {{kNiftyCall, 100.0}, {kLot15, 40.0}, {kNiftySpot, 24000.0}};
        // This runs in the constructor body, after every member is built, so the routes bind to
        // the live desk and feed.
        add_routes(router, desk, feed);
    }

    net::Response post(const std::string& path, const std::string& body) {
        net::Request r;
        r.method = net::Verb::post;
        r.path = path;
        r.body = body;
        return router.dispatch(r);
    }
    // Any status other than 200 fails the test before the body is parsed, so this helper only
    // suits reads that should succeed; the refused-query test dispatches by hand.
    json get(const std::string& target) {
        auto r = *net::parse_target(net::Verb::get, target);
        const auto response = router.dispatch(r);
        EXPECT_EQ(response.status, 200u);
        return json::parse(response.body);
    }
    // Returns the data of every captured message with this event, in the order the messages were
    // published.
    std::vector<json> events(const std::string& name) const {
        std::vector<json> out;
        for (const auto& text : published) {
            auto j = json::parse(text);
            if (j["event"] == name) out.push_back(j["data"]);
        }
        return out;
    }

    FakeInstruments instruments;
    FakePrices prices;
    FakeClock clock;
    BookStore store{":memory:"};
    std::vector<std::string> published;
    // The desk publishes into published, so the tests read the stream without a socket. No gateway
    // factory is passed, so the desk trades through the paper broker.
    TradingDesk desk{instruments,
                     prices,
                     clock,
                     store,
                     [this](std::string text) { published.push_back(std::move(text)); },
                     PaperBrokerConfig{}};
    FakeFeed feed;
    net::Router router;
};

// Builds one valid BUY leg of 65 units of 1001 on NSEFO. The extra text goes before the closing
// brace, so a repeated key such as quantity replaces the first one; the quantity-100 batch test
// relies on the later key winning.
std::string leg(const std::string& extra = "") {
    return R"({"instrument_id":1001,"order_side":"BUY","quantity":65,"exchange_segment":"NSEFO","product_type":"NRML","time_in_force":"DAY")" +
           extra + "}";
}

TEST_F(ApiTest, MalformedRequestsAreRefusedWholeWithAReason) {
    struct Case {
        const char* path;
        std::string body;
        const char* message;
    };
    // The cases cover the body's shape, required fields, wrong JSON types, integers beyond the
    // 64-bit range, deep nesting, numbers beyond double range (refused as invalid JSON), and
    // client identifiers that are empty, longer than 20, spaced or reserved. A bad later leg
    // refuses the whole batch.
    const Case cases[] = {
        {"/place_batch_orders", "not json", "not valid JSON"},
        {"/place_batch_orders", "[1]", "must be a JSON object"},
        {"/place_batch_orders", R"({"orders":{}})", "orders must be a list"},
        {"/place_batch_orders", R"({"orders":[]})", "must not be empty"},
        {"/place_batch_orders", R"({"orders":[{"order_side":"BUY","quantity":65}]})",
         "orders[0].instrument_id is required"},
        {"/place_batch_orders",
         R"({"orders":[)" + leg() + "," +
             R"({"instrument_id":1001,"order_side":"BUY","quantity":-65}]})",
         "orders[1].quantity must be a positive integer"},
        {"/place_batch_orders",
         R"({"orders":[{"instrument_id":1001,"order_side":"BUY","quantity":"65"}]})",
         "quantity must be a positive integer"},
        {"/place_batch_orders",
         R"({"orders":[{"instrument_id":1001,"order_side":"BUY","quantity":65.5}]})",
         "quantity must be a positive integer"},
        {"/place_batch_orders",
         R"({"orders":[{"instrument_id":1001,"order_side":"buy","quantity":65}]})",
         "order_side must be one of BUY, SELL"},
        {"/place_batch_orders", R"({"orders":[)" + leg(R"(,"order_type":"LIMIT")") + "]}",
         "limit_price is required"},
        {"/place_batch_orders",
         R"({"orders":[)" + leg(R"(,"order_type":"LIMIT","limit_price":-1)") + "]}",
         "finite, non-negative"},
        {"/place_batch_orders", R"({"orders":[)" + leg(R"(,"order_type":"STOPMARKET")") + "]}",
         "not an order type accepted here"},
        {"/place_batch_orders", R"({"orders":[)" + leg(R"(,"exchange_segment":"NSECM")") + "]}",
         "exchange_segment must be one of"},
        {"/place_sl_order",
         R"({"instrument_id":1001,"order_side":"BUY","quantity":65,"limit_price":111})",
         "stop_price is required"},
        {"/place_sl_order",
         R"({"instrument_id":1001,"order_side":"BUY","quantity":65,"stop_price":110,"limit_price":111,"index":"SENSEX"})",
         "is not a SENSEX option"},
        {"/exit_all_positions", R"({"positions":7})", "positions must be a list"},
        {"/exit_all_positions", R"({"positions":[{"net_position":-65}]})",
         "positions[0].instrument_id is required"},
        {"/exit_all_positions", R"({"positions":[{"instrument_id":1001,"net_position":1e30}]})",
         "net_position must be an integer"},
        {"/exit_all_positions", R"({"positions":[{"instrument_id":1001,"product_type":7}]})",
         "product_type must be one of"},
        {"/place_batch_orders",
         R"({"orders":[{"instrument_id":1001,"order_side":"BUY","quantity":18446744073709551615}]})",
         "quantity must be a positive integer"},
        {"/place_batch_orders",
         R"({"orders":[{"instrument_id":9223372036854775808,"order_side":"BUY","quantity":65}]})",
         "instrument_id must be a positive integer"},
        {"/place_batch_orders",
         R"({"orders":[{"instrument_id":1001,"quantity":65,"order_side":null}]})",
         "order_side is required"},
        {"/place_batch_orders",
         R"({"orders":[)" + leg(R"(,"order_type":"LIMIT","limit_price":1e300)") + "]}",
         "limit_price must not exceed"},
        {"/place_batch_orders", R"({"orders":[)" + leg(R"(,"exit":"yes")") + "]}",
         "exit must be true or false"},
        {"/place_batch_orders",
         R"({"orders":[{"instrument_id":1001,"order_side":"BUY","quantity":1e999}]})",
         "not valid JSON"},
        {"/place_batch_orders", std::string(100000, '[') + std::string(100000, ']'),
         "must be a JSON object"},
        {"/place_batch_orders", R"({"orders":[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]})",
         "orders[0] must be an object"},
        {"/place_sl_order", R"({"instrument_id":{"id":1001},"order_side":"BUY","quantity":65})",
         "instrument_id must be a positive integer"},
        {"/modify_order", R"({"app_order_id":true,"modified_order_quantity":65})",
         "app_order_id must be a positive integer"},
        {"/exit_all_positions", R"({"positions":[{"instrument_id":1001,"net_position":"-65"}]})",
         "net_position must be an integer"},
        {"/cancel_order", R"({"app_order_id":0})", "app_order_id must be a positive integer"},
        {"/cancel_order", R"({})", "app_order_id is required"},
        {"/modify_order", R"({"app_order_id":1})", "modified_order_quantity is required"},
        {"/modify_order",
         R"({"app_order_id":1,"modified_order_quantity":65,"modified_limit_price":"x"})",
         "modified_limit_price must be a number"},
        {"/place_batch_orders", R"({"orders":[)" + leg(R"(,"order_unique_identifier":17)") + "]}",
         "order_unique_identifier must be text"},
        {"/place_batch_orders", R"({"orders":[)" + leg(R"(,"order_unique_identifier":"")") + "]}",
         "order_unique_identifier must be 1 to 20"},
        {"/place_batch_orders",
         R"({"orders":[)" + leg(R"(,"order_unique_identifier":"abcdefghijklmnopqrstu")") + "]}",
         "order_unique_identifier must be 1 to 20"},
        {"/place_batch_orders",
         R"({"orders":[)" + leg(R"(,"order_unique_identifier":"a b")") + "]}",
         "order_unique_identifier must be 1 to 20"},
        {"/place_batch_orders",
         R"({"orders":[)" + leg(R"(,"order_unique_identifier":"EXIT")") + "]}",
         "order_unique_identifier is reserved"},
        {"/place_sl_order",
         R"({"instrument_id":1001,"order_side":"BUY","quantity":65,"stop_price":110,"limit_price":111,"order_unique_identifier":"kz-7"})",
         "order_unique_identifier is reserved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto response = post(c.path, c.body);
        EXPECT_EQ(response.status, 400u);
        const auto answer = json::parse(response.body);
        EXPECT_EQ(answer["success"], false);
        EXPECT_THAT(answer["message"].get<std::string>(), HasSubstr(c.message));
    }
    // Not even the good first leg of a bad batch was placed.
    EXPECT_TRUE(published.empty());
    EXPECT_TRUE(get("/get_orderbook")["data"]["result"].empty());
}

TEST_F(ApiTest, BatchAnswerCountsPlacedLegsAndNamesTheRejection) {
    // The first and third legs fit the lot of 65 and the middle leg of 100 does not. The answer is
    // still 200, but success is false and the message names the lot size.
    const auto response =
        post("/place_batch_orders", R"({"orders":[)" + leg() + "," + leg(R"(,"quantity":100)") +
                                        "," + leg(R"(,"order_side":"SELL")") + "]}");
    ASSERT_EQ(response.status, 200u);
    const auto answer = json::parse(response.body);
    EXPECT_EQ(answer["success"], false);
    EXPECT_EQ(answer["total_orders"], 3);
    EXPECT_EQ(answer["successful_orders"], 2);
    // The rejected leg still used 1000002, so ids are taken per leg whether it is placed or
    // rejected, and its Rejected update carries the reason.
    EXPECT_EQ(answer["order_ids"], json::array({1000001, 1000003}));
    EXPECT_EQ(answer["order_id"], 1000001);
    EXPECT_THAT(answer["message"].get<std::string>(),
                HasSubstr("not a multiple of the lot size 65"));

    const auto rejected = events("order_update");
    ASSERT_FALSE(rejected.empty());
    bool saw = false;
    for (const auto& o : rejected) {
        if (o["AppOrderID"] == 1000002 && o["OrderStatus"] == "Rejected") {
            saw = true;
            EXPECT_THAT(o["CancelRejectReason"].get<std::string>(), HasSubstr("lot size"));
        }
    }
    EXPECT_TRUE(saw);
}

TEST_F(ApiTest, ExitAllSplitsEachExitByTheFreezeLimit) {
    // Opens a short of 3000 in 3001 (1755 + 1245) and a long of 130 in 1001, then clears the
    // stream so that only the exit's messages are counted.
    const auto sell = post("/place_batch_orders",
                           R"({"orders":[{"instrument_id":3001,"order_side":"SELL","quantity":1755},
                                       {"instrument_id":3001,"order_side":"SELL","quantity":1245},
                                       {"instrument_id":1001,"order_side":"BUY","quantity":130}]})");
    ASSERT_EQ(json::parse(sell.body)["successful_orders"], 3);
    published.clear();

    // 1002 holds nothing and is left out of the totals. The -3000 short is closed by BUY 1755 then
    // BUY 1245 at the freeze limit, and the 130 long by one SELL.
    const auto response = post(
        "/exit_all_positions",
        R"({"positions":[{"instrument_id":3001,"net_position":-3000,"exchange_segment":"NSEFO","product_type":"NRML","time_in_force":"DAY"},
                                              {"instrument_id":1001,"net_position":130,"exchange_segment":"NSEFO"},
                                              {"instrument_id":1002,"net_position":0}]})");
    ASSERT_EQ(response.status, 200u);
    const auto answer = json::parse(response.body);
    EXPECT_EQ(answer["success"], true);
    EXPECT_EQ(answer["successful_exits"], 2);
    EXPECT_EQ(answer["total_positions"], 2);
    EXPECT_EQ(answer["short_count"], 1);
    EXPECT_EQ(answer["long_count"], 1);

    std::vector<std::string> legs;
    for (const auto& o : events("order_update")) {
        // Only PendingNew updates are kept, so each placed exit order is listed once, whatever
        // updates follow it.
        if (o["OrderStatus"] == "PendingNew") {
            legs.push_back(o["OrderSide"].get<std::string>() + " " +
                           std::to_string(o["OrderQuantity"].get<int>()));
        }
    }
    EXPECT_EQ(legs, (std::vector<std::string>{"BUY 1755", "BUY 1245", "SELL 130"}));
    // Kept in a variable: a loop straight over a part of the temporary answer reads freed memory.
    const auto positions = get("/get_positions");
    for (const auto& p : positions["data"]["result"]["positionList"]) EXPECT_EQ(p["Quantity"], 0);
}

TEST_F(ApiTest, AClientsOrderIdentifierComesBackInTheBookAndSurvivesARestart) {
    // The first leg is tagged soak-1, the second leg is untagged and the stop-limit order is
    // tagged sl_2. The book lists them in placement order, with an empty string for the untagged
    // one.
    post("/place_batch_orders",
         R"({"orders":[)" + leg(R"(,"order_unique_identifier":"soak-1")") + "," + leg() + "]}");
    post(
        "/place_sl_order",
        R"({"instrument_id":1001,"order_side":"SELL","quantity":65,"stop_price":90,"limit_price":89,"order_unique_identifier":"sl_2"})");
    auto tags = [](const json& book) {
        std::vector<std::string> out;
        for (const auto& o : book["data"]["result"])
            out.push_back(o["OrderUniqueIdentifier"].get<std::string>());
        return out;
    };
    const std::vector<std::string> expected{"soak-1", "", "sl_2"};
    EXPECT_EQ(tags(get("/get_orderbook")), expected);
    // The first update published belongs to the first leg and already carries its identifier.
    EXPECT_EQ(events("order_update").front()["OrderUniqueIdentifier"], "soak-1");

    // The same book read back by a service started afresh on the same store.
    TradingDesk restarted{instruments,        prices, clock, store, [](std::string) {},
                          PaperBrokerConfig{}};
    // A second desk on the same store rebuilds the book from disk, identifiers included.
    EXPECT_EQ(tags(restarted.orderbook_answer()), expected);
}

TEST_F(ApiTest, CancelAndModifyAnswerWithTheBrokerReason) {
    post("/place_batch_orders", R"({"orders":[)" + leg() + "]}");
    // The market leg has already filled, so the cancel is refused with the broker's reason.
    const auto cancel = json::parse(post("/cancel_order", R"({"app_order_id":1000001})").body);
    EXPECT_EQ(cancel["success"], false);
    EXPECT_THAT(cancel["message"].get<std::string>(),
                HasSubstr("is Filled and can no longer be cancelled"));

    const auto sl = json::parse(
        post(
            "/place_sl_order",
            R"({"instrument_id":1001,"order_side":"SELL","quantity":65,"stop_price":90,"limit_price":89,"index":"NIFTY","product_type":"NRML","time_in_force":"DAY"})")
            .body);
    ASSERT_EQ(sl["success"], true) << sl.dump();
    const auto id = sl["order_id"].get<std::int64_t>();
    // Changes the stop-limit order's quantity, both prices and type. The book then shows it at
    // index 1 as Replaced with the new values, and it can still be cancelled.
    const auto modified =
        json::parse(post("/modify_order", json{{"app_order_id", id},
                                               {"modified_order_quantity", 130},
                                               {"modified_limit_price", 88},
                                               {"modified_stop_price", 89},
                                               {"modified_order_type", "STOPLIMIT"}}
                                              .dump())
                        .body);
    EXPECT_EQ(modified["success"], true) << modified.dump();
    const auto book = get("/get_orderbook")["data"]["result"];
    EXPECT_EQ(book[1]["OrderStatus"], "Replaced");
    EXPECT_EQ(book[1]["OrderQuantity"], 130);
    EXPECT_EQ(book[1]["OrderStopPrice"], 89.0);
    EXPECT_EQ(book[1]["OrderType"], "StopLimit");
    EXPECT_EQ(json::parse(post("/cancel_order", json{{"app_order_id", id}}.dump()).body)["success"],
              true);
}

TEST_F(ApiTest, ReadsAnswerInTheShapesTheTerminalUnwraps) {
    post("/place_batch_orders", R"({"orders":[)" + leg() + "]}");
    const auto book = get("/get_orderbook");
    EXPECT_EQ(book["success"], true);
    ASSERT_TRUE(book["data"]["result"].is_array());
    EXPECT_EQ(book["data"]["result"][0]["TradingSymbol"], "NIFTY 23DEC2025 CE 24000");
    const auto positions = get("/get_positions");
    EXPECT_EQ(positions["data"]["result"]["positionList"][0]["ExchangeInstrumentId"], 1001);
    const auto balance = get("/get_balance");
    EXPECT_EQ(balance["success"], true);
    for (const char* key : {"netMarginAvailable", "marginUtilized", "cashAvailable", "collateral",
                            "realizedMTM", "unrealizedMTM", "accountID"}) {
        EXPECT_TRUE(balance["data"].contains(key)) << key;
    }
    EXPECT_DOUBLE_EQ(balance["data"]["marginUtilized"].get<double>(), 6503.25);  // 65 x 100.05

    // force_reconnect answers with the list that renew returned and calls renew exactly once.
    const auto renewed = json::parse(post("/force_reconnect", "").body);
    EXPECT_EQ(renewed["success"], true);
    EXPECT_EQ(renewed["started"], json::array({"price_feed_reconnect"}));
    EXPECT_EQ(feed.renewals, 1);
}

TEST_F(ApiTest, HostileQueriesOfTheBookAreRefusedWithAReason) {
    // A negative, non-numeric, empty or over-64-bit version, a limit of 0 or 5001, and a
    // fractional limit must each get a 400.
    for (const char* query : {"since_version=-1", "since_version=abc",
                              "since_version=", "since_version=99999999999999999999", "limit=0",
                              "limit=5001", "since_version=0&limit=1.5"}) {
        SCOPED_TRACE(query);
        net::Request r;
        r.path = "/get_orderbook";
        // The query is parsed from a throwaway path and copied onto the request, so the path stays
        // /get_orderbook and get's 200 check is bypassed.
        r.query = net::parse_target(net::Verb::get, std::string("/x?") + query)->query;
        const auto response = router.dispatch(r);
        EXPECT_EQ(response.status, 400u);
        EXPECT_EQ(json::parse(response.body)["success"], false);
    }
}

TEST_F(ApiTest, ExitsAreSizedByTheBrokersBookNotByTheRequest) {
    ASSERT_EQ(
        json::parse(post("/place_batch_orders", R"({"orders":[)" + leg(R"(,"quantity":130)") + "]}")
                        .body)["success"],
        true);
    auto book_size = [&] { return get("/get_orderbook")["data"]["result"].size(); };
    const auto before = book_size();

    // A forged net position of 17.55 million units would be 10 000 freeze-sized orders.
    const auto start = std::chrono::steady_clock::now();
    // The forged net is ignored. The exit is sized from the broker's net of 130, so one order is
    // added, the position goes to 0, and the answer comes well within the one-second bound.
    const auto forged = json::parse(
        post(
            "/exit_all_positions",
            R"({"positions":[{"instrument_id":1001,"net_position":17550000,"product_type":"NRML"}]})")
            .body);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(forged["success"], true) << forged.dump();
    EXPECT_EQ(forged["total_orders"], 1);
    EXPECT_EQ(book_size(), before + 1);
    EXPECT_EQ(get("/get_positions")["data"]["result"]["positionList"][0]["Quantity"], 0);

    // Nothing open: refused by name, and neither the book nor the positions change.
    struct Case {
        const char* path;
        std::string body;
    };
    // Nothing in 1001 is open after the exit. Exits of either sign under NRML or MIS, and a batch
    // leg marked exit, are each refused with the instrument named, and no order is added.
    const Case nothing_open[] = {
        {"/exit_all_positions",
         R"({"positions":[{"instrument_id":1001,"net_position":650,"product_type":"NRML"}]})"},
        {"/exit_all_positions",
         R"({"positions":[{"instrument_id":1001,"net_position":-650,"product_type":"MIS"}]})"},
        {"/place_batch_orders",
         R"({"orders":[)" + leg(R"(,"order_side":"SELL","quantity":650,"exit":true)") + "]}"},
    };
    for (const auto& c : nothing_open) {
        SCOPED_TRACE(c.body);
        const auto answer = json::parse(post(c.path, c.body).body);
        EXPECT_EQ(answer["success"], false);
        EXPECT_THAT(answer["message"].get<std::string>(),
                    HasSubstr("no open position in NIFTY 23DEC2025 CE 24000"));
        EXPECT_EQ(book_size(), before + 1);
        EXPECT_EQ(get("/get_positions")["data"]["result"]["positionList"][0]["Quantity"], 0);
    }
}

TEST_F(ApiTest, AnExitNeedingMoreOrdersThanTheLimitPlacesNothing) {
    net::Router tight;
    // A second router on the same desk allows one exit order. The 3000 short needs two
    // freeze-sized orders, so it gets a 413, and the book keeps just the two opening orders and
    // the -3000 position.
    add_routes(tight, desk, feed, ApiLimits{.max_exit_orders = 1});
    post("/place_batch_orders",
         R"({"orders":[{"instrument_id":3001,"order_side":"SELL","quantity":1755},
                       {"instrument_id":3001,"order_side":"SELL","quantity":1245}]})");
    net::Request r;
    r.method = net::Verb::post;
    r.path = "/exit_all_positions";
    r.body = R"({"positions":[{"instrument_id":3001,"net_position":-3000}]})";
    const auto response = tight.dispatch(r);
    EXPECT_EQ(response.status, 413u);
    EXPECT_THAT(json::parse(response.body)["message"].get<std::string>(),
                HasSubstr("needs 2 orders; at most 1 per request"));
    EXPECT_EQ(get("/get_orderbook")["data"]["result"].size(), 2u);
    EXPECT_EQ(get("/get_positions")["data"]["result"]["positionList"][0]["Quantity"], -3000);
}

TEST_F(ApiTest, TheBookCanBeReadAsChangesSinceAVersionPageByPage) {
    for (int i = 0; i < 3; ++i) {
        // Three limit buys at 90 are still open later, so a cancel can change one of them.
        post("/place_batch_orders",
             R"({"orders":[)" + leg(R"(,"order_type":"LIMIT","limit_price":90)") + "]}");
    }
    auto ids = [](const json& page) {
        std::vector<std::int64_t> out;
        for (const auto& o : page["data"]["result"]) out.push_back(o["AppOrderID"]);
        return out;
    };
    // From nothing: the whole book, in pages, marked as a fresh start.
    auto first = get("/get_orderbook?since_version=0&limit=2");
    EXPECT_EQ(first["data"]["full"], true);
    EXPECT_EQ(first["data"]["complete"], false);
    EXPECT_EQ(ids(first), (std::vector<std::int64_t>{1000001, 1000002}));
    // Passing the page's version back as since_version continues where this page stopped.
    const auto v1 = first["data"]["version"].get<std::uint64_t>();
    auto second = get("/get_orderbook?since_version=" + std::to_string(v1) + "&limit=2");
    EXPECT_EQ(second["data"]["full"], false);
    EXPECT_EQ(second["data"]["complete"], true);
    EXPECT_EQ(ids(second), (std::vector<std::int64_t>{1000003}));
    const auto v2 = second["data"]["version"].get<std::uint64_t>();
    // Nothing has changed since v2, so the page is empty.
    EXPECT_TRUE(ids(get("/get_orderbook?since_version=" + std::to_string(v2))).empty());

    // One cancel: only that order comes back, in its new state.
    post("/cancel_order", R"({"app_order_id":1000002})");
    const auto changes = get("/get_orderbook?since_version=" + std::to_string(v2));
    // Only the cancelled order is returned, with a version above v2.
    EXPECT_EQ(ids(changes), (std::vector<std::int64_t>{1000002}));
    EXPECT_EQ(changes["data"]["result"][0]["OrderStatus"], "Cancelled");
    EXPECT_GT(changes["data"]["version"].get<std::uint64_t>(), v2);

    // A version from another book (a restart, another day) gets the whole book again.
    const auto foreign = get("/get_orderbook?since_version=99999999999999");
    EXPECT_EQ(foreign["data"]["full"], true);
    // All three orders come back, as for a reader starting from nothing.
    EXPECT_EQ(ids(foreign).size(), 3u);

    // Old callers, with no query, get the plain book exactly as before.
    const auto plain = get("/get_orderbook");
    // Without a query, the answer must equal exactly {success, data: {result}}, with none of the
    // paging keys.
    EXPECT_EQ(
        plain,
        json::parse(
            json({{"success", true}, {"data", {{"result", plain["data"]["result"]}}}}).dump()));
    EXPECT_EQ(plain["data"]["result"].size(), 3u);
}

}  // namespace
}  // namespace kz::interactive
