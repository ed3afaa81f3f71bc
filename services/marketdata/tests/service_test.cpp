// Handlers as plain request -> response functions over a real store, without sockets.
#include "service.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "events.hpp"
#include "kz/sqlite.hpp"

using namespace kz;
using namespace kz::md;
using json = nlohmann::json;

namespace {

// Each test gets a fresh database in a temporary directory named by process id, a service with two
// days of history, and request helpers that go through the router the way a client would.
class ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kz_md_service_test_" + std::to_string(::getpid()));
        // Anything left by an earlier run with the same process id is removed first, so the store
        // starts empty.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        settings_.history_days = 2;
        service_ = std::make_unique<MarketDataService>(settings_, market::Universe(),
                                                       (dir_ / "md.db").string());
        service_->prepare();
    }
    void TearDown() override {
        // The service is destroyed before its directory is removed, so the database is closed
        // while its files still exist.
        service_.reset();
        std::filesystem::remove_all(dir_);
    }

    json get(const std::string& target) {
        // A fresh router is built and filled on each call. The response is kept in last_ so a test
        // can check its status, and its body is parsed as JSON, so every answer, errors included,
        // must be JSON.
        auto req = net::parse_target(net::Verb::get, target);
        net::Router router;
        service_->add_routes(router);
        last_ = router.dispatch(*req);
        return json::parse(last_.body);
    }
    json post(const std::string& target, const std::string& body) {
        auto req = net::parse_target(net::Verb::post, target);
        req->body = body;
        net::Router router;
        service_->add_routes(router);
        last_ = router.dispatch(*req);
        return json::parse(last_.body);
    }
    std::string front_expiry(const std::string& underlying) {
        // The first listed expiry as a DD:MM:YYYY string.
        return get("/master/expiries?underlying=" + underlying)["expiries"][0];
    }

    std::filesystem::path dir_;
    MarketSettings settings_;
    std::unique_ptr<MarketDataService> service_;
    net::Response last_;
};

TEST_F(ServiceTest, SetUpFlowFromMasterToSavedSubscription) {
    auto status = get("/status");
    // Before a master is generated, the service reports not ready and lists no underlyings.
    EXPECT_EQ(status["ready"], false);
    EXPECT_EQ(status["market_status"], "Connected");
    EXPECT_EQ(get("/master/underlyings")["underlyings"].size(), 0u);

    auto gen = post("/generate_master", "");
    EXPECT_EQ(gen["success"], true);
    const market::Universe universe;
    // The expected count comes from the same universe on the listing day for the real current
    // time: every expiry of both indices, times 81 strikes, times call and put.
    const Date listing_day = SessionClock::listing_day(now_ms());
    const auto nifty_expiries = universe.expiries(market::Index::Nifty, listing_day);
    const auto sensex_expiries = universe.expiries(market::Index::Sensex, listing_day);
    EXPECT_EQ(gen["count"], (nifty_expiries.size() + sensex_expiries.size()) * 81 * 2);

    EXPECT_EQ(get("/master/underlyings")["underlyings"], json({"NIFTY", "SENSEX"}));
    auto expiries = get("/master/expiries?underlying=NIFTY")["expiries"];
    ASSERT_EQ(expiries.size(), nifty_expiries.size());
    auto first = parse_colon_dmy(expiries[0].get<std::string>());
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, nifty_expiries.front());
    // Expiry strings are DD:MM:YYYY; rearranging the year, month and day substrings into YYYYMMDD
    // makes string order chronological, so this checks that the first expiry comes before the
    // second.
    EXPECT_LT(
        expiries[0].get<std::string>().substr(6) + expiries[0].get<std::string>().substr(3, 2) +
            expiries[0].get<std::string>().substr(0, 2),
        expiries[1].get<std::string>().substr(6) + expiries[1].get<std::string>().substr(3, 2) +
            expiries[1].get<std::string>().substr(0, 2));

    auto strikes = get("/master/strikes?underlying=NIFTY&expiry=" + expiries[0].get<std::string>());
    EXPECT_EQ(strikes["success"], true);
    double lo = strikes["min"], hi = strikes["max"];
    // 81 strikes 50 apart span 80 × 50 = 4000 points.
    EXPECT_EQ(hi - lo, 80 * 50);

    // The middle of the range, rounded to a multiple of 50; plus or minus 500 around it then
    // covers 21 strikes.
    const double mid = std::round((lo + hi) / 2 / 50) * 50;
    json body = {{"subscriptions",
                  {{{"underlying", "NIFTY"},
                    {"expiry", expiries[0]},
                    {"strike_min", mid - 500},
                    {"strike_max", mid + 500}},
                   {{"underlying", "SENSEX"},
                    {"expiry", front_expiry("SENSEX")},
                    {"strike_min", 0},
                    {"strike_max", 1e9}}}},
                 {"subscribe_oi", true}};
    auto sub = post("/subscribe_instruments", body.dump());
    ASSERT_EQ(sub["success"], true) << sub.dump();
    // 21 Nifty strikes and all 81 Sensex strikes (its range 0 to 1e9 takes every one), each as a
    // call and a put: 42 + 162 = 204.
    EXPECT_EQ(sub["count"], 21 * 2 + 81 * 2);

    // A successful subscription makes the service ready and is saved together with its
    // open-interest flag.
    EXPECT_EQ(get("/status")["ready"], true);
    auto saved = get("/master/saved_subscription");
    EXPECT_EQ(saved["saved"], true);
    EXPECT_EQ(saved["subscribe_oi"], true);
    ASSERT_EQ(saved["subscriptions"].size(), 2u);
    EXPECT_EQ(saved["subscriptions"][0]["expiry"], expiries[0]);

    auto data = get("/data");
    auto& nifty = data["nifty_option_chains"];
    ASSERT_EQ(nifty.size(), 1u);
    auto key = nifty.begin().key();
    // Chains are keyed by the expiry in ISO form, not in the colon form the master uses.
    EXPECT_EQ(key, to_iso(*first));
    auto& rows = nifty[key];
    ASSERT_EQ(rows.size(), 21u);
    for (const auto& row : rows) {
        for (const char* f : {"strike", "ce_id", "pe_id", "ce_price", "pe_price", "straddle",
                              "ce_oi", "pe_oi", "ce_oi_change", "pe_oi_change"}) {
            // Each row is flat per strike, with numeric fields for both the call and the put side.
            ASSERT_TRUE(row.contains(f)) << f;
            ASSERT_TRUE(row[f].is_number()) << f;
        }
        for (const char* g : {"iv", "delta", "gamma", "theta", "vega", "rho"}) {
            ASSERT_TRUE(row["ce_greeks"][g].is_number());
            ASSERT_TRUE(row["pe_greeks"][g].is_number());
        }
        // The straddle is the sum of the call and put prices.
        EXPECT_NEAR(row["straddle"].get<double>(),
                    row["ce_price"].get<double>() + row["pe_price"].get<double>(), 1e-6);
        EXPECT_GE(row["ce_greeks"]["delta"].get<double>(), 0);
        EXPECT_LE(row["pe_greeks"]["delta"].get<double>(), 0);
    }
    // Row 10 is the middle of the 21 rows; near the money both deltas sit well away from zero.
    EXPECT_GT(rows[10]["ce_greeks"]["delta"].get<double>(), 0.2);
    EXPECT_LT(rows[10]["pe_greeks"]["delta"].get<double>(), -0.2);
    EXPECT_TRUE(data["nifty_spot"].is_number());
    EXPECT_EQ(data["sensex_option_chains"].size(), 1u);
    EXPECT_EQ(data["marketdata_status"], "Connected");
}

// Every malformed request must fail with a JSON body carrying success false and an error string.
// All are 400 except an id that parses but names nothing, which is 404.
TEST_F(ServiceTest, BadInputsAreFourHundredsWithAnErrorText) {
    post("/generate_master", "");
    // A valid expiry, so each subscription case fails only on the field it varies.
    const std::string e = front_expiry("NIFTY");
    struct Case {
        const char* what;
        bool is_post;
        std::string target, body;
        unsigned status;
    };
    std::vector<Case> cases = {
        {"non-JSON body", true, "/subscribe_instruments", "{nope", 400},
        {"no list", true, "/subscribe_instruments", R"({"subscribe_oi":true})", 400},
        {"empty list", true, "/subscribe_instruments", R"({"subscriptions":[]})", 400},
        {"unknown index", true, "/subscribe_instruments",
         R"({"subscriptions":[{"underlying":"BANKNIFTY","expiry":")" + e +
             R"(","strike_min":1,"strike_max":2}]})",
         400},
        {"text strike", true, "/subscribe_instruments",
         R"({"subscriptions":[{"underlying":"NIFTY","expiry":")" + e +
             R"(","strike_min":"1","strike_max":2}]})",
         400},
        {"min above max", true, "/subscribe_instruments",
         R"({"subscriptions":[{"underlying":"NIFTY","expiry":")" + e +
             R"(","strike_min":3,"strike_max":2}]})",
         400},
        {"unknown expiry", true, "/subscribe_instruments",
         R"({"subscriptions":[{"underlying":"NIFTY","expiry":"01:01:2020","strike_min":1,"strike_max":2}]})",
         400},
        {"no strikes in range", true, "/subscribe_instruments",
         R"({"subscriptions":[{"underlying":"NIFTY","expiry":")" + e +
             R"(","strike_min":1,"strike_max":2}]})",
         400},
        {"expiries without underlying", false, "/master/expiries", "", 400},
        {"strikes bad expiry", false, "/master/strikes?underlying=NIFTY&expiry=2025-13-01", "",
         400},
        {"non-digit id", false, "/get_ohlc/12a?start_date=2025-12-10&end_date=2025-12-11", "", 400},
        {"bad date", false, "/get_ohlc/26000?start_date=2025-12-1&end_date=2025-12-11", "", 400},
        {"reversed dates", false, "/get_ohlc/26000?start_date=2025-12-11&end_date=2025-12-10", "",
         400},
        {"unknown id", false, "/get_ohlc/12345?start_date=2025-12-10&end_date=2025-12-11", "", 404},
        {"ticks bad date", false, "/get_chart_ticks/26000?date=yesterday", "", 400},
        {"unknown index cpr", false, "/cpr/banknifty", "", 400},
        {"unknown index oi", false, "/oi_snapshot/NIFTY50", "", 400},
        // What a careless or hostile client sends: wrong types, huge numbers, deep nesting.
        {"array body", true, "/subscribe_instruments", "[1,2]", 400},
        {"number body", true, "/subscribe_instruments", "42", 400},
        {"list is an object", true, "/subscribe_instruments", R"({"subscriptions":{"a":1}})", 400},
        {"entry is a list", true, "/subscribe_instruments", R"({"subscriptions":[["NIFTY"]]})",
         400},
        {"numeric underlying", true, "/subscribe_instruments",
         R"({"subscriptions":[{"underlying":7,"expiry":")" + e +
             R"(","strike_min":1,"strike_max":2}]})",
         400},
        {"numeric expiry", true, "/subscribe_instruments",
         R"({"subscriptions":[{"underlying":"NIFTY","expiry":20270125,"strike_min":1,"strike_max":2}]})",
         400},
        {"text subscribe_oi", true, "/subscribe_instruments",
         R"({"subscribe_oi":"yes","subscriptions":[{"underlying":"NIFTY","expiry":")" + e +
             R"(","strike_min":0,"strike_max":1e9}]})",
         400},
        {"huge reversed strikes", true, "/subscribe_instruments",
         R"({"subscriptions":[{"underlying":"NIFTY","expiry":")" + e +
             R"(","strike_min":1e308,"strike_max":-1e308}]})",
         400},
        {"overflowing number", true, "/subscribe_instruments",
         R"({"subscriptions":[{"underlying":"NIFTY","expiry":")" + e +
             R"(","strike_min":1e999,"strike_max":2}]})",
         400},
        {"deep nesting", true, "/subscribe_instruments",
         std::string(100'000, '[') + std::string(100'000, ']'), 400},
        {"huge interval", false,
         "/get_ohlc/26000?start_date=2025-12-10&end_date=2025-12-11&interval=999999999999", "",
         400},
        {"long id", false,
         "/get_ohlc/1234567890123456789?start_date=2025-12-10&end_date=2025-12-11", "", 400},
    };
    for (const auto& c : cases) {
        // Every case goes through the same helpers, so last_ holds that case's response when its
        // status is checked.
        auto body = c.is_post ? post(c.target, c.body) : get(c.target);
        EXPECT_EQ(last_.status, c.status) << c.what;
        EXPECT_EQ(body["success"], false) << c.what;
        EXPECT_TRUE(body["error"].is_string()) << c.what;
    }
    // None of the rejected subscriptions left the service ready.
    EXPECT_EQ(get("/status")["ready"], false);
}

TEST_F(ServiceTest, HistoryCandlesCprAndOiEndpoints) {
    // Two previous weekdays, earlier first; prev[1] is the later one, the session the CPR is built
    // from.
    auto prev = previous_weekdays(india_today(), 2);
    auto ohlc = get("/get_ohlc/26000?start_date=" + to_iso(prev[0]) +
                    "&end_date=" + to_iso(prev[1]) + "&interval=1");
    ASSERT_EQ(ohlc["success"], true);
    // A one-minute interval over two sessions gives 2 × 375 candles.
    ASSERT_EQ(ohlc["data"].size(), 2u * 375u);
    const auto& c0 = ohlc["data"][0];
    // The first candle is stamped at the session open of the earlier day.
    EXPECT_EQ(c0["timestamp"], india_ms(prev[0], kSessionOpen));
    for (const char* f : {"open", "high", "low", "close", "volume", "vwap"})
        EXPECT_TRUE(c0[f].is_number()) << f;

    // The previous session of the CPR is the last candle day.
    auto cpr = get("/cpr/nifty");
    ASSERT_EQ(cpr["success"], true);
    double high = 0, low = 1e18, close = 0;
    for (const auto& c : ohlc["data"]) {
        // Only candles from the later day count; that session's high, low and last close give pp =
        // (high + low + close) / 3.
        if (c["timestamp"].get<std::int64_t>() < india_ms(prev[1], std::chrono::minutes(0)))
            continue;
        high = std::max(high, c["high"].get<double>());
        low = std::min(low, c["low"].get<double>());
        close = c["close"].get<double>();
    }
    EXPECT_NEAR(cpr["cpr"]["pp"].get<double>(), (high + low + close) / 3, 0.01);
    for (const char* f : {"pp", "tc", "bc", "r1", "r2", "r3", "s1", "s2", "s3"})
        EXPECT_TRUE(cpr["cpr"][f].is_number());

    // An option's history is made on demand, and again identically.
    post("/generate_master", "");
    const auto e = front_expiry("NIFTY");
    post("/subscribe_instruments",
         json({{"subscriptions",
                {{{"underlying", "NIFTY"}, {"expiry", e}, {"strike_min", 0}, {"strike_max", 1e9}}}},
               {"subscribe_oi", true}})
             .dump());
    auto data = get("/data");
    // The subscription covers every strike, so row 40 is the middle of the 81 rows.
    auto row = data["nifty_option_chains"].begin().value()[40];
    auto id = std::to_string(row["ce_id"].get<std::int64_t>());
    auto opt =
        get("/get_ohlc/" + id + "?start_date=" + to_iso(prev[1]) + "&end_date=" + to_iso(prev[1]));
    ASSERT_EQ(opt["success"], true);
    EXPECT_EQ(opt["data"].size(), 375u);
    // A second request returns the same candles, so option history is generated deterministically.
    EXPECT_EQ(get("/get_ohlc/" + id + "?start_date=" + to_iso(prev[1]) +
                  "&end_date=" + to_iso(prev[1]))["data"],
              opt["data"]);

    auto snap = get("/oi_snapshot/nifty");
    ASSERT_TRUE(snap["data"].contains(id));
    // The snapshot and the chain report the same open interest for the contract.
    EXPECT_EQ(snap["data"][id]["oi"], row["ce_oi"]);
    auto base = get("/oi_baseline/nifty");
    // The baseline is keyed first by ISO expiry and then by instrument id.
    ASSERT_TRUE(base["baseline"].contains(to_iso(*parse_colon_dmy(e))));
    auto entry = base["baseline"][to_iso(*parse_colon_dmy(e))][id];
    for (const char* f : {"oi", "ltp", "timestamp"}) EXPECT_TRUE(entry[f].is_number()) << f;
    auto hist = get("/oi_history/nifty");
    ASSERT_TRUE(hist["instruments"].contains(id));
    EXPECT_EQ(hist["instruments"][id]["expiry"], to_iso(*parse_colon_dmy(e)));
    EXPECT_EQ(hist["instruments"][id]["option_type"], "CE");
    EXPECT_TRUE(hist["data"].is_object());
    // Only Nifty was subscribed, so the Sensex snapshot is empty.
    EXPECT_EQ(get("/oi_snapshot/sensex")["data"].size(), 0u);
}

}  // namespace

namespace {

// A service on a fake clock: the test sets the instant, the service reads it.
class DayRollTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The clock is set before the service starts, so it comes up at that instant;
        // start_service can run again after service_.reset() to restart on the same database.
        dir_ = std::filesystem::temp_directory_path() /
               ("kz_md_roll_test_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        // Monday 25 Jan 2027: NIFTY's weekly, moved off Republic Day on the Tuesday.
        set_time(Date{std::chrono::year{2027}, std::chrono::January, std::chrono::day{25}},
                 11 * 60);
        start_service();
    }
    void TearDown() override {
        service_.reset();
        std::filesystem::remove_all(dir_);
    }
    void start_service() {
        // One day of history. The clock lambda reads now_, so set_time changes what the service
        // sees without a restart.
        MarketSettings settings;
        settings.history_days = 1;
        service_ = std::make_unique<MarketDataService>(settings, market::Universe(), db_path(),
                                                       SessionMode::Exchange,
                                                       [this] { return now_.load(); });
        service_->prepare();
    }
    std::string db_path() const { return (dir_ / "md.db").string(); }
    // Minutes after India midnight on the given day, as epoch milliseconds.
    void set_time(Date d, int minute_of_day) {
        now_ = india_ms(d, std::chrono::minutes(minute_of_day));
    }
    json call(net::Verb verb, const std::string& target, const std::string& body = "") {
        auto req = net::parse_target(verb, target);
        req->body = body;
        net::Router router;
        service_->add_routes(router);
        last_ = router.dispatch(*req);
        return json::parse(last_.body);
    }
    json get(const std::string& target) { return call(net::Verb::get, target); }
    // Each entry takes every strike of its expiry (0 to 1e9), and open interest is not subscribed.
    json subscribe(const std::vector<std::pair<std::string, std::string>>& entries) {
        json list = json::array();
        for (const auto& [underlying, expiry] : entries) {
            list.push_back({{"underlying", underlying},
                            {"expiry", expiry},
                            {"strike_min", 0},
                            {"strike_max", 1e9}});
        }
        return call(net::Verb::post, "/subscribe_instruments",
                    json({{"subscriptions", list}, {"subscribe_oi", false}}).dump());
    }

    std::filesystem::path dir_;
    // Epoch milliseconds, which the service reads only through the clock lambda given in
    // start_service.
    std::atomic<std::int64_t> now_{0};
    std::unique_ptr<MarketDataService> service_;
    net::Response last_;
};

Date ymd(int y, unsigned m, unsigned d) {
    return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

TEST_F(DayRollTest, ExpiredContractsSettleAtIntrinsicAndLeaveChainMasterAndSubscription) {
    call(net::Verb::post, "/generate_master");
    auto expiries = get("/master/expiries?underlying=NIFTY")["expiries"];
    ASSERT_GE(expiries.size(), 2u);
    EXPECT_EQ(expiries[0], "25:01:2027");
    EXPECT_EQ(expiries[1], "02:02:2027");
    ASSERT_EQ(subscribe({{"NIFTY", "25:01:2027"}, {"NIFTY", "02:02:2027"}})["success"], true);

    // Nothing expires before the close.
    set_time(ymd(2027, 1, 25), 15 * 60 + 29);
    EXPECT_TRUE(service_->roll_day(now_).empty());
    const auto before = get("/data");
    // The spot at the last minute of the session is the reference for the intrinsic values checked
    // below.
    const double spot = before["nifty_spot"];
    ASSERT_TRUE(before["nifty_option_chains"].contains("2027-01-25"));

    set_time(ymd(2027, 1, 25), 15 * 60 + 30);
    const auto settled = service_->roll_day(now_);
    // At 15:30 each expiring call and put settles once, so the count is twice the number of
    // front-expiry chain rows.
    ASSERT_EQ(settled.size(), before["nifty_option_chains"]["2027-01-25"].size() * 2);
    const market::Universe universe;
    for (const auto& s : settled) {
        auto c = universe.lookup(s.instrument_id);
        ASSERT_TRUE(c);
        EXPECT_EQ(to_iso(c->expiry), "2027-01-25");
        const double intrinsic = c->type == market::OptionType::CE
                                     ? std::max(0.0, spot - c->strike)
                                     : std::max(0.0, c->strike - spot);
        // Settlement is the intrinsic value at the spot above, to within 0.006.
        EXPECT_NEAR(s.price, intrinsic, 0.006) << c->trading_symbol;
    }

    const auto after = get("/data");
    // The settled expiry leaves the chain, the master's expiry list and the saved subscription,
    // while the later expiry stays.
    EXPECT_FALSE(after["nifty_option_chains"].contains("2027-01-25"));
    EXPECT_TRUE(after["nifty_option_chains"].contains("2027-02-02"));
    EXPECT_EQ(get("/master/expiries?underlying=NIFTY")["expiries"][0], "02:02:2027");
    auto saved = get("/master/saved_subscription");
    ASSERT_EQ(saved["subscriptions"].size(), 1u);
    EXPECT_EQ(saved["subscriptions"][0]["expiry"], "02:02:2027");
    // Rolling again at the same instant settles nothing twice.
    EXPECT_TRUE(service_->roll_day(now_).empty());

    // Midnight moves the trading date; the day's open-interest change starts from zero.
    set_time(ymd(2027, 1, 26), 1);
    service_->roll_day(now_);
    EXPECT_EQ(to_iso(service_->trading_date()), "2027-01-26");
    // The answer is kept in a variable: a loop straight over a part of the temporary answer
    // reads freed memory.
    const auto data = get("/data");
    // The roll after midnight resets each row's daily open-interest change.
    for (const auto& row : data["nifty_option_chains"]["2027-02-02"]) {
        EXPECT_EQ(row["ce_oi_change"], 0);
        EXPECT_EQ(row["pe_oi_change"], 0);
    }
}

// Subscribes to both expiries, stops the service, and restarts it after the close on the expiry
// day.
TEST_F(DayRollTest, ARestartAfterTheCloseRestoresWhatIsStillListed) {
    call(net::Verb::post, "/generate_master");
    ASSERT_EQ(subscribe({{"NIFTY", "25:01:2027"}, {"NIFTY", "02:02:2027"}})["success"], true);
    service_.reset();
    // The service was down over the close; it comes back the same evening.
    set_time(ymd(2027, 1, 25), 18 * 60);
    start_service();
    // On restart the expired contracts are dropped from the master and from the restored
    // subscription, and the service is ready again from what was saved.
    EXPECT_EQ(get("/master/expiries?underlying=NIFTY")["expiries"][0], "02:02:2027");
    const auto chains = get("/data")["nifty_option_chains"];
    EXPECT_EQ(chains.size(), 1u);
    EXPECT_TRUE(chains.contains("2027-02-02"));
    EXPECT_EQ(get("/status")["ready"], true);
}

TEST_F(DayRollTest, AHolidayHasNoSessionInHistoryOrTheCpr) {
    // Wednesday 27 Jan 2027, the day after Republic Day: the previous session is Monday's.
    service_.reset();
    set_time(ymd(2027, 1, 27), 10 * 60);
    start_service();
    const auto cpr = get("/cpr/nifty");
    ASSERT_EQ(cpr["success"], true);
    // The CPR date is the previous session, skipping the holiday.
    EXPECT_EQ(cpr["date"], "2027-01-25");
    // Its figures are Monday's session, not a made-up Tuesday.
    const auto monday = get("/get_ohlc/26000?start_date=2027-01-25&end_date=2027-01-25");
    ASSERT_EQ(monday["data"].size(), 375u);
    double high = 0;
    for (const auto& c : monday["data"]) high = std::max(high, c["high"].get<double>());
    // The CPR's previous high is the highest one-minute high of that session.
    EXPECT_NEAR(cpr["previous"]["high"].get<double>(), high, 0.01);

    // Friday, Monday and (closed) Tuesday asked for: two sessions of candles.
    for (const char* id : {"26000", "26065"}) {
        const auto ohlc =
            get(std::string("/get_ohlc/") + id + "?start_date=2027-01-22&end_date=2027-01-26");
        // Each open day gives 375 candles and the closed day adds none.
        ASSERT_EQ(ohlc["data"].size(), 2u * 375u) << id;
        for (const auto& c : ohlc["data"])
            ASSERT_NE(to_iso(india_date_of_ms(c["timestamp"].get<std::int64_t>())), "2027-01-26");
    }
    // Nothing was generated and stored for the holiday either.
    db::Database db(db_path());
    // Reading the database directly confirms that no candle day was recorded for the holiday.
    auto q = db.prepare("SELECT COUNT(*) FROM candle_days WHERE day = '2027-01-26'");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.column_int(0), 0);
}

TEST_F(DayRollTest, ARestartOnTheNextDayPacksEarlierTicksAndStillServesThem) {
    // Monday's ticks as the writer stored them, then the service comes back on Tuesday.
    const auto open = india_ms(ymd(2027, 1, 25), kSessionOpen);
    std::vector<StoredTick> rows;
    // Fifty ticks one second apart from the open, priced 23456.789 plus k.
    for (int k = 0; k < 50; ++k)
        rows.push_back({26000, {open + k * 1'000LL, 23456.789 + k, 0, 0, 0}});
    service_.reset();
    // The ticks are written while the service is down, so the raw ticks table holds them when it
    // restarts.
    HistoryStore(db_path()).append_ticks(rows);
    set_time(ymd(2027, 1, 27), 10 * 60);
    start_service();

    const auto ticks = get("/get_chart_ticks/26000?date=2027-01-25")["data"];
    ASSERT_EQ(ticks.size(), rows.size());
    EXPECT_EQ(ticks[49]["timestamp"], rows[49].tick.timestamp);
    // The last tick's 23505.789 is served rounded to two decimals.
    EXPECT_EQ(ticks[49]["price"], 23505.79);
    db::Database db(db_path());
    auto raw = db.prepare("SELECT COUNT(*) FROM ticks");
    ASSERT_TRUE(raw.step());
    // After the restart the raw ticks table is empty, and the day is packed into one tick_days row
    // counting all 50.
    EXPECT_EQ(raw.column_int(0), 0);
    auto packed = db.prepare("SELECT count FROM tick_days WHERE instrument_id = 26000");
    ASSERT_TRUE(packed.step());
    EXPECT_EQ(packed.column_int(0), 50);
}

// Sums the row counts of the store's tables; a query that yields no row adds nothing.
std::int64_t row_count(const std::string& path) {
    db::Database db(path);
    std::int64_t total = 0;
    for (const char* table :
         {"master", "candles", "candle_days", "ticks", "oi_history", "oi_baseline", "meta"}) {
        auto q = db.prepare((std::string("SELECT COUNT(*) FROM ") + table).c_str());
        if (q.step()) total += q.column_int(0);
    }
    return total;
}

std::uintmax_t file_bytes(const std::filesystem::path& db) {
    std::uintmax_t total = 0;
    // Size of the database file plus its write-ahead log; a missing file is skipped through the
    // error code instead of throwing.
    for (const char* suffix : {"", "-wal"}) {
        std::error_code ec;
        auto n = std::filesystem::file_size(db.string() + suffix, ec);
        if (!ec) total += n;
    }
    return total;
}

// Reads of history and CPR must not write: row totals and file sizes are taken after setup and
// compared at the end.
TEST_F(DayRollTest, ReadsLeaveTheDatabaseAsItWas) {
    call(net::Verb::post, "/generate_master");
    ASSERT_EQ(subscribe({{"NIFTY", "02:02:2027"}})["success"], true);
    const market::Universe universe;
    // Ids that decode as contracts but are not listed: a far strike, an unlisted expiry.
    const auto far_strike =
        universe.option_id(market::Index::Nifty, ymd(2027, 2, 2), 2'000, market::OptionType::CE);
    const auto unlisted =
        universe.option_id(market::Index::Nifty, ymd(2027, 6, 29), 25'000, market::OptionType::PE);
    const auto listed =
        get("/data")["nifty_option_chains"]["2027-02-02"][5]["ce_id"].get<std::int64_t>();
    const auto rows = row_count(db_path());
    const auto bytes = file_bytes(db_path());

    const std::string days = "?start_date=2027-01-11&end_date=2027-01-22";
    for (auto id : {far_strike, unlisted}) {
        get("/get_ohlc/" + std::to_string(id) + days);
        // Ids that decode but are not listed get 404 for candles and ticks alike.
        EXPECT_EQ(last_.status, 404u) << id;
        get("/get_chart_ticks/" + std::to_string(id) + "?date=2027-01-22");
        EXPECT_EQ(last_.status, 404u) << id;
    }
    // A listed contract's past sessions and the CPR are computed, not stored.
    auto ohlc = get("/get_ohlc/" + std::to_string(listed) + days);
    EXPECT_EQ(last_.status, 200u);
    // The two-week range holds ten weekday sessions of 375 candles each.
    EXPECT_EQ(ohlc["data"].size(), 10u * 375u);
    // A repeated request yields identical candles.
    EXPECT_EQ(get("/get_ohlc/" + std::to_string(listed) + days)["data"], ohlc["data"]);
    EXPECT_EQ(get("/cpr/sensex")["success"], true);
    EXPECT_EQ(get("/get_ohlc/26065" + days)["data"].size(), 10u * 375u);

    EXPECT_EQ(row_count(db_path()), rows);
    EXPECT_EQ(file_bytes(db_path()), bytes);
}

// In exchange mode a trading day is open from 09:15 up to but not including 15:30, and closed on
// holidays and weekends; always mode is open at every instant.
TEST(SessionClock, ExchangeModeTradesOnlyInTheSessionOfTradingDays) {
    const market::Universe universe;
    const SessionClock exchange(SessionMode::Exchange, universe);
    const SessionClock always(SessionMode::Always, universe);
    struct Case {
        Date day;
        int minute;
        bool open;
    };
    const Case cases[] = {
        {ymd(2027, 1, 25), 9 * 60 + 14, false},   // before the open
        {ymd(2027, 1, 25), 9 * 60 + 15, true},    // the open
        {ymd(2027, 1, 25), 15 * 60 + 29, true},   // last minute
        {ymd(2027, 1, 25), 15 * 60 + 30, false},  // the close
        {ymd(2027, 1, 25), 22 * 60 + 41, false},  // evening
        {ymd(2027, 1, 26), 11 * 60, false},       // Republic Day
        {ymd(2027, 1, 30), 11 * 60, false},       // Saturday
    };
    for (const auto& c : cases) {
        const auto t = india_ms(c.day, std::chrono::minutes(c.minute));
        EXPECT_EQ(exchange.is_open(market::Index::Nifty, t), c.open)
            << to_iso(c.day) << " " << c.minute;
        EXPECT_TRUE(always.is_open(market::Index::Sensex, t));
    }
    // Only the value exchange selects exchange mode; any other value, or no config at all, falls
    // back to always.
    const auto cfg = IniConfig::parse("[paper]\nsession = exchange\n");
    EXPECT_EQ(session_mode_from_config(cfg), SessionMode::Exchange);
    EXPECT_EQ(session_mode_from_config(IniConfig::parse("[paper]\nsession = sometimes\n")),
              SessionMode::Always);
    EXPECT_EQ(session_mode_from_config(IniConfig::parse("")), SessionMode::Always);
}

}  // namespace

// option_deltas gathers the data of each option_chain_delta message into one option_chain_deltas
// list in order, and oi_updates does the same for oi_update messages under oi_updates.
TEST(StreamEvents, OneTicksDeltasBecomeOneListInTheirOrder) {
    // Wraps text in a shared const string, the form both merge functions take.
    auto text = [](std::string s) { return std::make_shared<const std::string>(std::move(s)); };
    const std::vector<std::shared_ptr<const std::string>> deltas{
        text(R"({"event":"option_chain_delta","data":{"instrument_id":1,"price":10.50}})"),
        text(R"({"event":"spot_update","data":{"index":"NIFTY","spot":1.00}})"),
        text(R"({"event":"option_chain_delta","data":{"instrument_id":2,"greeks":{"iv":0.1}}})"),
    };
    auto message = nlohmann::json::parse(events::option_deltas(deltas));
    EXPECT_EQ(message["event"], "option_chain_deltas");
    // Anything but a delta is left out rather than spliced in half.
    EXPECT_EQ(message["data"], nlohmann::json::parse(
                                   R"([{"instrument_id":1,"price":10.50},
                                       {"instrument_id":2,"greeks":{"iv":0.1}}])"));
    // No deltas give an empty data array, not null.
    EXPECT_EQ(nlohmann::json::parse(events::option_deltas({}))["data"], nlohmann::json::array());

    // OI updates the same way, under their own list name; a delta among them is left out.
    const std::vector<std::shared_ptr<const std::string>> oi{
        text(R"({"event":"oi_update","data":{"instrument_id":3,"open_interest":650}})"),
        deltas[0],
        text(R"({"event":"oi_update","data":{"instrument_id":4,"open_interest":0}})"),
    };
    EXPECT_EQ(nlohmann::json::parse(events::oi_updates(oi)),
              nlohmann::json::parse(R"({"event":"oi_updates","data":[
                  {"instrument_id":3,"open_interest":650},{"instrument_id":4,"open_interest":0}]})"));
}
