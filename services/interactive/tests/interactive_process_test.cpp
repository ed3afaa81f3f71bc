// The real interactive executable on an ephemeral port, priced by a small scripted
// market data stream served from this test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "kz/india_time.hpp"
#include "kz/instruments.hpp"
#include "kz/net/server.hpp"
#include "kz/testing/client.hpp"
#include "kz/testing/hostile_frames.hpp"
#include "kz/testing/service_process.hpp"

namespace {

using namespace std::chrono_literals;
using kz::testing::WsClient;
using nlohmann::json;
using ::testing::HasSubstr;
namespace http = boost::beast::http;

// Speaks the market data stream: a full chain on connect, then whatever the test sends.
class ScriptedFeed {
  public:
    // Starts listening at construction on port 0, so the server picks a free port, which start
    // records in port_ for the service's config; the map fixes which instruments the opening chain
    // prices.
    explicit ScriptedFeed(std::map<std::int64_t, double> prices) : prices_(std::move(prices)) {
        start(0);
    }
    ~ScriptedFeed() { server_->stop(); }
    // The market data service going away, and coming back on the same port.
    void stop() { server_->stop(); }
    // Reuses port_ rather than 0 because the running service was configured with that port and
    // reconnects there. The old server is destroyed first so its listener lets go of the port. Up
    // to 51 attempts 100 ms apart, about five seconds, run before the last error is rethrown and
    // fails the test.
    void restart() {
        server_.reset();
        // The port may take a moment to be free again after the old sockets close.
        for (int attempt = 0;; ++attempt) {
            try {
                start(port_);
                return;
            } catch (const std::exception&) {
                if (attempt == 50) throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }

    // Builds a fresh router and server on each call, which is what restart relies on. The bound
    // port the server returns is recorded, so port() means something only after this has run.
    void start(unsigned short port) {
        kz::net::Router router;
        // Counts the renew requests the service makes, so the force-reconnect test can see the
        // call reach the feed.
        router.post("/force_reconnect", [this](const kz::net::Request&) {
            ++renew_requests;
            return kz::net::Response::json({{"success", true}});
        });
        server_ = std::make_unique<kz::net::Server>(
            kz::net::ServerOptions{.service_name = "feed", .port = port}, std::move(router));
        // Each new websocket client is counted and at once sent the full option chain, which is
        // how the service learns its first prices after connecting or reconnecting.
        channel_ = server_->add_websocket("/ws", {.on_open = [this](const auto& client) {
                                              ++connections;
                                              client->send(chain_message());
                                          }});
        port_ = server_->start();
    }

    unsigned short port() const { return port_; }
    // Sends one last-traded-price update for id to every client on the channel; the feed never
    // moves a price otherwise, so tests drive fills and triggers through this.
    void touchline(std::int64_t id, double price) {
        channel_->broadcast(
            json{{"event", "touchline"},
                 {"data", {{"exchange_instrument_id", id}, {"last_traded_price", price}}}}
                .dump());
    }
    // Atomic because they are bumped inside the server's handlers and read from the test body.
    std::atomic<int> connections{0};
    std::atomic<int> renew_requests{0};

  private:
    // Every priced instrument becomes a row with strike 0 and the id as ce_id, all in one chain
    // named front with spot 24000; the fixture's three ids give three rows, which is why start
    // waits for three known prices.
    std::string chain_message() const {
        json rows = json::array();
        for (const auto& [id, price] : prices_)
            rows.push_back({{"strike", 0}, {"ce_id", id}, {"ce_price", price}});
        return json{{"event", "option_chain_update"},
                    {"data", {{"nifty_spot", 24000.0}, {"nifty_option_chains", {{"front", rows}}}}}}
            .dump();
    }
    std::map<std::int64_t, double> prices_;
    std::unique_ptr<kz::net::Server> server_;
    std::shared_ptr<kz::net::WsChannel> channel_;
    unsigned short port_ = 0;
};

// Runs the real service binary against a ScriptedFeed in a per-test temp directory. Member order
// matters: feed_ is built before dir_ and service_, so its port exists when the constructor writes
// the config and starts the service.
class InteractiveProcess : public ::testing::Test {
  protected:
    // Resolves the three instrument ids once per suite from the first expiry the universe lists
    // for today, at strikes 24000 call and put and 23000 put; tests refer to them only through
    // these fields.
    static void SetUpTestSuite() {
        const kz::market::Universe universe;
        const auto expiry = universe.expiries(kz::market::Index::Nifty, kz::india_today()).front();
        call_ =
            universe.option_id(kz::market::Index::Nifty, expiry, 24000, kz::market::OptionType::CE);
        put_ =
            universe.option_id(kz::market::Index::Nifty, expiry, 24000, kz::market::OptionType::PE);
        far_put_ =
            universe.option_id(kz::market::Index::Nifty, expiry, 23000, kz::market::OptionType::PE);
    }

    // The directory name joins the process id and the test name, so concurrent runs and successive
    // tests do not share a config or runtime state.
    InteractiveProcess()
        : feed_({{call_, 100.0}, {put_, 80.0}, {far_put_, 40.0}}),
          dir_(std::filesystem::temp_directory_path() /
               ("kz-interactive-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::create_directories(dir_);
        // lot_size 15 is why the tests' quantities (75, 150, 1755, 1245) are all multiples of 15;
        // the one allowed origin is the only one the origin test expects to pass.
        std::ofstream(dir_ / "config.ini")
            << "[security]\nallowed_origins = kestrel://localhost\n"
            << "[interactive]\nmarketdata_port = " << feed_.port()
            << "\n"
            // The scripted feed speaks only when a test makes it; its prices stay live
            // for the whole test unless the feed drops.
            << "max_price_age_ms = 60000\n"
            << "[index.nifty]\nlot_size = 15\n";
        // start blocks until the service reports its prices, or fails the test.
        start();
    }
    // Resets the process first so it is no longer running over dir_ when the directory is deleted;
    // feed_ outlives both, as members are destroyed in reverse order.
    ~InteractiveProcess() override {
        service_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Also used by the restart test to bring the service back over the same directory, so the new
    // process reads the same config and runtime state. Each poll opens a new client and waits up
    // to 2 s for a health event; 3 is the number of prices the feed's chain carries.
    void start() {
        service_ = std::make_unique<kz::testing::ServiceProcess>(
            kz::testing::ServiceOptions{.executable = KZ_INTERACTIVE_BIN,
                                        .env = {{"XTS_CONFIG_PATH", (dir_ / "config.ini").string()},
                                                {"XTS_RUNTIME_DIR", dir_.string()},
                                                {"XTS_LOG_STYLE", "never"}}});
        // Orders need prices: wait until the service has taken the feed's first chain.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            WsClient ws(port());
            auto health = ws.read_event("service_health", 2s);
            if (health && (*health)["data"]["prices_known"].get<int>() >= 3) return;
            std::this_thread::sleep_for(50ms);
        }
        // FAIL only returns from start, so the test body still runs and its own checks then fail.
        FAIL() << "the service never received prices";
    }
    unsigned short port() const { return service_->port(); }

    // A stream client that is surely registered for broadcasts: the service sends the
    // book snapshot to a new client once it is in place.
    std::unique_ptr<WsClient> open_stream() {
        // If no snapshot arrives within 5 s the expectation fails, but the client is still
        // returned and the test goes on with it.
        auto ws = std::make_unique<WsClient>(port());
        EXPECT_TRUE(ws->read_event("positions_data", 5s));
        return ws;
    }

    // Thin wrappers that return only the parsed body and drop the status; tests that need the
    // status call kz::testing directly.
    json post(const std::string& path, const json& body) {
        return kz::testing::http_post_json(port(), path, body.dump()).json();
    }
    json get(const std::string& path) { return kz::testing::http_get(port(), path).json(); }

    // Every stream message until `done` holds for what was read, or time runs out.
    static std::vector<json> collect(WsClient& ws,
                                     const std::function<bool(const std::vector<json>&)>& done) {
        std::vector<json> seen;
        const auto until = std::chrono::steady_clock::now() + 5s;
        // done is checked before each read, so a predicate already true on an empty vector returns
        // at once. Each read waits at most 1 s, so the loop can run up to a second past its 5 s.
        while (!done(seen) && std::chrono::steady_clock::now() < until) {
            auto text = ws.read(1s);
            // Parsing without exceptions turns a malformed message into a discarded value, which
            // is not an object and so is skipped by statuses and of.
            if (text) seen.push_back(json::parse(*text, nullptr, false));
        }
        return seen;
    }
    // Groups order_update statuses by AppOrderID in arrival order, e.g. {id: [PendingNew, New,
    // Filled]}; events of any other kind are ignored.
    static std::map<std::int64_t, std::vector<std::string>> statuses(
        const std::vector<json>& events) {
        std::map<std::int64_t, std::vector<std::string>> out;
        for (const auto& e : events) {
            if (e.is_object() && e["event"] == "order_update") {
                out[e["data"]["AppOrderID"].get<std::int64_t>()].push_back(
                    e["data"]["OrderStatus"].get<std::string>());
            }
        }
        return out;
    }
    // Only the latest status for the id counts, so an order that passed through Filled and then
    // moved on would not match.
    static bool reached(const std::vector<json>& events, std::int64_t id,
                        const std::string& status) {
        const auto s = statuses(events);
        return s.count(id) && s.at(id).back() == status;
    }
    // Returns only the data payloads, so positions_data snapshots are indexed through a further
    // data level by the callers.
    static std::vector<json> of(const std::vector<json>& events, const std::string& name) {
        std::vector<json> out;
        for (const auto& e : events)
            if (e.is_object() && e["event"] == name) out.push_back(e["data"]);
        return out;
    }

    // Static and set by SetUpTestSuite so the fixture constructor can price them in the feed
    // before any test instance exists.
    static inline std::int64_t call_ = 0;
    static inline std::int64_t put_ = 0;
    static inline std::int64_t far_put_ = 0;
    ScriptedFeed feed_;
    std::filesystem::path dir_;
    std::unique_ptr<kz::testing::ServiceProcess> service_;
};

// Builds one leg with no order_type, which these tests use as a market order; limit legs add
// order_type and limit_price afterwards.
json leg(std::int64_t id, const char* side, int quantity) {
    return {{"instrument_id", id},         {"order_side", side},     {"quantity", quantity},
            {"exchange_segment", "NSEFO"}, {"product_type", "NRML"}, {"time_in_force", "DAY"}};
}

// The stream is opened before placing, so the client is registered when the order updates go out.
TEST_F(InteractiveProcess, BatchLegsEachRunToFilledAndPositionsFollow) {
    auto stream = open_stream();
    auto& ws = *stream;

    // order_id is expected to repeat the first entry of order_ids.
    const auto answer =
        post("/place_batch_orders", {{"orders", {leg(call_, "BUY", 75), leg(put_, "SELL", 150)}}});
    ASSERT_EQ(answer["success"], true) << answer.dump();
    EXPECT_EQ(answer["total_orders"], 2);
    EXPECT_EQ(answer["successful_orders"], 2);
    const auto ids = answer["order_ids"].get<std::vector<std::int64_t>>();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(answer["order_id"], ids[0]);

    // Waits for both fills, at least two position updates and a final snapshot listing both
    // instruments, since each arrives as a separate message.
    const auto events = collect(ws, [&](const auto& seen) {
        const auto snapshots = of(seen, "positions_data");
        return reached(seen, ids[0], "Filled") && reached(seen, ids[1], "Filled") &&
               of(seen, "position_update").size() >= 2 && !snapshots.empty() &&
               snapshots.back()["data"]["result"]["positionList"].size() == 2;
    });
    const auto seen = statuses(events);
    for (auto id : ids) {
        ASSERT_TRUE(seen.count(id)) << id;
        EXPECT_EQ(seen.at(id), (std::vector<std::string>{"PendingNew", "New", "Filled"}));
    }
    // A later update for the same instrument overwrites the earlier one, so nets holds each
    // instrument's latest net: +75 for the bought call, -150 for the sold put.
    std::map<std::int64_t, int> nets;
    for (const auto& update : of(events, "position_update")) {
        EXPECT_EQ(update["StatisticsLevel"], "ParentLevel");
        nets[update["ExchangeInstrumentID"].get<std::int64_t>()] = update["NetPosition"];
    }
    EXPECT_EQ(nets[call_], 75);
    EXPECT_EQ(nets[put_], -150);
    const auto snapshots = of(events, "positions_data");
    ASSERT_FALSE(snapshots.empty());
    EXPECT_EQ(snapshots.back()["data"]["result"]["positionList"].size(), 2u);

    // Cancelling a filled order is refused, with the order's current status named in the message.
    const auto refused = post("/cancel_order", {{"app_order_id", ids[0]}});
    EXPECT_EQ(refused["success"], false);
    EXPECT_THAT(refused["message"].get<std::string>(), HasSubstr("Filled"));
}

// The batch builds a short of 1755 + 1245 = 3000 in the far put before the stream is opened, so
// the order updates read below come from the exit.
TEST_F(InteractiveProcess, ExitAllSplitsAShortOf3000IntoFreezeSizedBuys) {
    ASSERT_EQ(
        post("/place_batch_orders",
             {{"orders",
               {leg(far_put_, "SELL", 1755), leg(far_put_, "SELL", 1245)}}})["successful_orders"],
        2);
    auto stream = open_stream();
    auto& ws = *stream;
    const auto answer = post("/exit_all_positions", {{"positions",
                                                      {{{"instrument_id", far_put_},
                                                        {"net_position", -3000},
                                                        {"exchange_segment", "NSEFO"},
                                                        {"product_type", "NRML"},
                                                        {"time_in_force", "DAY"}}}}});
    ASSERT_EQ(answer["success"], true) << answer.dump();
    EXPECT_EQ(answer["successful_exits"], 1);
    EXPECT_EQ(answer["total_positions"], 1);
    EXPECT_EQ(answer["short_count"], 1);
    EXPECT_EQ(answer["long_count"], 0);

    std::vector<std::string> legs;
    // Only PendingNew updates are kept, one per exit leg, so the later New and Filled updates of
    // the same legs are read past; the exit is expected as two buys, 1755 then 1245.
    while (legs.size() < 2) {
        auto event = ws.read_event("order_update", 2s);
        ASSERT_TRUE(event);
        const auto& o = (*event)["data"];
        if (o["OrderStatus"] == "PendingNew") {
            legs.push_back(o["OrderSide"].get<std::string>() + " " +
                           std::to_string(o["OrderQuantity"].get<int>()));
        }
    }
    EXPECT_EQ(legs, (std::vector<std::string>{"BUY 1755", "BUY 1245"}));
    // Quantity 0 shows the whole 3000 short was bought back.
    EXPECT_EQ(get("/get_positions")["data"]["result"]["positionList"][0]["Quantity"], 0);
}

// Trigger 110 is above the last price 100 and limit 112 is not below the trigger, so the order is
// accepted and rests.
TEST_F(InteractiveProcess, StopLossLimitTriggersWhenThePriceCrossesIt) {
    const auto placed = post("/place_sl_order", {{"instrument_id", call_},
                                                 {"order_side", "BUY"},
                                                 {"quantity", 75},
                                                 {"stop_price", 110.0},
                                                 {"limit_price", 112.0},
                                                 {"index", "NIFTY"},
                                                 {"product_type", "NRML"},
                                                 {"time_in_force", "DAY"}});
    ASSERT_EQ(placed["success"], true) << placed.dump();
    const auto id = placed["order_id"].get<std::int64_t>();
    auto stream = open_stream();
    auto& ws = *stream;
    // 105 stays under the trigger; 110.5 crosses it and the triggered buy fills one tick above the
    // last price, at 110.55, inside its 112 limit.
    feed_.touchline(call_, 105.0);
    feed_.touchline(call_, 110.5);
    const auto events = collect(ws, [&](const auto& seen) { return reached(seen, id, "Filled"); });
    EXPECT_TRUE(reached(events, id, "Filled"));
    // back() is the stop order, the only order this test places.
    const auto book = get("/get_orderbook")["data"]["result"];
    EXPECT_DOUBLE_EQ(book.back()["OrderAverageTradedPrice"].get<double>(), 110.55);
}

TEST_F(InteractiveProcess, RestartKeepsTheDaysBookEvenAfterAKill) {
    feed_.touchline(call_, 100.0);
    const auto filled = post("/place_batch_orders", {{"orders", {leg(call_, "BUY", 75)}}});
    ASSERT_EQ(filled["success"], true);
    // A limit of 70 sits below the put's last price of 80, so this buy rests as New across the
    // restarts.
    auto limit_leg = leg(put_, "BUY", 15);
    limit_leg["order_type"] = "LIMIT";
    limit_leg["limit_price"] = 70.0;
    const auto resting = post("/place_batch_orders", {{"orders", {limit_leg}}});
    ASSERT_EQ(resting["success"], true);
    // A clean shutdown must exit with code 0; start() then launches a new process over the same
    // directory, which must bring the book back.
    EXPECT_EQ(service_->terminate(), 0);
    start();
    auto book = get("/get_orderbook")["data"]["result"];
    ASSERT_EQ(book.size(), 2u);
    EXPECT_EQ(book[0]["OrderStatus"], "Filled");
    EXPECT_EQ(book[1]["OrderStatus"], "New");

    // The same check after a hard kill instead of a clean stop: both orders and the 75 bought must
    // still come back.
    service_->kill_hard();
    start();
    book = get("/get_orderbook")["data"]["result"];
    ASSERT_EQ(book.size(), 2u);
    EXPECT_EQ(get("/get_positions")["data"]["result"]["positionList"][0]["Quantity"], 75);
    // The resting order from before both restarts still fills.
    auto stream = open_stream();
    auto& ws = *stream;
    // 69 is at or below the resting limit of 70, so the restored order fills.
    feed_.touchline(put_, 69.0);
    const auto id = resting["order_id"].get<std::int64_t>();
    const auto events = collect(ws, [&](const auto& seen) { return reached(seen, id, "Filled"); });
    EXPECT_TRUE(reached(events, id, "Filled"));
}

TEST_F(InteractiveProcess, PagesFromForeignOriginsAndHostsCannotTradeOrListen) {
    const auto body = json{{"orders", {leg(call_, "BUY", 75)}}}.dump();
    // Adds a JSON content type, so each case differs from a valid request only in the header under
    // test.
    auto call = [&](std::vector<std::pair<std::string, std::string>> headers) {
        headers.emplace_back("Content-Type", "application/json");
        return kz::testing::request(port(), {.method = http::verb::post,
                                             .target = "/place_batch_orders",
                                             .body = body,
                                             .headers = headers});
    };
    // A foreign Origin is refused with 403 and a Host naming another server with 421; the
    // websocket upgrade follows the same rules, and the empty book below shows nothing was placed.
    EXPECT_EQ(call({{"Origin", "https://evil.example"}}).status, 403u);
    EXPECT_EQ(call({{"Host", "evil.example:" + std::to_string(port())}}).status, 421u);
    EXPECT_EQ(WsClient::try_handshake(port(), "/ws", {{"Origin", "https://evil.example"}}), 403u);
    // /ws/logs refuses a localhost development origin too, because only the configured origin is
    // allowed.
    EXPECT_EQ(WsClient::try_handshake(port(), "/ws/logs", {{"Origin", "http://localhost:5173"}}),
              403u);
    EXPECT_EQ(WsClient::try_handshake(port(), "/ws",
                                      {{"Host", "rebound.example:" + std::to_string(port())}}),
              421u);
    EXPECT_TRUE(get("/get_orderbook")["data"]["result"].empty());

    // A non-JSON content type is refused with 415 even though the body is valid.
    const auto plain = kz::testing::request(port(), {.method = http::verb::post,
                                                     .target = "/place_batch_orders",
                                                     .body = body,
                                                     .headers = {{"Content-Type", "text/plain"}}});
    EXPECT_EQ(plain.status, 415u);
    EXPECT_TRUE(get("/get_orderbook")["data"]["result"].empty());

    // The configured origin passes and is echoed back in the CORS header.
    const auto allowed = call({{"Origin", "kestrel://localhost"}});
    EXPECT_EQ(allowed.status, 200u);
    EXPECT_EQ(allowed.header("access-control-allow-origin"), "kestrel://localhost");
}

// Each body is invalid JSON or the wrong shape; each must get a 4xx, not a 5xx, with success
// false.
TEST_F(InteractiveProcess, MalformedBodiesAreAnswered4xxAndPlaceNothing) {
    for (const std::string& body :
         {std::string("{"), std::string(R"({"orders":[{"instrument_id":-1}]})"),
          std::string(R"({"orders":"all"})"), std::string(R"({"orders":[null]})")}) {
        const auto res = kz::testing::http_post_json(port(), "/place_batch_orders", body);
        EXPECT_GE(res.status, 400u) << body;
        EXPECT_LT(res.status, 500u) << body;
        EXPECT_EQ(res.json()["success"], false);
    }
    // An oversized body is refused with 413; the service may close the connection before
    // the client has finished sending, which refuses it just as well.
    const auto big = R"({"orders":[)" + std::string(2 * 1024 * 1024, ' ') + "]}";
    // 2 MiB of padding. Either a 413 reply or a dropped connection is accepted, and the empty book
    // afterwards shows nothing was placed either way.
    try {
        EXPECT_EQ(kz::testing::http_post_json(port(), "/place_batch_orders", big).status, 413u);
    } catch (const std::runtime_error&) {
        // closed mid-send (broken pipe or reset): nothing reached a handler
    }
    EXPECT_TRUE(get("/get_orderbook")["data"]["result"].empty());
}

TEST_F(InteractiveProcess, LogStreamCarriesTheServicesOwnLines) {
    WsClient logs(port(), "/ws/logs");
    // The log stream sends nothing on connect, so keep logging until a line comes through.
    std::atomic<bool> done{false};
    // Each posted batch makes the service log a "batch of 1" line: at most 20 posts 200 ms apart,
    // about four seconds, stopping early once done is set.
    std::thread orders([&] {
        for (int i = 0; i < 20 && !done; ++i) {
            post("/place_batch_orders", {{"orders", {leg(call_, "BUY", 75)}}});
            std::this_thread::sleep_for(200ms);
        }
    });
    // The destructor sets done and joins, so the thread is stopped on every way out of the test,
    // including return, FAIL and a throw; a joinable std::thread destroyed without a join would
    // terminate the process.
    struct Join {
        std::atomic<bool>& done;
        std::thread& t;
        ~Join() {
            done = true;
            t.join();
        }
    } join{done, orders};
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
        // A 5 s read with no message ends the loop early and falls through to FAIL.
        auto text = logs.read(5s);
        if (!text) break;
        const auto record = json::parse(*text);
        // Other log lines are skipped; the first batch line has its fields checked and ends the
        // test.
        if (record["message"].get<std::string>().find("batch of 1") == std::string::npos) continue;
        EXPECT_EQ(record["level"], "INFO");
        EXPECT_EQ(record["service"], "interactive");
        EXPECT_EQ(record["stream"], "stdout");
        EXPECT_TRUE(record.contains("timestamp"));
        EXPECT_TRUE(record.contains("target"));
        return;
    }
    FAIL() << "no log record for the batch";
}

// Polls done every 10 ms. It is checked before the deadline, so a predicate that turns true at the
// last moment still counts, and false comes back only once the limit has passed.
template <typename Done>
bool wait_for(Done done, std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST_F(InteractiveProcess, ForceReconnectAnswersAtOnceAndRenewsTheFeedBehindIt) {
    const int before = feed_.connections;
    const auto answer = post("/force_reconnect", json::object());
    EXPECT_EQ(answer["success"], true) << answer.dump();
    // The reply lists both tasks as started rather than finished; the feed then sees exactly one
    // renew POST and a new websocket connection.
    EXPECT_EQ(answer["started"], json::array({"price_feed_reconnect", "marketdata_renew"}));
    EXPECT_TRUE(wait_for([&] { return feed_.renew_requests == 1; }));
    EXPECT_TRUE(wait_for([&] { return feed_.connections > before; }));

    // With the market data service down, the answer still comes at once and nothing else
    // waits behind it.
    feed_.stop();
    // After feed_.stop nothing answers the renew call, yet both the reply and an unrelated request
    // must come within one second, so the renewal does not hold up request handling.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(post("/force_reconnect", json::object())["success"], true);
    EXPECT_EQ(get("/get_balance")["success"], true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(InteractiveProcess, FeedDownRefusesMarketOrdersAsStaleAndFeedBackFillsThem) {
    // One market buy is placed while the feed is live, to show orders work before the drop.
    auto ws = open_stream();
    ASSERT_EQ(post("/place_batch_orders", {{"orders", {leg(call_, "BUY", 75)}}})["success"], true);

    feed_.stop();
    // The stream says the feed is down, and from then on no price is live.
    ASSERT_TRUE(wait_for([&] {
        auto health = ws->read_event("service_health", 1s);
        return health && (*health)["data"]["marketdata_feed"]["connected"] == false;
    }));
    EXPECT_EQ(get("/health")["marketdata_feed"]["status"], "Disconnected");
    // With the feed down no price counts as live, so a market order is refused outright.
    const auto refused = post("/place_batch_orders", {{"orders", {leg(call_, "BUY", 75)}}});
    EXPECT_EQ(refused["success"], false);
    EXPECT_THAT(refused["message"].get<std::string>(), HasSubstr("no live price for"));
    // A marketable limit rests rather than fill at the last price seen.
    auto limit_leg = leg(call_, "BUY", 75);
    limit_leg["order_type"] = "LIMIT";
    limit_leg["limit_price"] = 105.0;
    // 105 is above the last seen 100, yet the order rests instead of filling at the old price.
    const auto resting = post("/place_batch_orders", {{"orders", {limit_leg}}});
    ASSERT_EQ(resting["success"], true) << resting.dump();
    const auto resting_id = resting["order_id"].get<std::int64_t>();

    // On reconnect the feed sends its chain again with the call at 100, a live price under the 105
    // limit, so the resting order fills without any touchline.
    feed_.restart();
    ASSERT_TRUE(
        wait_for([&] { return get("/health")["marketdata_feed"]["status"] == "Connected"; }, 10s));
    EXPECT_TRUE(wait_for([&] {
        const auto book = get("/get_orderbook");
        for (const auto& o : book["data"]["result"])
            if (o["AppOrderID"] == resting_id) return o["OrderStatus"] == "Filled";
        return false;
    }));
    // Market orders are accepted again once prices are live.
    const auto filled = post("/place_batch_orders", {{"orders", {leg(call_, "BUY", 75)}}});
    EXPECT_EQ(filled["success"], true) << filled.dump();
}

// The exit names 650 of the call although nothing is open; it is refused and leaves neither an
// order nor a position.
TEST_F(InteractiveProcess, ExitWithNothingOpenIsRefusedAndChangesNothing) {
    const auto answer = post("/exit_all_positions", {{"positions",
                                                      {{{"instrument_id", call_},
                                                        {"net_position", 650},
                                                        {"exchange_segment", "NSEFO"},
                                                        {"product_type", "NRML"}}}}});
    EXPECT_EQ(answer["success"], false);
    EXPECT_THAT(answer["message"].get<std::string>(), HasSubstr("no open position"));
    EXPECT_TRUE(get("/get_orderbook")["data"]["result"].empty());
    EXPECT_TRUE(get("/get_positions")["data"]["result"]["positionList"].empty());
}

TEST_F(InteractiveProcess, HostileFramesAndBodiesLeaveTheServiceAndTheConnectionUsable) {
    auto ws = open_stream();
    // After each hostile frame the service must answer with an error event and still answer a ping
    // on the same connection; the ASSERT stops the loop once the connection is dead.
    for (const auto& frame : kz::testing::hostile_frames()) {
        SCOPED_TRACE(frame.what);
        if (frame.binary) {
            ws->write_binary(frame.payload);
        } else {
            ws->write(frame.payload);
        }
        EXPECT_TRUE(ws->read_event("error", 2s).has_value());
        ws->write(R"({"event":"ping"})");
        ASSERT_TRUE(ws->read_event("pong", 2s).has_value());
    }
    // Bodies with a wrong type, a number too large for a double, an object for a quantity, and
    // 50000 levels of nesting; every order route must answer each one with 400 and success false.
    for (const std::string& body :
         {std::string(R"({"orders":[{"instrument_id":["x"],"order_side":"BUY","quantity":75}]})"),
          std::string(R"({"orders":[{"instrument_id":1,"order_side":"BUY","quantity":1e999}]})"),
          std::string(R"({"positions":[{"instrument_id":1,"net_position":{"n":1}}]})"),
          std::string(50000, '[') + std::string(50000, ']')}) {
        for (const char* path : {"/place_batch_orders", "/exit_all_positions", "/place_sl_order",
                                 "/modify_order", "/cancel_order"}) {
            const auto res = kz::testing::http_post_json(port(), path, body);
            EXPECT_EQ(res.status, 400u) << path << " " << body.substr(0, 80);
            EXPECT_EQ(res.json()["success"], false);
        }
    }
    // A non-numeric since_version is answered with 400 too.
    EXPECT_EQ(kz::testing::http_get(port(), "/get_orderbook?since_version=x").status, 400u);
    // After all of it, the service still serves requests and the same stream still answers a ping.
    EXPECT_EQ(get("/get_balance")["success"], true);
    ws->write(R"({"event":"ping"})");
    EXPECT_TRUE(ws->read_event("pong", 2s).has_value());
}

}  // namespace
