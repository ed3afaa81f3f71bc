// The real interactive executable switched to the XTS backend, against the broker double.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kz/testing/client.hpp"
#include "kz/testing/service_process.hpp"

namespace {

using namespace std::chrono_literals;
using kz::testing::WsClient;
using nlohmann::json;

// The same key and secret go to the double as the credentials it expects and into the service's
// env file. The destructor then searches the log for both.
constexpr const char* kKey = "ia-app-key-5f2e9c";
constexpr const char* kSecret = "ia-secret-Qm7$Lw";

// Each test gets a broker double, a temp directory holding config.ini and .env that point the
// service at the double, and a running service process.
class XtsInteractive : public ::testing::Test {
  protected:
    // double_ is declared, and so built, before dir_, so its port is known when config.ini is
    // written. service_ starts in the body only after both files exist.
    XtsInteractive()
        : double_(
              {.executable = KZ_BROKER_DOUBLE_BIN,
               .env = {{"DOUBLE_INTERACTIVE_KEY", kKey}, {"DOUBLE_INTERACTIVE_SECRET", kSecret}}}),
          dir_(std::filesystem::temp_directory_path() /
               ("kz-xts-ia-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "config.ini")
            << "[backend]\ninteractive = xts\n"
            << "[xts]\nroot_url = http://127.0.0.1:" << double_.port() << "\n"
            << "[interactive]\nmarketdata_port = 1\n";
        // The key is written bare and the secret inside double quotes.
        std::ofstream(dir_ / ".env")
            << "INTERACTIVE_APP_KEY=" << kKey << "\nINTERACTIVE_SECRET_KEY=\"" << kSecret << "\"\n";
        service_ = std::make_unique<kz::testing::ServiceProcess>(
            kz::testing::ServiceOptions{.executable = KZ_INTERACTIVE_BIN,
                                        .env = {{"XTS_CONFIG_PATH", (dir_ / "config.ini").string()},
                                                {"XTS_ENV_PATH", (dir_ / ".env").string()},
                                                {"XTS_RUNTIME_DIR", dir_.string()},
                                                {"XTS_LOG_STYLE", "never"}}});
    }
    // Runs after every test body. An EXPECT failing here still fails that test, so leaking
    // credentials fails any test that caused it.
    ~XtsInteractive() override {
        // Whatever a test did, no key, secret or session token reached the service's log.
        const auto log = service_->output();
        EXPECT_EQ(log.find(kKey), std::string::npos);
        EXPECT_EQ(log.find(kSecret), std::string::npos);
        EXPECT_EQ(log.find("-token-"), std::string::npos) << "a session token was logged";
        // The service is stopped before its runtime directory is removed.
        service_.reset();
        std::filesystem::remove_all(dir_);
    }

    unsigned short port() const { return service_->port(); }
    void control(const json& body) {
        ASSERT_EQ(
            kz::testing::http_post_json(double_.port(), "/double/control", body.dump()).status,
            200u);
    }
    json stats() { return kz::testing::http_get(double_.port(), "/double/stats").json(); }
    json post(const std::string& path, const json& body) {
        return kz::testing::http_post_json(port(), path, body.dump()).json();
    }
    // A stream that is registered, and whose service has its broker socket up.
    std::unique_ptr<WsClient> open_stream() {
        // Polls the double's stats for up to 100 × 50 ms = 5 s until it reports a socket, then
        // connects. The first positions_data event is taken as proof the stream is registered.
        for (int i = 0; i < 100 && stats()["sockets"] == 0; ++i) std::this_thread::sleep_for(50ms);
        auto ws = std::make_unique<WsClient>(port());
        EXPECT_TRUE(ws->read_event("positions_data", 5s));
        return ws;
    }
    // The order_update events of one order until `status` arrives (or time runs out).
    static std::vector<json> updates_until(WsClient& ws, std::int64_t id,
                                           const std::string& status) {
        std::vector<json> seen;
        // Events for other orders are skipped. The result may be empty or lack the target status
        // when 5 s pass, so callers check empty() or back().
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < until) {
            auto e = ws.read_event("order_update", 1s);
            if (!e || (*e)["data"]["AppOrderID"] != id) continue;
            seen.push_back((*e)["data"]);
            if ((*e)["data"]["OrderStatus"] == status) break;
        }
        return seen;
    }

    // Defaults to a market order; the limit price 2850 is sent on every leg, market or not.
    static json leg(const char* side, int quantity, const char* type = "MARKET") {
        return {{"instrument_id", 40001},      {"order_side", side},     {"quantity", quantity},
                {"exchange_segment", "NSEFO"}, {"product_type", "NRML"}, {"time_in_force", "DAY"},
                {"order_type", type},          {"limit_price", 2850.0}};
    }

    kz::testing::ServiceProcess double_;
    std::filesystem::path dir_;
    std::unique_ptr<kz::testing::ServiceProcess> service_;
};

}  // namespace

TEST_F(XtsInteractive, AMarketOrderIsPlacedFilledAndShownWithNormalisedFields) {
    // The price is set before the stream opens, so the fill and the position carry 2853.5.
    control({{"prices", {{"40001", 2853.5}}}});
    auto ws = open_stream();
    const auto answer = post("/place_batch_orders", {{"orders", {leg("SELL", 65)}}});
    ASSERT_EQ(answer["success"], true) << answer.dump();
    const auto id = answer["order_ids"][0].get<std::int64_t>();

    const auto updates = updates_until(*ws, id, "Filled");
    ASSERT_FALSE(updates.empty());
    const auto& filled = updates.back();
    EXPECT_EQ(filled["OrderStatus"], "Filled");
    EXPECT_EQ(filled["OrderSide"], "SELL");                // the broker says "Sell"
    EXPECT_EQ(filled["OrderAverageTradedPrice"], 2853.5);  // the broker says "2,853.50"
    EXPECT_EQ(filled["ExchangeTransactTime"], "15-12-2025 10:15:31");
    // The broker's position event (which came before the fill) is in the positions answer.
    const auto held = kz::testing::http_get(port(), "/get_positions").json();
    const auto& list = held["data"]["result"]["positionList"];
    ASSERT_EQ(list.size(), 1u) << held.dump();
    // A sell of 65 from flat shows as a signed quantity of −65.
    EXPECT_EQ(list[0]["Quantity"], -65);
    EXPECT_EQ(list[0]["SellAveragePrice"], 2853.5);

    const auto book = kz::testing::http_get(port(), "/get_orderbook").json();
    ASSERT_EQ(book["data"]["result"].size(), 1u) << book.dump();
    EXPECT_EQ(book["data"]["result"][0]["OrderStatus"], "Filled");
    const auto balance = kz::testing::http_get(port(), "/get_balance").json();
    // The value comes from the double's balance data after the service reads it.
    EXPECT_EQ(balance["data"]["netMarginAvailable"], 987654.5) << balance.dump();
}

TEST_F(XtsInteractive, ARejectedOrderCarriesTheBrokersReason) {
    auto ws = open_stream();
    // reject_next makes the double accept the next order and then reject it with this reason.
    control({{"reject_next", "RMS:Margin Exceeds for entity"}});
    const auto answer = post("/place_batch_orders", {{"orders", {leg("BUY", 65)}}});
    ASSERT_EQ(answer["success"], true) << answer.dump();  // the broker took it, then rejected it
    const auto id = answer["order_ids"][0].get<std::int64_t>();
    const auto updates = updates_until(*ws, id, "Rejected");
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.back()["OrderStatus"], "Rejected");
    EXPECT_EQ(updates.back()["CancelRejectReason"], "RMS:Margin Exceeds for entity");

    // Refused outright by the broker's REST call (here: still rate-limited after every
    // retry): a clear error naming its message, and nothing reported as placed.
    control({{"rate_limit", 100}});
    const auto limited = post("/place_batch_orders", {{"orders", {leg("BUY", 65)}}});
    control({{"rate_limit", 0}});
    EXPECT_EQ(limited["success"], false);
    EXPECT_NE(limited["message"].get<std::string>().find("Too many requests"), std::string::npos)
        << limited.dump();
    EXPECT_EQ(limited["successful_orders"], 0);
}

// The expired token forces exactly one more login. orders_accepted of 1 shows the retried order
// was not sent twice.
TEST_F(XtsInteractive, AnExpiredTokenCostsOneLoginAndTheOrderGoesOnce) {
    (void)open_stream();
    const auto logins = stats()["logins"].get<int>();
    control({{"expire_tokens", true}});
    const auto answer = post("/place_batch_orders", {{"orders", {leg("BUY", 65)}}});
    ASSERT_EQ(answer["success"], true) << answer.dump();
    const auto s = stats();
    EXPECT_EQ(s["logins"], logins + 1);
    EXPECT_EQ(s["orders_accepted"], 1);
}

TEST_F(XtsInteractive, RateLimitedLegsAreRetriedAndNoneIsPlacedTwice) {
    (void)open_stream();
    // Three limited replies spread over four legs. All four legs must still succeed, and the
    // double counts four order calls and four acceptances.
    control({{"rate_limit", 3}});
    json legs = json::array();
    for (int i = 0; i < 4; ++i) legs.push_back(leg("BUY", 65));
    const auto answer = post("/place_batch_orders", {{"orders", legs}});
    ASSERT_EQ(answer["success"], true) << answer.dump();
    EXPECT_EQ(answer["successful_orders"], 4);
    const auto s = stats();
    EXPECT_EQ(s["rate_limited"], 3);
    EXPECT_EQ(s["order_calls"], 4);
    EXPECT_EQ(s["orders_accepted"], 4);
}

TEST_F(XtsInteractive, ADroppedSocketReconnectsAndTheStreamSaysSo) {
    auto ws = open_stream();
    const auto connects = stats()["socket_connects"].get<int>();
    // The double drops its sockets. The stream must report connected false, then true within 8 s,
    // and the double must count a new socket connect.
    control({{"drop_sockets", true}});
    auto down = ws->read_event("interactive_status", 5s);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->at("data")["connected"], false);
    auto up = ws->read_event("interactive_status", 8s);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->at("data")["connected"], true);
    EXPECT_GT(stats()["socket_connects"].get<int>(), connects);
    // Events flow again on the new socket.
    const auto answer = post("/place_batch_orders", {{"orders", {leg("BUY", 65)}}});
    const auto id = answer["order_ids"][0].get<std::int64_t>();
    // A fill arriving shows events come through on the new socket.
    EXPECT_FALSE(updates_until(*ws, id, "Filled").empty());
}

TEST_F(XtsInteractive, ExitLegsAreSizedFromTheBrokersPositionAndNeverOpenOne) {
    control({{"prices", {{"40001", 2853.5}}}});
    auto ws = open_stream();
    const auto sold = post("/place_batch_orders", {{"orders", {leg("SELL", 65)}}});
    ASSERT_EQ(sold["success"], true) << sold.dump();
    ASSERT_FALSE(updates_until(*ws, sold["order_ids"][0].get<std::int64_t>(), "Filled").empty());

    // Two exit legs of 100 against a short of 65, sent side by side: together they close
    // the 65 and no more.
    auto exit_leg = leg("BUY", 100);
    exit_leg["exit"] = true;
    // Two exit legs of 100 go in one batch against a short of 65. Only one is placed, sized to 65,
    // so the pair never flips the position long.
    const auto exits = post("/place_batch_orders", {{"orders", {exit_leg, exit_leg}}});
    EXPECT_EQ(exits["successful_orders"], 1) << exits.dump();
    const auto id = exits["order_ids"][0].get<std::int64_t>();
    const auto updates = updates_until(*ws, id, "Filled");
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.back()["OrderQuantity"], 65);
    EXPECT_EQ(updates.back()["OrderStatus"], "Filled");

    // Flat now: a further exit is refused here and never reaches the broker.
    const auto again = post("/place_batch_orders", {{"orders", {exit_leg}}});
    EXPECT_EQ(again["successful_orders"], 0) << again.dump();
    // Two acceptances: the opening sell and the single sized exit. The refused exit never reached
    // the double.
    EXPECT_EQ(stats()["orders_accepted"], 2);

    EXPECT_EQ(kz::testing::http_get(port(), "/health").json()["backend"], "xts");
}

// The broker's instrument ids need not be in our own list: its position is still closed.
TEST_F(XtsInteractive, ExitAllClosesABrokerPositionOutsideOurInstrumentList) {
    control({{"prices", {{"40001", 2853.5}}}});
    auto ws = open_stream();
    const auto bought = post("/place_batch_orders", {{"orders", {leg("BUY", 65)}}});
    ASSERT_EQ(bought["success"], true) << bought.dump();
    ASSERT_FALSE(updates_until(*ws, bought["order_ids"][0].get<std::int64_t>(), "Filled").empty());

    // net_position is given by the caller as 65. The close still reaches the double as one
    // accepted order after the opening buy.
    const auto answer = post("/exit_all_positions", {{"positions",
                                                      {{{"instrument_id", 40001},
                                                        {"net_position", 65},
                                                        {"exchange_segment", "NSEFO"},
                                                        {"product_type", "NRML"},
                                                        {"time_in_force", "DAY"}}}}});
    ASSERT_EQ(answer["success"], true) << answer.dump();
    EXPECT_EQ(answer["successful_exits"], 1);
    EXPECT_EQ(stats()["orders_accepted"], 2);
    // Polls /get_positions up to 100 times at 50 ms. It passes only once the single entry shows
    // quantity 0, meaning the broker reports the position closed.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 100; ++i) {
            const auto held = kz::testing::http_get(port(), "/get_positions").json();
            const auto& list = held["data"]["result"]["positionList"];
            if (list.size() == 1 && list[0]["Quantity"] == 0) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }());
}
