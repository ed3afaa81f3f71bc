// The real-broker feed against the broker double: master, subscription, streamed prices
// turned into the paper market's stream messages, history.
#include "xts/xts_feed.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "kz/testing/client.hpp"
#include "kz/testing/service_process.hpp"

using namespace kz;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

class FeedAgainstDouble : public ::testing::Test {
  protected:
    FeedAgainstDouble()
        : double_({.executable = KZ_BROKER_DOUBLE_BIN,
                   .env = {{"DOUBLE_MARKETDATA_KEY", "md-key-Aa12"},
                           {"DOUBLE_MARKETDATA_SECRET", "md-secret-Bb34"}}}) {
        make_feed([](md::xts::XtsFeedOptions&) {});
    }
    void make_feed(const std::function<void(md::xts::XtsFeedOptions&)>& adjust) {
        kz::xts::XtsApiSettings api;
        api.root = *kz::xts::parse_url("http://127.0.0.1:" + std::to_string(double_.port()));
        api.app_key = kz::xts::Secret("md-key-Aa12");
        api.secret_key = kz::xts::Secret("md-secret-Bb34");
        // The double lists expiries one and two weeks from today: the real clock is fine.
        md::xts::XtsFeedOptions options{.api = api, .reconnect_delay = 100ms};
        adjust(options);
        feed_.reset();
        feed_ = std::make_unique<md::xts::XtsFeed>(std::move(options), market::Universe{},
                                                   [this](std::string m) {
                                                       std::lock_guard lock(mutex_);
                                                       messages_.push_back(json::parse(m));
                                                   });
    }
    void control(const json& body) {
        ASSERT_EQ(
            kz::testing::http_post_json(double_.port(), "/double/control", body.dump()).status,
            200u);
    }
    json stats() { return kz::testing::http_get(double_.port(), "/double/stats").json(); }
    void clear_events() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }
    std::vector<json> events(const std::string& name) {
        std::lock_guard lock(mutex_);
        std::vector<json> out;
        for (auto& m : messages_)
            if (m["event"] == name) out.push_back(m["data"]);
        return out;
    }
    bool wait_for(const std::function<bool()>& pred) {
        for (int i = 0; i < 100 && !pred(); ++i) std::this_thread::sleep_for(50ms);
        return pred();
    }

    kz::testing::ServiceProcess double_;
    std::mutex mutex_;
    std::vector<json> messages_;
    std::unique_ptr<md::xts::XtsFeed> feed_;
};

}  // namespace

TEST_F(FeedAgainstDouble, StreamsChainDeltasSpotAndOiWithGreeksFromTheMaster) {
    ASSERT_TRUE(feed_->login().ok());
    const auto summary = feed_->load_master();
    ASSERT_TRUE(summary.ok) << summary.error;
    const auto master = feed_->master();
    ASSERT_FALSE(master.empty());
    const auto nifty =
        std::find_if(master.begin(), master.end(), [](const auto& o) { return o.name == "NIFTY"; });
    const auto sensex = std::find_if(master.begin(), master.end(),
                                     [](const auto& o) { return o.name == "SENSEX"; });
    ASSERT_NE(nifty, master.end());
    ASSERT_NE(sensex, master.end());
    EXPECT_EQ(nifty->freeze_quantity, 1755);  // trip value 1756
    EXPECT_EQ(sensex->freeze_quantity, 1000);

    // An at-the-money call, its spot, priced so that an implied volatility exists.
    const auto atm = std::find_if(master.begin(), master.end(), [](const auto& o) {
        return o.name == "NIFTY" && o.strike == 25900 && o.is_call;
    });
    ASSERT_NE(atm, master.end());
    control({{"prices", {{"26000", 25900.0}, {std::to_string(atm->instrument_id), 120.0}}}});
    ASSERT_TRUE(feed_->subscribe({26000, atm->instrument_id}).ok());
    // Asking again is refused by the broker as already subscribed: not an error for us.
    EXPECT_TRUE(feed_->subscribe({26000, atm->instrument_id}).ok());

    feed_->start();
    ASSERT_TRUE(wait_for([&] {
        return !events("option_chain_delta").empty() && !events("oi_update").empty() &&
               !events("spot_update").empty();
    }));
    const auto delta = events("option_chain_delta").back();
    EXPECT_EQ(delta["index"], "nifty");
    EXPECT_EQ(delta["instrument_id"], atm->instrument_id);
    EXPECT_EQ(delta["option_type"], "CE");
    EXPECT_GT(delta["greeks"]["iv"].get<double>(), 0.0);
    EXPECT_EQ(events("spot_update").back()["index"], "nifty");
    EXPECT_EQ(events("status").front()["connected"], true);

    const auto bars =
        feed_->history(atm->instrument_id, "NSEFO", "Dec 15 2025 091500", "Dec 15 2025 153000");
    ASSERT_TRUE(bars);
    EXPECT_EQ(bars->size(), 30u);
    EXPECT_LT(bars->front().low, bars->front().high);
}

TEST_F(FeedAgainstDouble, TheMasterWaitsLongerThanAnOrdinaryCall) {
    make_feed([](md::xts::XtsFeedOptions& o) {
        o.request_timeout = 300ms;
        o.master_timeout = 5000ms;
    });
    ASSERT_TRUE(feed_->login().ok());
    control({{"stall_master_ms", 800}});
    const auto summary = feed_->load_master();
    EXPECT_TRUE(summary.ok) << summary.error;
    EXPECT_GT(summary.options, 0u);
}

// The broker ends the session: the socket is refused with the old token, the feed logs in
// once, reconnects, and asks for its instruments again (a new session has none).
TEST_F(FeedAgainstDouble, ATokenExpiredOnTheSocketMeansOneLoginAndTheSameSubscriptions) {
    ASSERT_TRUE(feed_->login().ok());
    ASSERT_TRUE(feed_->load_master().ok);
    const auto master = feed_->master();
    const std::vector<std::int64_t> ids = {26000, master.front().instrument_id,
                                           master.back().instrument_id};
    ASSERT_TRUE(feed_->subscribe(ids).ok());
    feed_->start();
    ASSERT_TRUE(wait_for([&] { return !events("option_chain_delta").empty(); }));
    const int logins_before = stats()["logins"];

    control({{"expire_tokens", true}, {"drop_sockets", true}});
    ASSERT_EQ(stats()["subscribed"], 0);
    clear_events();
    ASSERT_TRUE(wait_for([&] {
        std::set<std::int64_t> seen;
        for (const auto& d : events("option_chain_delta"))
            seen.insert(d["instrument_id"].get<std::int64_t>());
        return seen.size() == 2 && !events("spot_update").empty();
    }));
    const auto s = stats();
    EXPECT_EQ(s["logins"].get<int>(), logins_before + 1);
    EXPECT_EQ(s["subscribed"], ids.size());
    const auto status = events("status");
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.front()["connected"], false);
    EXPECT_EQ(status.back()["connected"], true);
}

TEST(XtsOhlc, RowsAreReadAndBrokenOnesSkipped) {
    const auto bars = md::xts::parse_ohlc(
        "1765770300|10|11|9|10.5|100|0|,oops|1|2|3|4|5|6|,"
        // a time no clock reaches, and a volume no count can hold
        "9223372036854775|1|1|1|1|1|0|,1765770330|1|1|1|1|1e300|0|,"
        "1765770360|10.5|12|10|11|200|0|,");
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].time_ms, 1765770300000);
    EXPECT_EQ(bars[1].volume, 200);
}

TEST(XtsFeedEvents, NumbersNoIdOrCountCanHoldAreNotTakenAsOne) {
    std::vector<json> published;
    md::xts::XtsFeedOptions options;
    options.now_ms = [] { return std::int64_t{1765776600000}; };
    md::xts::XtsFeed feed(options, market::Universe{},
                          [&](std::string m) { published.push_back(json::parse(m)); });
    feed.on_event("1512-json-full", {{"ExchangeInstrumentID", 1e300}, {"LastTradedPrice", 10.0}});
    EXPECT_TRUE(published.empty());

    // The NIFTY spot with a volume beyond any count: the price is taken, the volume is not.
    feed.on_event("1512-json-full", {{"ExchangeInstrumentID", 26000},
                                     {"LastTradedPrice", 24000.5},
                                     {"TotalTradedQuantity", "1e300"}});
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[1]["event"], "touchline");
    EXPECT_EQ(published[1]["data"]["last_traded_price"], 24000.5);
    EXPECT_EQ(published[1]["data"]["total_traded_quantity"], 0);
}
