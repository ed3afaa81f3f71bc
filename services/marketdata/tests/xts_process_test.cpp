// The real marketdata executable switched to the XTS backend, against the broker double:
// the same endpoints and stream a UI client uses on the paper market.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "kz/india_time.hpp"
#include "kz/testing/client.hpp"
#include "kz/testing/service_process.hpp"

namespace {

using namespace std::chrono_literals;
using kz::testing::WsClient;
using nlohmann::json;

// The double gets these through its environment and the service reads them from the .env file.
// stop() checks that neither ever appears in the service's output.
constexpr const char* kKey = "md-app-key-7c1d0b";
constexpr const char* kSecret = "md-secret-Hq4#Vz";

// Each test gets its own broker double and marketdata process, with a temp directory named by pid
// and test name. Destruction stops the service, running the log checks, and deletes the directory.
class XtsMarketdata : public ::testing::Test {
  protected:
    // double_ is declared before dir_ and service_, so it is already running and its port known
    // when the body writes the config.
    XtsMarketdata()
        : double_(
              {.executable = KZ_BROKER_DOUBLE_BIN,
               .env = {{"DOUBLE_MARKETDATA_KEY", kKey}, {"DOUBLE_MARKETDATA_SECRET", kSecret}}}),
          dir_(std::filesystem::temp_directory_path() /
               ("kz-xts-md-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        // Clearing first keeps files left by an earlier run with the same pid and test name out of
        // this test.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        write_config(double_.port());
        // The secret is written quoted and the key bare, so the service's .env reading is
        // exercised on both forms.
        std::ofstream(dir_ / ".env")
            << "MARKETDATA_APP_KEY=" << kKey << "\nMARKETDATA_SECRET_KEY=\"" << kSecret << "\"\n";
        start();
    }
    ~XtsMarketdata() override {
        stop();
        std::filesystem::remove_all(dir_);
    }

    // The port is a parameter so a test can point the service at a port where nothing listens. The
    // 100 ms reconnect delay and 2 s timeout keep recovery inside the tests' 5 s waits.
    void write_config(unsigned short broker_port) {
        std::ofstream(dir_ / "config.ini")
            << "[backend]\nmarketdata = xts\n"
            << "[xts]\nroot_url = http://127.0.0.1:" << broker_port << "\n"
            << "reconnect_delay_ms = 100\nrequest_timeout_ms = 2000\n"
            << "[paper_market]\nfull_update_interval_ms = 500\nping_interval_ms = 1000\n"
            << "tick_store_interval_ms = 0\n";
    }
    // Replaces any earlier service_. The runtime directory is dir_, which stop() does not delete,
    // so whatever the service stores there is still present after a stop() and start().
    void start() {
        service_ = std::make_unique<kz::testing::ServiceProcess>(
            kz::testing::ServiceOptions{.executable = KZ_MARKETDATA_BIN,
                                        .env = {{"XTS_CONFIG_PATH", (dir_ / "config.ini").string()},
                                                {"XTS_ENV_PATH", (dir_ / ".env").string()},
                                                {"XTS_RUNTIME_DIR", dir_.string()},
                                                {"XTS_LOG_STYLE", "never"}}});
    }
    // Returns early when no service runs, so the destructor after an explicit stop() does no more.
    // The log is read before reset because it comes from the live process object.
    void stop() {
        if (!service_) return;
        // Whatever a test did, no key, secret or session token reached the service's log.
        const auto log = service_->output();
        EXPECT_EQ(log.find(kKey), std::string::npos);
        EXPECT_EQ(log.find(kSecret), std::string::npos);
        EXPECT_EQ(log.find("-token-"), std::string::npos) << "a session token was logged";
        service_.reset();
    }

    unsigned short port() const { return service_->port(); }
    // A failing ASSERT inside this helper returns only from the helper, and the test carries on
    // with the failure recorded.
    void control(const json& body) {
        ASSERT_EQ(
            kz::testing::http_post_json(double_.port(), "/double/control", body.dump()).status,
            200u);
    }
    json stats() { return kz::testing::http_get(double_.port(), "/double/stats").json(); }
    json get(const std::string& target) { return kz::testing::http_get(port(), target).json(); }
    json post(const std::string& target, const json& body) {
        return kz::testing::http_post_json(port(), target, body.dump()).json();
    }
    // Polls every 50 ms up to tries times, 100 by default or about 5 s. It then evaluates pred
    // once more, so the result reflects the final state.
    static bool wait_for(const std::function<bool()>& pred, int tries = 100) {
        for (int i = 0; i < tries && !pred(); ++i) std::this_thread::sleep_for(50ms);
        return pred();
    }

    // The set-up dialog's calls: master, then the front NIFTY expiry's strikes around 25900.
    json set_up() {
        const auto master = post("/generate_master", json::object());
        EXPECT_EQ(master["success"], true) << master.dump();
        // Takes the first listed expiry, whose colon day-month-year text is kept in expiry_ for
        // later comparison.
        expiry_ = get("/master/expiries?underlying=NIFTY")["expiries"][0];
        // 25800 to 26000 at the 50 step is 25800, 25850, 25900, 25950 and 26000: five strikes, ten
        // legs.
        const json body = {{"subscriptions",
                            {{{"underlying", "NIFTY"},
                              {"expiry", expiry_},
                              {"strike_min", 25800},
                              {"strike_max", 26000}}}},
                           {"subscribe_oi", true}};
        const auto answer = post("/subscribe_instruments", body);
        EXPECT_EQ(answer["success"], true) << answer.dump();
        return answer;
    }
    // Instrument ids of the streamed legs, from the full chain.
    std::set<std::int64_t> streamed_ids() {
        std::set<std::int64_t> ids;
        const auto data = get("/data");
        // Walks every expiry's rows. A side without a numeric id is skipped, and the set drops
        // duplicates.
        for (const auto& [expiry, rows] : data["nifty_option_chains"].items())
            for (const auto& row : rows)
                for (const char* side : {"ce_id", "pe_id"})
                    if (row[side].is_number()) ids.insert(row[side].get<std::int64_t>());
        return ids;
    }

    // Started once per test and kept across stop() and start(), unlike service_, which start()
    // recreates.
    kz::testing::ServiceProcess double_;
    std::filesystem::path dir_;
    std::unique_ptr<kz::testing::ServiceProcess> service_;
    std::string expiry_;
};

}  // namespace

TEST_F(XtsMarketdata, TheBrokersMasterAndPricesReachAUiClientAsOnPaper) {
    auto status = get("/status");
    EXPECT_EQ(status["backend"], "xts");
    EXPECT_EQ(status["ready"], false);

    const auto master = post("/generate_master", json::object());
    ASSERT_EQ(master["success"], true) << master.dump();
    EXPECT_EQ(master["count"], 168);  // 2 indices x 2 expiries x 21 strikes x CE/PE
    EXPECT_EQ(get("/master/underlyings")["underlyings"], json({"NIFTY", "SENSEX"}));
    const auto expiries = get("/master/expiries?underlying=NIFTY")["expiries"];
    ASSERT_EQ(expiries.size(), 2u);
    EXPECT_TRUE(kz::parse_colon_dmy(expiries[0].get<std::string>()));
    const auto strikes =
        get("/master/strikes?underlying=NIFTY&expiry=" + expiries[0].get<std::string>());
    // 25400 to 26400 at a step of 50 is 1000/50 + 1 = 21 strikes, matching the count above.
    EXPECT_EQ(strikes["min"], 25400);
    EXPECT_EQ(strikes["max"], 26400);
    EXPECT_EQ(strikes["step"], 50);

    // Sets the double's level for instrument 26000 to 25900. The spot check below expects
    // nifty_spot within one point of it.
    control({{"prices", {{"26000", 25900.0}}}});
    const auto subscribed = set_up();
    EXPECT_EQ(subscribed["count"], 10);  // 5 strikes, call and put
    const auto ids = streamed_ids();
    ASSERT_EQ(ids.size(), 10u);
    // The broker's ids, from its master: not the paper market's id scheme.
    EXPECT_GE(*ids.begin(), 40000);
    EXPECT_LT(*ids.rbegin(), 41000);

    WsClient ws(port());
    const auto first = ws.read_event("status");
    ASSERT_TRUE(first);
    // Only spot_update is checked for its index. option_chain_delta and oi_update must carry one
    // of the streamed ids, and touchline is only required to arrive.
    for (const char* event : {"option_chain_delta", "touchline", "spot_update", "oi_update"}) {
        SCOPED_TRACE(event);
        const auto e = ws.read_event(event, 5s);
        ASSERT_TRUE(e);
        if (std::string(event) == "spot_update") {
            EXPECT_EQ((*e)["data"]["index"], "nifty");
        } else if (std::string(event) != "touchline") {
            EXPECT_TRUE(ids.count((*e)["data"]["instrument_id"].get<std::int64_t>()));
        }
    }
    EXPECT_TRUE(ws.read_event("option_chain_update", 3s));

    // The handlers see the streamed prices too.
    ASSERT_TRUE(wait_for([&] {
        const auto data = get("/data");
        // The chain is keyed by ISO date while the expiry list uses colon day-month-year text, so
        // the key is converted.
        const auto rows = data["nifty_option_chains"]
                              [kz::to_iso(*kz::parse_colon_dmy(expiries[0].get<std::string>()))];
        // The double moves each price by up to 0.95 around the level it was given.
        const double spot = data["nifty_spot"].get<double>();
        // rows[2] is the third of the five strike rows, and both its call price and call OI must
        // be set.
        return spot >= 25900.0 && spot < 25901.0 && rows.size() == 5 &&
               rows[2]["ce_price"].get<double>() > 0 && rows[2]["ce_oi"].get<double>() > 0;
    }));
    status = get("/status");
    EXPECT_EQ(status["connected"], true);
    EXPECT_EQ(status["ready"], true);
    EXPECT_EQ(status["subscribed_instruments"], 10);
    // Ten legs plus two index spots make 12. The double may count more, hence GE.
    EXPECT_GE(stats()["subscribed"], 12);  // the legs and both index spots
}

TEST_F(XtsMarketdata, HistoryComesFromTheBrokerOnceAndThenFromTheStore) {
    set_up();
    const auto id = *streamed_ids().begin();
    // The date range is built from the service's own trading date, so it always covers the seven
    // sessions before it.
    const auto today = *kz::parse_iso(get("/status")["trading_date"].get<std::string>());
    const auto target = "/get_ohlc/" + std::to_string(id) +
                        "?start_date=" + kz::to_iso(kz::add_days(today, -7)) +
                        "&end_date=" + kz::to_iso(kz::add_days(today, -1));
    const auto first = get(target);
    ASSERT_EQ(first["success"], true) << first.dump();
    const int calls = stats()["ohlc_calls"];
    ASSERT_GE(calls, 1);
    // For example, two broker calls must give 60 bars.
    EXPECT_EQ(first["data"].size(), 30u * static_cast<unsigned>(calls));  // 30 bars a session
    const auto& bar = first["data"][0];
    EXPECT_LT(bar["low"].get<double>(), bar["high"].get<double>());

    const auto again = get(target);
    // The second, identical request must return the same bars without the double seeing another
    // history call.
    EXPECT_EQ(again["data"], first["data"]);
    EXPECT_EQ(stats()["ohlc_calls"], calls);

    // An id the broker's master lacks gets success false rather than an empty list.
    EXPECT_EQ(get("/get_ohlc/123456?start_date=" + kz::to_iso(today) +
                  "&end_date=" + kz::to_iso(today))["success"],
              false);  // not in the broker's master
}

TEST_F(XtsMarketdata, ASocketDropAndAnExpiredSessionAreRecoveredAndTheStreamSaysSo) {
    control({{"prices", {{"26000", 25900.0}}}});
    set_up();
    WsClient ws(port());
    ASSERT_TRUE(ws.read_event("option_chain_delta", 5s));
    // Logins are counted before the failure so that exactly one new login can be required.
    const int logins = stats()["logins"];

    // The socket drops and the old token stops working at once, so the service must log in again,
    // not just reconnect.
    control({{"expire_tokens", true}, {"drop_sockets", true}});
    const auto down = ws.read_event("status", 5s);
    ASSERT_TRUE(down);
    EXPECT_EQ((*down)["data"]["connected"], false);
    std::optional<json> up;
    // Reads status events until one says connected is true, or until a 5 s read returns nothing,
    // which ends the loop with up empty.
    while ((up = ws.read_event("status", 5s)) && (*up)["data"]["connected"] != true) {
    }
    ASSERT_TRUE(up) << "the stream never said the feed was back";
    // Prices flow again: the legs were subscribed again on the new session.
    ASSERT_TRUE(ws.read_event("option_chain_delta", 5s));
    const auto s = stats();
    EXPECT_EQ(s["logins"].get<int>(), logins + 1);
    EXPECT_GE(s["subscribed"], 12);
}

TEST_F(XtsMarketdata, ARestartWithoutTheBrokerStillKnowsTheInstruments) {
    set_up();
    stop();
    // The master, expiries and saved subscription below can only come from what the first run left
    // in dir_.
    write_config(1);  // nothing listens there
    start();
    EXPECT_EQ(get("/master/underlyings")["underlyings"], json({"NIFTY", "SENSEX"}));
    EXPECT_EQ(get("/master/expiries?underlying=NIFTY")["expiries"][0], expiry_);
    EXPECT_EQ(get("/master/saved_subscription")["saved"], true);
    EXPECT_EQ(streamed_ids().size(), 10u);
    const auto status = get("/status");
    EXPECT_EQ(status["backend"], "xts");
    EXPECT_EQ(status["connected"], false);
    // Asking for a fresh master now is a clear failure, and the stored one stays.
    const auto refused = post("/generate_master", json::object());
    EXPECT_EQ(refused["success"], false);
    EXPECT_EQ(get("/master/underlyings")["underlyings"], json({"NIFTY", "SENSEX"}));
}

TEST_F(XtsMarketdata, ABatchClientGetsTheFeedsDeltasAsListsAndAPlainClientAsBefore) {
    control({{"prices", {{"26000", 25900.0}}}});
    set_up();
    const auto ids = streamed_ids();
    ASSERT_EQ(ids.size(), 10u);
    WsClient plain(port()), batched(port(), "/ws?batch=1");
    // Collects up to n messages, stopping at the first read that returns nothing.
    auto read = [](WsClient& c, int n) {
        std::vector<json> out;
        for (int i = 0; i < n; ++i) {
            auto m = c.read();
            if (!m) break;
            out.push_back(json::parse(*m));
        }
        return out;
    };
    // A leg delta is a nifty object with a numeric price, a greeks object and one of the streamed
    // ids.
    auto is_leg_delta = [&](const json& d) {
        return d.is_object() && d["index"] == "nifty" && d["price"].is_number() &&
               d["greeks"].is_object() && ids.count(d["instrument_id"].get<std::int64_t>());
    };
    std::size_t lists = 0, listed = 0;
    std::set<std::int64_t> listed_ids;
    for (const auto& m : read(batched, 300)) {
        if (m["event"] != "option_chain_deltas") continue;
        ++lists;
        // Each batched message must hold at least two deltas, and every one must be a leg delta.
        ASSERT_GE(m["data"].size(), 2u);
        for (const auto& d : m["data"]) {
            ASSERT_TRUE(is_leg_delta(d)) << d.dump();
            listed_ids.insert(d["instrument_id"].get<std::int64_t>());
            ++listed;
        }
    }
    EXPECT_GE(lists, 3u);
    // Over 300 messages, all ten streamed legs must have appeared in some list.
    EXPECT_EQ(listed_ids, ids) << "every streamed leg's price came in a list";

    std::size_t deltas = 0;
    for (const auto& m : read(plain, 300)) {
        // The plain client must never get the list form, and each single delta it gets must be a
        // leg delta.
        ASSERT_NE(m["event"], "option_chain_deltas") << "a plain client got a list";
        if (m["event"] != "option_chain_delta") continue;
        ASSERT_TRUE(is_leg_delta(m["data"])) << m.dump();
        ++deltas;
    }
    EXPECT_GE(deltas, 20u);
}

TEST_F(XtsMarketdata, TheDaysFirstOpenInterestIsKeptAsTheBaselineAcrossARestart) {
    control({{"prices", {{"26000", 25900.0}}}});
    set_up();
    const auto ids = streamed_ids();
    const auto expiry = kz::to_iso(*kz::parse_colon_dmy(expiry_));
    json baseline;
    // 200 tries gives about 10 s for the first OI of every leg to be recorded.
    ASSERT_TRUE(wait_for(
        [&] {
            baseline = get("/oi_baseline/nifty")["baseline"];
            return baseline.contains(expiry) && baseline[expiry].size() == ids.size();
        },
        200))
        << baseline.dump();
    for (const auto& [id, entry] : baseline[expiry].items()) {
        EXPECT_TRUE(ids.count(std::stoll(id))) << id;
        EXPECT_GT(entry["oi"].get<std::int64_t>(), 0);
        EXPECT_GT(entry["timestamp"].get<std::int64_t>(), 0);
    }
    EXPECT_TRUE(get("/oi_baseline/sensex")["baseline"].empty());

    // A fresh start later in the session: the same baseline, and the chain's change in open
    // interest still measured from it while the broker's figures move on.
    stop();
    start();
    // The new process must report exactly the baseline the first one recorded.
    EXPECT_EQ(get("/oi_baseline/nifty")["baseline"], baseline);
    json snapshot;
    ASSERT_TRUE(wait_for(
        [&] {
            snapshot = get("/oi_snapshot/nifty")["data"];
            if (snapshot.size() != ids.size()) return false;
            for (const auto& [id, e] : snapshot.items()) {
                const auto first = baseline[expiry][id]["oi"].get<std::int64_t>();
                const auto oi = e["oi"].get<std::int64_t>();
                // Example: a baseline of 5000 with a current oi of 5200 needs oi_change to be 200.
                // OI must also be strictly above its baseline, so the wait lasts until the
                // double's figures have risen.
                if (oi <= first || oi - e["oi_change"].get<std::int64_t>() != first) return false;
            }
            return true;
        },
        200))
        << snapshot.dump() << "\n"
        << baseline.dump();
}
