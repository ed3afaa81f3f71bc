// Handlers as plain request -> response functions over a real store, without sockets.
#include "service.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kz;
using namespace kz::md;
using json = nlohmann::json;

namespace {

class ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kz_md_service_test_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        settings_.history_days = 2;
        service_ = std::make_unique<MarketDataService>(settings_, market::Universe(),
                                                       (dir_ / "md.db").string());
        service_->prepare();
    }
    void TearDown() override {
        service_.reset();
        std::filesystem::remove_all(dir_);
    }

    json get(const std::string& target) {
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
        return get("/master/expiries?underlying=" + underlying)["expiries"][0];
    }

    std::filesystem::path dir_;
    MarketSettings settings_;
    std::unique_ptr<MarketDataService> service_;
    net::Response last_;
};

TEST_F(ServiceTest, SetUpFlowFromMasterToSavedSubscription) {
    auto status = get("/status");
    EXPECT_EQ(status["ready"], false);
    EXPECT_EQ(status["market_status"], "Connected");
    EXPECT_EQ(get("/master/underlyings")["underlyings"].size(), 0u);

    auto gen = post("/generate_master", "");
    EXPECT_EQ(gen["success"], true);
    EXPECT_EQ(gen["count"], 2 * 4 * 81 * 2);

    EXPECT_EQ(get("/master/underlyings")["underlyings"], json({"NIFTY", "SENSEX"}));
    auto expiries = get("/master/expiries?underlying=NIFTY")["expiries"];
    ASSERT_EQ(expiries.size(), 4u);
    auto first = parse_colon_dmy(expiries[0].get<std::string>());
    ASSERT_TRUE(first);
    EXPECT_EQ(weekday_of(*first), std::chrono::Tuesday);
    EXPECT_LT(
        expiries[0].get<std::string>().substr(6) + expiries[0].get<std::string>().substr(3, 2) +
            expiries[0].get<std::string>().substr(0, 2),
        expiries[1].get<std::string>().substr(6) + expiries[1].get<std::string>().substr(3, 2) +
            expiries[1].get<std::string>().substr(0, 2));

    auto strikes = get("/master/strikes?underlying=NIFTY&expiry=" + expiries[0].get<std::string>());
    EXPECT_EQ(strikes["success"], true);
    double lo = strikes["min"], hi = strikes["max"];
    EXPECT_EQ(hi - lo, 80 * 50);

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
    EXPECT_EQ(sub["count"], 21 * 2 + 81 * 2);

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
    EXPECT_EQ(key, to_iso(*first));
    auto& rows = nifty[key];
    ASSERT_EQ(rows.size(), 21u);
    for (const auto& row : rows) {
        for (const char* f : {"strike", "ce_id", "pe_id", "ce_price", "pe_price", "straddle",
                              "ce_oi", "pe_oi", "ce_oi_change", "pe_oi_change"}) {
            ASSERT_TRUE(row.contains(f)) << f;
            ASSERT_TRUE(row[f].is_number()) << f;
        }
        for (const char* g : {"iv", "delta", "gamma", "theta", "vega", "rho"}) {
            ASSERT_TRUE(row["ce_greeks"][g].is_number());
            ASSERT_TRUE(row["pe_greeks"][g].is_number());
        }
        EXPECT_NEAR(row["straddle"].get<double>(),
                    row["ce_price"].get<double>() + row["pe_price"].get<double>(), 1e-6);
        EXPECT_GE(row["ce_greeks"]["delta"].get<double>(), 0);
        EXPECT_LE(row["pe_greeks"]["delta"].get<double>(), 0);
    }
    EXPECT_GT(rows[10]["ce_greeks"]["delta"].get<double>(), 0.2);
    EXPECT_LT(rows[10]["pe_greeks"]["delta"].get<double>(), -0.2);
    EXPECT_TRUE(data["nifty_spot"].is_number());
    EXPECT_EQ(data["sensex_option_chains"].size(), 1u);
    EXPECT_EQ(data["marketdata_status"], "Connected");
}

TEST_F(ServiceTest, BadInputsAreFourHundredsWithAnErrorText) {
    post("/generate_master", "");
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
    };
    for (const auto& c : cases) {
        auto body = c.is_post ? post(c.target, c.body) : get(c.target);
        EXPECT_EQ(last_.status, c.status) << c.what;
        EXPECT_EQ(body["success"], false) << c.what;
        EXPECT_TRUE(body["error"].is_string()) << c.what;
    }
    EXPECT_EQ(get("/status")["ready"], false);
}

TEST_F(ServiceTest, HistoryCandlesCprAndOiEndpoints) {
    auto prev = previous_weekdays(india_today(), 2);
    auto ohlc = get("/get_ohlc/26000?start_date=" + to_iso(prev[0]) +
                    "&end_date=" + to_iso(prev[1]) + "&interval=1");
    ASSERT_EQ(ohlc["success"], true);
    ASSERT_EQ(ohlc["data"].size(), 2u * 375u);
    const auto& c0 = ohlc["data"][0];
    EXPECT_EQ(c0["timestamp"], india_ms(prev[0], kSessionOpen));
    for (const char* f : {"open", "high", "low", "close", "volume", "vwap"})
        EXPECT_TRUE(c0[f].is_number()) << f;

    // The previous session of the CPR is the last candle day.
    auto cpr = get("/cpr/nifty");
    ASSERT_EQ(cpr["success"], true);
    double high = 0, low = 1e18, close = 0;
    for (const auto& c : ohlc["data"]) {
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
    auto row = data["nifty_option_chains"].begin().value()[40];
    auto id = std::to_string(row["ce_id"].get<std::int64_t>());
    auto opt =
        get("/get_ohlc/" + id + "?start_date=" + to_iso(prev[1]) + "&end_date=" + to_iso(prev[1]));
    ASSERT_EQ(opt["success"], true);
    EXPECT_EQ(opt["data"].size(), 375u);
    EXPECT_EQ(get("/get_ohlc/" + id + "?start_date=" + to_iso(prev[1]) +
                  "&end_date=" + to_iso(prev[1]))["data"],
              opt["data"]);

    auto snap = get("/oi_snapshot/nifty");
    ASSERT_TRUE(snap["data"].contains(id));
    EXPECT_EQ(snap["data"][id]["oi"], row["ce_oi"]);
    auto base = get("/oi_baseline/nifty");
    ASSERT_TRUE(base["baseline"].contains(to_iso(*parse_colon_dmy(e))));
    auto entry = base["baseline"][to_iso(*parse_colon_dmy(e))][id];
    for (const char* f : {"oi", "ltp", "timestamp"}) EXPECT_TRUE(entry[f].is_number()) << f;
    auto hist = get("/oi_history/nifty");
    ASSERT_TRUE(hist["instruments"].contains(id));
    EXPECT_EQ(hist["instruments"][id]["expiry"], to_iso(*parse_colon_dmy(e)));
    EXPECT_EQ(hist["instruments"][id]["option_type"], "CE");
    EXPECT_TRUE(hist["data"].is_object());
    EXPECT_EQ(get("/oi_snapshot/sensex")["data"].size(), 0u);
}

}  // namespace
