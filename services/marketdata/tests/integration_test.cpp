// The real marketdata executable on an ephemeral port, spoken to over HTTP and WebSocket.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "kz/india_time.hpp"
#include "kz/sqlite.hpp"
#include "kz/testing/client.hpp"
#include "kz/testing/hostile_frames.hpp"
#include "kz/testing/service_process.hpp"

using namespace kz;
using namespace kz::testing;
using json = nlohmann::json;
namespace http = boost::beast::http;

namespace {

// Each test runs the marketdata executable in its own directory with a fixed seed and short
// intervals: ticks every 100 ms, pings every 400 ms, full updates every second, two days of
// history, a tick store interval of 0 and a 0.5 trade probability.
class MarketdataProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        // The pid and test name make the directory unique, and whatever an earlier run left there
        // is removed first.
        dir_ = std::filesystem::temp_directory_path() /
               ("kz_md_it_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "config.ini")
            << "[paper_market]\nseed = 99\ntick_interval_ms = 100\n"
               "ping_interval_ms = 400\nfull_update_interval_ms = 1000\n"
               "history_days = 2\ntick_store_interval_ms = 0\n"
               "trade_probability = 0.5\n";
        start();
    }
    void TearDown() override {
        // The process is reset before the directory it writes to is deleted.
        proc_.reset();
        std::filesystem::remove_all(dir_);
    }
    void start() {
        // The environment points the service's runtime directory, config file and env file into
        // the test directory, and turns off coloured log output so logs stay plain.
        proc_ = std::make_unique<ServiceProcess>(
            ServiceOptions{.executable = KZ_MARKETDATA_BIN,
                           .env = {{"XTS_RUNTIME_DIR", dir_.string()},
                                   {"XTS_CONFIG_PATH", (dir_ / "config.ini").string()},
                                   {"XTS_ENV_PATH", (dir_ / ".env").string()},
                                   {"NO_COLOR", "1"},
                                   {"XTS_LOG_STYLE", "never"}}});
        // Each start can get a different port, so a restart reads it again.
        port_ = proc_->port();
    }
    json get(const std::string& target) {
        // The whole result is kept so tests can check the status code and headers after reading
        // the JSON.
        last_ = http_get(port_, target);
        return last_.json();
    }
    json post(const std::string& target, const std::string& body) {
        last_ = http_post_json(port_, target, body);
        return last_.json();
    }
    // generate master -> underlyings -> expiries -> strikes -> subscribe, as the set-up dialog.
    json set_up(double half_width = 250) {
        // Takes the first expiry of each underlying and a window of ±half_width around the middle
        // of its strike range, with OI subscribed. The body is returned so tests can compare it
        // with the saved subscription.
        EXPECT_EQ(post("/generate_master", "")["success"], true);
        EXPECT_EQ(get("/master/underlyings")["underlyings"], json({"NIFTY", "SENSEX"}));
        json subs = json::array();
        for (std::string u : {"NIFTY", "SENSEX"}) {
            std::string e = get("/master/expiries?underlying=" + u)["expiries"][0];
            auto range = get("/master/strikes?underlying=" + u + "&expiry=" + e);
            double mid = (range["min"].get<double>() + range["max"].get<double>()) / 2;
            subs.push_back({{"underlying", u},
                            {"expiry", e},
                            {"strike_min", mid - half_width},
                            {"strike_max", mid + half_width}});
        }
        json body = {{"subscriptions", subs}, {"subscribe_oi", true}};
        auto res = post("/subscribe_instruments", body.dump());
        EXPECT_EQ(res["success"], true) << res.dump();
        return body;
    }

    std::filesystem::path dir_;
    std::unique_ptr<ServiceProcess> proc_;
    unsigned short port_ = 0;
    HttpResult last_;
};

TEST_F(MarketdataProcess, SetUpFlowAndEveryEndpointShape) {
    // Before set-up the service already answers with JSON but is not ready, and the paper market
    // reports Connected.
    auto status = get("/status");
    EXPECT_EQ(status["ready"], false);
    EXPECT_EQ(status["market_status"], "Connected");
    EXPECT_EQ(last_.header("content-type"), "application/json");

    auto body = set_up();
    EXPECT_EQ(get("/status")["ready"], true);
    auto saved = get("/master/saved_subscription");
    EXPECT_EQ(saved["saved"], true);
    EXPECT_EQ(saved["subscriptions"], body["subscriptions"]);

    auto data = get("/data");
    // One expiry per underlying was subscribed, so there is one chain keyed by an ISO date. The
    // ±250 window yields 11 rows, and row 5 is the middle one, whose call id is used below.
    ASSERT_EQ(data["nifty_option_chains"].size(), 1u);
    const std::string key = data["nifty_option_chains"].begin().key();
    EXPECT_TRUE(parse_iso(key).has_value()) << key;
    const auto& rows = data["nifty_option_chains"][key];
    ASSERT_EQ(rows.size(), 11u);
    const auto ce_id = rows[5]["ce_id"].get<std::int64_t>();
    EXPECT_TRUE(data["sensex_spot"].is_number());

    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // some ticks reach the store
    auto prev = previous_weekdays(india_today(), 2);
    // The two fixed ids and the subscribed call must each have at least 375 one-minute candles
    // across the two previous weekdays of generated history.
    for (std::int64_t id : {std::int64_t{26000}, std::int64_t{26065}, ce_id}) {
        auto ohlc = get("/get_ohlc/" + std::to_string(id) + "?start_date=" + to_iso(prev[0]) +
                        "&end_date=" + to_iso(prev[1]) + "&interval=1");
        ASSERT_EQ(ohlc["success"], true) << id;
        ASSERT_GE(ohlc["data"].size(), 375u) << id;
        for (const char* f : {"timestamp", "open", "high", "low", "close", "volume", "vwap"}) {
            EXPECT_TRUE(ohlc["data"][0][f].is_number()) << f;
        }
    }
    // Today's chart ticks can only come from live ticks stored during the sleep above.
    auto ticks = get("/get_chart_ticks/26000?date=" + to_iso(india_today()));
    ASSERT_EQ(ticks["success"], true);
    ASSERT_GT(ticks["data"].size(), 3u);
    for (const char* f :
         {"timestamp", "price", "qty", "total_traded_quantity", "average_traded_price"}) {
        EXPECT_TRUE(ticks["data"][0][f].is_number()) << f;
    }
    auto cpr = get("/cpr/sensex");
    ASSERT_EQ(cpr["success"], true);
    // r1 above s1 holds whenever the previous session's high exceeds its low.
    EXPECT_GT(cpr["cpr"]["r1"].get<double>(), cpr["cpr"]["s1"].get<double>());

    auto snap = get("/oi_snapshot/nifty");
    // Every OI endpoint keys legs by instrument id as a string. History points carry integer time
    // and OI, the instruments map gives each leg's expiry, and the baseline nests legs under the
    // expiry key.
    ASSERT_TRUE(snap["data"][std::to_string(ce_id)]["oi"].is_number());
    auto hist = get("/oi_history/nifty");
    ASSERT_TRUE(hist["data"].is_object());
    EXPECT_EQ(hist["instruments"][std::to_string(ce_id)]["expiry"], key);
    for (const auto& [id, points] : hist["data"].items()) {
        for (const auto& p : points) {
            ASSERT_TRUE(p["time"].is_number_integer());
            ASSERT_TRUE(p["oi"].is_number_integer());
        }
    }
    auto base = get("/oi_baseline/nifty");
    ASSERT_TRUE(base["baseline"][key][std::to_string(ce_id)]["ltp"].is_number());

    // The backtest endpoints answer beside the live ones (their jobs are tested on their own).
    EXPECT_EQ(get("/backtest/strategies")["success"], true);
    // Unknown job ids answer 404 with success false, and an empty job request is refused.
    for (const char* path : {"/backtest/jobs/abc", "/backtest/jobs/abc/result"}) {
        EXPECT_EQ(get(path)["success"], false);
        EXPECT_EQ(last_.status, 404u) << path;
    }
    EXPECT_EQ(post("/backtest/jobs", "{}")["success"], false);
}

TEST_F(MarketdataProcess, ThreeClientsGetTheSameEventsAndPingsAreAnswered) {
    set_up();
    // Each client first gets a status event and then a full option_chain_update holding the one
    // subscribed nifty expiry.
    WsClient a(port_), b(port_), c(port_);
    for (auto* cl : {&a, &b, &c}) {
        auto first = json::parse(*cl->read());
        EXPECT_EQ(first["event"], "status");
        EXPECT_EQ(first["data"]["connected"], true);
        EXPECT_EQ(first["data"]["status"], "Connected");
        auto chain = cl->read_event("option_chain_update");
        ASSERT_TRUE(chain);
        EXPECT_EQ((*chain)["data"]["nifty_option_chains"].size(), 1u);
    }
    // Each client's stream from the first tick that all three saw.
    std::vector<std::vector<std::string>> seen(3);
    std::vector<WsClient*> clients{&a, &b, &c};
    // The clients are read one after another, 400 messages each, into separate lists.
    for (int i = 0; i < 3; ++i) {
        for (int n = 0; n < 400; ++n) {
            auto m = clients[i]->read();
            ASSERT_TRUE(m);
            seen[i].push_back(*m);
        }
    }
    // Client c connected last, so its stream starts latest. Its first touchline for id 26000
    // becomes the anchor, every stream must contain it, and each stream is cut there.
    std::string anchor;
    for (const auto& m : seen[2]) {
        if (m.find("\"touchline\"") != std::string::npos && m.find("26000") != std::string::npos) {
            anchor = m;
            break;
        }
    }
    ASSERT_FALSE(anchor.empty());
    std::vector<std::vector<std::string>> aligned;
    for (auto& s : seen) {
        auto it = std::find(s.begin(), s.end(), anchor);
        ASSERT_NE(it, s.end());
        aligned.emplace_back(it, s.end());
    }
    // From the anchor on, the three streams must match byte for byte, across the shortest tail and
    // for more than 100 messages.
    const auto n = std::min({aligned[0].size(), aligned[1].size(), aligned[2].size()});
    ASSERT_GT(n, 100u);
    for (std::size_t k = 0; k < n; ++k) {
        ASSERT_EQ(aligned[0][k], aligned[1][k]);
        ASSERT_EQ(aligned[0][k], aligned[2][k]);
    }

    // emplace keeps the first message of each event type as that type's sample.
    std::map<std::string, json> by_event;
    for (const auto& m : seen[0]) {
        auto j = json::parse(m);
        by_event.emplace(j["event"], j["data"]);
    }
    auto delta = by_event["option_chain_delta"];
    for (const char* f : {"index", "expiry", "strike", "option_type", "price", "instrument_id"}) {
        EXPECT_TRUE(delta.contains(f)) << f;
    }
    EXPECT_TRUE(delta["greeks"]["iv"].is_number());
    auto touch = by_event["touchline"];
    for (const char* f : {"exchange_instrument_id", "last_traded_price", "last_traded_quantity",
                          "total_traded_quantity", "average_traded_price", "timestamp",
                          "exchange_timestamp", "last_update_time", "last_traded_time"}) {
        EXPECT_TRUE(touch[f].is_number()) << f;
    }
    EXPECT_TRUE(by_event["spot_update"]["spot"].is_number());
    // OI updates are rarer than ticks, so this waits up to five seconds for one.
    auto oi_event = a.read_event("oi_update", std::chrono::seconds(5));
    ASSERT_TRUE(oi_event);
    auto oi = (*oi_event)["data"];
    for (const char* f :
         {"index", "expiry", "strike", "option_type", "open_interest", "instrument_id"}) {
        EXPECT_TRUE(oi.contains(f)) << f;
    }
    EXPECT_TRUE(by_event.count("ping"));

    // A client's ping must be answered with a pong within three seconds.
    a.write(R"({"event":"ping"})");
    EXPECT_TRUE(a.read_event("pong", std::chrono::seconds(3)));
    a.write(R"({"event":"pong"})");  // what a client answers to our ping: ignored, stays open
    EXPECT_TRUE(a.read_event("spot_update"));
}

TEST_F(MarketdataProcess, ABatchedClientGetsEachTicksDeltasAndOiAsOneMessageEachBesideAPlainOne) {
    set_up();
    // Both clients connect before any reading, so their streams cover the same ticks; the batch
    // query asks for lists.
    WsClient plain(port_), batched(port_, "/ws?batch=1");
    auto read_n = [](WsClient& c, int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            auto m = c.read();
            if (!m) break;
            out.push_back(*m);
        }
        return out;
    };
    // Long enough for a few OI steps (every tenth tick).
    auto seen_plain = read_n(plain, 1500);
    auto seen_batched = read_n(batched, 900);
    // The batched stream, each list opened out into the records a plain client gets.
    const std::map<std::string, std::string> item_of{{"option_chain_deltas", "option_chain_delta"},
                                                     {"oi_updates", "oi_update"}};
    std::vector<json> opened;
    std::map<std::string, std::size_t> lists, lists_this_tick, most_per_tick;
    // Each list is opened into one plain record per item. A nifty spot_update marks a new tick and
    // resets the per-tick counts, so two lists of one kind in the same tick would raise
    // most_per_tick above 1.
    for (const auto& m : seen_batched) {
        auto j = json::parse(m);
        const std::string event = j["event"];
        // A lone delta event means a delta escaped its tick's list.
        ASSERT_NE(event, "option_chain_delta") << "a delta outside its tick's list";
        if (event == "spot_update" && j["data"]["index"] == "nifty") lists_this_tick.clear();
        if (auto item = item_of.find(event); item != item_of.end()) {
            ++lists[event];
            most_per_tick[event] = std::max(most_per_tick[event], ++lists_this_tick[event]);
            for (auto& d : j["data"]) opened.push_back({{"event", item->second}, {"data", d}});
        } else {
            opened.push_back(std::move(j));
        }
    }
    EXPECT_GT(lists["option_chain_deltas"], 5u);
    EXPECT_EQ(most_per_tick["option_chain_deltas"], 1u);
    // A tick's deltas lead it, ahead of its spot updates: a window then draws the chain and the
    // spot in one frame instead of a frame for the spot while the deltas are still on their way.
    for (std::size_t i = 0; i + 1 < seen_batched.size(); ++i) {
        // Only a deltas list is checked: the message right after it must be the nifty spot update.
        if (json::parse(seen_batched[i])["event"] != "option_chain_deltas") continue;
        auto next = json::parse(seen_batched[i + 1]);
        EXPECT_EQ(next["event"], "spot_update") << "message " << i + 1;
        EXPECT_EQ(next["data"]["index"], "nifty") << "message " << i + 1;
    }
    // An OI step changes many legs at once: one list in its tick.
    EXPECT_GT(lists["oi_updates"], 0u);
    EXPECT_EQ(most_per_tick["oi_updates"], 1u);
    // From a tick both saw, the two streams carry the same records in the same order.
    std::vector<json> flat;
    for (const auto& m : seen_plain) flat.push_back(json::parse(m));
    auto is_tick_start = [](const json& j) {
        return j["event"] == "spot_update" && j["data"]["index"] == "nifty";
    };
    // The first record is skipped, and the next nifty spot update becomes the anchor. The plain
    // stream must contain the identical record.
    auto anchor = std::find_if(opened.begin() + 1, opened.end(), is_tick_start);
    ASSERT_NE(anchor, opened.end());
    auto in_plain = std::find(flat.begin(), flat.end(), *anchor);
    ASSERT_NE(in_plain, flat.end());
    std::size_t compared = 0;
    // Both streams are walked from the anchor to the shorter end. Every record must match, and
    // more than 20 must be compared.
    for (auto o = anchor, p = in_plain; o != opened.end() && p != flat.end(); ++o, ++p) {
        ASSERT_EQ(*o, *p) << "record " << compared;
        ++compared;
    }
    EXPECT_GT(compared, 20u);
}

TEST_F(MarketdataProcess, SafetyRulesAndBadInputsKeepTheStreamAlive) {
    set_up();
    WsClient stream(port_);
    ASSERT_TRUE(stream.read_event("spot_update"));

    // A preflight from a custom-scheme origin asks for POST, the content-type header and private
    // network access. It must get 204 with that origin echoed, private network allowed, and Vary:
    // Origin.
    auto pre = request(port_, {.method = http::verb::options,
                               .target = "/subscribe_instruments",
                               .headers = {{"Origin", "kestrel://localhost"},
                                           {"Access-Control-Request-Method", "POST"},
                                           {"Access-Control-Request-Headers", "content-type"},
                                           {"Access-Control-Request-Private-Network", "true"}}});
    EXPECT_EQ(pre.status, 204u);
    EXPECT_EQ(pre.header("access-control-allow-origin"), "kestrel://localhost");
    EXPECT_EQ(pre.header("access-control-allow-private-network"), "true");
    EXPECT_EQ(pre.header("vary"), "Origin");
    // A simple request from a local dev origin gets the origin echoed and Vary set the same way.
    auto cors =
        request(port_, {.target = "/status", .headers = {{"Origin", "http://localhost:5173"}}});
    EXPECT_EQ(cors.header("access-control-allow-origin"), "http://localhost:5173");
    EXPECT_EQ(cors.header("vary"), "Origin");

    struct Case {
        const char* what;
        HttpCall call;
        unsigned status;
    };
    const std::string p = std::to_string(port_);
    // Each bad request maps to its own status code, and every one must still carry a JSON body
    // with success false.
    std::vector<Case> cases = {
        {"foreign origin",
         {.target = "/status", .headers = {{"Origin", "https://evil.example"}}},
         403},
        {"foreign host", {.target = "/status", .headers = {{"Host", "evil.example:" + p}}}, 421},
        {"non-JSON body",
         {.method = http::verb::post,
          .target = "/subscribe_instruments",
          .body = "hello",
          .headers = {{"Content-Type", "application/json"}}},
         400},
        {"wrong content type",
         {.method = http::verb::post,
          .target = "/subscribe_instruments",
          .body = "{}",
          .headers = {{"Content-Type", "text/plain"}}},
         415},
        {"huge body",
         {.method = http::verb::post,
          .target = "/subscribe_instruments",
          .body = std::string(2 * 1024 * 1024, ' '),
          .headers = {{"Content-Type", "application/json"}}},
         413},
        {"unknown index", {.target = "/oi_history/banknifty"}, 400},
        {"non-digit id", {.target = "/get_chart_ticks/26000;DROP"}, 400},
        {"unknown path", {.target = "/nope"}, 404},
    };
    for (auto& c : cases) {
        HttpResult r;
        // A request that throws counts as a failure for that case only, and the loop goes on to
        // the rest.
        try {
            r = request(port_, c.call);
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.what << ": " << e.what();
            continue;
        }
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.json()["success"], false) << c.what;
    }
    // The WebSocket handshake applies the same origin and host checks as plain HTTP.
    EXPECT_EQ(WsClient::try_handshake(port_, "/ws", {{"Origin", "https://evil.example"}}), 403u);
    EXPECT_EQ(WsClient::try_handshake(port_, "/ws", {{"Host", "evil.example:" + p}}), 421u);
    // An oversized stream message closes that client only.
    {
        WsClient noisy(port_);
        try {
            // 200 KiB sent as a single stream message.
            noisy.write(std::string(200 * 1024, 'x'));
        } catch (const std::exception&) {
            // The service may close the socket before the whole message is written.
        }
        // The oversized client must get no pong within two seconds.
        EXPECT_FALSE(noisy.read_event("pong", std::chrono::seconds(2)));
    }
    // The first client keeps getting spot updates and deltas, and the service stays ready.
    EXPECT_TRUE(stream.read_event("spot_update"));
    EXPECT_TRUE(stream.read_event("option_chain_delta"));
    EXPECT_EQ(get("/status")["ready"], true);
}

TEST_F(MarketdataProcess, HostileStreamFramesCostOneErrorEventAndTheStreamGoesOn) {
    set_up();
    WsClient client(port_);
    ASSERT_TRUE(client.read_event("spot_update"));
    // Each frame from the shared list must bring an error event within two seconds. A following
    // ping must still get a pong, which shows the connection stayed open.
    for (const auto& frame : hostile_frames()) {
        SCOPED_TRACE(frame.what);
        if (frame.binary) {
            client.write_binary(frame.payload);
        } else {
            client.write(frame.payload);
        }
        EXPECT_TRUE(client.read_event("error", std::chrono::seconds(2)).has_value());
        client.write(R"({"event":"ping"})");
        ASSERT_TRUE(client.read_event("pong", std::chrono::seconds(2)).has_value());
    }
    EXPECT_TRUE(client.read_event("spot_update").has_value());
    EXPECT_EQ(get("/status")["ready"], true);
}

TEST_F(MarketdataProcess, RestartKeepsMasterSubscriptionAndHistory) {
    auto body = set_up();
    // Lets ticks reach the store before the state to compare is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    auto prev = previous_weekdays(india_today(), 2);
    const std::string ohlc_target =
        "/get_ohlc/26000?start_date=" + to_iso(prev[0]) + "&end_date=" + to_iso(prev[1]);
    auto history = get(ohlc_target)["data"];
    auto ticks_before = get("/get_chart_ticks/26065")["data"].size();
    ASSERT_GT(ticks_before, 0u);
    const auto expiries_before = get("/master/expiries?underlying=SENSEX")["expiries"];
    // terminate must end the service with exit code 0.
    EXPECT_EQ(proc_->terminate(), 0);

    start();
    // After the restart the service is ready without set-up. The saved subscription, the master's
    // expiries and the generated history come back unchanged. Stored ticks remain, and their count
    // can only grow as new ticks are stored.
    EXPECT_EQ(get("/status")["ready"], true);
    EXPECT_EQ(get("/master/saved_subscription")["subscriptions"], body["subscriptions"]);
    EXPECT_EQ(get("/master/expiries?underlying=SENSEX")["expiries"], expiries_before);
    EXPECT_EQ(get(ohlc_target)["data"], history);
    EXPECT_GE(get("/get_chart_ticks/26065")["data"].size(), ticks_before);
    WsClient stream(port_);
    // The first full update after the restart includes the saved sensex expiry.
    auto chain = stream.read_event("option_chain_update");
    ASSERT_TRUE(chain);
    EXPECT_EQ((*chain)["data"]["sensex_option_chains"].size(), 1u);
}

TEST_F(MarketdataProcess, KilledDuringStreamingLeavesADatabaseThatOpensCleanly) {
    set_up();
    WsClient stream(port_);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(stream.read());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a store write in flight
    // The process gets no chance to finish its write. The database must still pass SQLite's
    // integrity check and keep rows in the master table.
    proc_->kill_hard();
    {
        db::Database check((dir_ / "marketdata.db").string());
        EXPECT_EQ(check.integrity_check(), "ok");
        auto q = check.prepare("SELECT COUNT(*) FROM master");
        ASSERT_TRUE(q.step());
        EXPECT_GT(q.column_int(0), 0);
    }
    start();
    // The service must come up on that database and reach ready.
    EXPECT_EQ(get("/status")["ready"], true);
}

}  // namespace
