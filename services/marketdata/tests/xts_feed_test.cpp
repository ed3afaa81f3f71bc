// The real-broker feed against the broker double: master, subscription, streamed prices
// turned into the paper market's stream messages, history.
#include "xts/xts_feed.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "kz/india_time.hpp"
#include "kz/testing/client.hpp"
#include "kz/testing/service_process.hpp"
#include "xts/implied_vol.hpp"

using namespace kz;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Runs the broker double as its own process, builds a feed pointed at it, and gathers every
// message the feed publishes as parsed JSON. messages_ is read and written only under mutex_,
// because after start() the feed may publish while the test thread is reading.
class FeedAgainstDouble : public ::testing::Test {
  protected:
    // The double gets the same key and secret that make_feed gives the feed, so login succeeds. A
    // no-op adjuster builds the feed with default options.
    FeedAgainstDouble()
        : double_({.executable = KZ_BROKER_DOUBLE_BIN,
                   .env = {{"DOUBLE_MARKETDATA_KEY", "md-key-Aa12"},
                           {"DOUBLE_MARKETDATA_SECRET", "md-secret-Bb34"}}}) {
        make_feed([](md::xts::XtsFeedOptions&) {});
    }
    void make_feed(const std::function<void(md::xts::XtsFeedOptions&)>& adjust) {
        kz::xts::XtsApiSettings api;
        // Dereferenced without a check: a loopback URL with the double's port is expected to
        // parse.
        api.root = *kz::xts::parse_url("http://127.0.0.1:" + std::to_string(double_.port()));
        api.app_key = kz::xts::Secret("md-key-Aa12");
        api.secret_key = kz::xts::Secret("md-secret-Bb34");
        // The double lists expiries one and two weeks from today: the real clock is fine.
        md::xts::XtsFeedOptions options{.api = api, .reconnect_delay = 100ms};
        // The adjuster runs after the defaults are set, so a test can override any of them, such
        // as the timeouts in TheMasterWaitsLongerThanAnOrdinaryCall.
        adjust(options);
        // Resetting first means the old feed is destroyed before the new one is built, so two
        // feeds never exist at once.
        feed_.reset();
        feed_ = std::make_unique<md::xts::XtsFeed>(std::move(options), market::Universe{},
                                                   [this](std::string m) {
                                                       std::lock_guard lock(mutex_);
                                                       messages_.push_back(json::parse(m));
                                                   });
    }
    // Sends a command to the double's control endpoint. An ASSERT inside a helper ends only the
    // helper, not the calling test.
    void control(const json& body) {
        ASSERT_EQ(
            kz::testing::http_post_json(double_.port(), "/double/control", body.dump()).status,
            200u);
    }
    // Reads the double's counters. The tests use logins and subscribed.
    json stats() { return kz::testing::http_get(double_.port(), "/double/stats").json(); }
    void clear_events() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }
    // Returns the data of each message with this event name, oldest first. The copy is made under
    // the lock, so this can be called while the feed is publishing.
    std::vector<json> events(const std::string& name) {
        std::lock_guard lock(mutex_);
        std::vector<json> out;
        for (auto& m : messages_)
            if (m["event"] == name) out.push_back(m["data"]);
        return out;
    }
    // Polls up to 100 times, 50 ms apart (about five seconds). Then it checks pred once more, so a
    // condition met during the last sleep still counts.
    bool wait_for(const std::function<bool()>& pred) {
        for (int i = 0; i < 100 && !pred(); ++i) std::this_thread::sleep_for(50ms);
        return pred();
    }

    // Members are destroyed in reverse order of declaration. So feed_ goes first, before the
    // messages it writes into, the mutex and the double process.
    kz::testing::ServiceProcess double_;
    std::mutex mutex_;
    std::vector<json> messages_;
    std::unique_ptr<md::xts::XtsFeed> feed_;
};

}  // namespace

TEST_F(FeedAgainstDouble, StreamsChainDeltasSpotAndOiWithGreeksFromTheMaster) {
    // login must come before load_master, and the master must be loaded before its contracts can
    // be looked up.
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
    // The spot 26000 and the call are subscribed together, so one stream yields a spot update and
    // a chain delta.
    ASSERT_TRUE(feed_->subscribe({26000, atm->instrument_id}).ok());
    // Asking again is refused by the broker as already subscribed: not an error for us.
    EXPECT_TRUE(feed_->subscribe({26000, atm->instrument_id}).ok());

    // Streaming begins only here. The wait needs all three event kinds, because they arrive
    // independently.
    feed_->start();
    ASSERT_TRUE(wait_for([&] {
        return !events("option_chain_delta").empty() && !events("oi_update").empty() &&
               !events("spot_update").empty();
    }));
    // back() is the newest delta, taken after the price set through the double.
    const auto delta = events("option_chain_delta").back();
    EXPECT_EQ(delta["index"], "nifty");
    EXPECT_EQ(delta["instrument_id"], atm->instrument_id);
    EXPECT_EQ(delta["option_type"], "CE");
    EXPECT_GT(delta["greeks"]["iv"].get<double>(), 0.0);
    EXPECT_EQ(events("spot_update").back()["index"], "nifty");
    // The first status message reports the connection as up.
    EXPECT_EQ(events("status").front()["connected"], true);

    // Times are given in the broker's text form. The double answers this span with 30 bars.
    const auto bars =
        feed_->history(atm->instrument_id, "NSEFO", "Dec 15 2025 091500", "Dec 15 2025 153000");
    ASSERT_TRUE(bars);
    EXPECT_EQ(bars->size(), 30u);
    EXPECT_LT(bars->front().low, bars->front().high);
}

TEST_F(FeedAgainstDouble, TheMasterWaitsLongerThanAnOrdinaryCall) {
    // The ordinary timeout, 300 ms, is shorter than the 800 ms stall, and the master timeout, 5000
    // ms, is longer. So load_master succeeds only if it uses master_timeout.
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
    // Taken after the first login and connection, so the later check counts only the re-login.
    const int logins_before = stats()["logins"];

    // Expiring the tokens and dropping the sockets together makes the reconnect meet a refused
    // token. The double's subscription count falls to zero at once.
    control({{"expire_tokens", true}, {"drop_sockets", true}});
    ASSERT_EQ(stats()["subscribed"], 0);
    // Cleared so that the first status seen afterwards is the disconnect.
    clear_events();
    ASSERT_TRUE(wait_for([&] {
        std::set<std::int64_t> seen;
        for (const auto& d : events("option_chain_delta"))
            seen.insert(d["instrument_id"].get<std::int64_t>());
        // Three ids are subscribed: 26000 yields spot_update, and the two master contracts each
        // yield an option_chain_delta.
        return seen.size() == 2 && !events("spot_update").empty();
    }));
    const auto s = stats();
    // Exactly one extra login, however many reconnect attempts there were.
    EXPECT_EQ(s["logins"].get<int>(), logins_before + 1);
    EXPECT_EQ(s["subscribed"], ids.size());
    const auto status = events("status");
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.front()["connected"], false);
    EXPECT_EQ(status.back()["connected"], true);
}

// Rows are separated by commas and fields by bars, and the first field is seconds. Seconds become
// milliseconds by multiplying by 1000: 1765770300 becomes 1765770300000. The row with
// 9223372036854775 would overflow int64 once multiplied, so it is skipped. So are the row with the
// text time and the row with a volume of 1e300.
TEST(XtsOhlc, RowsAreReadAndBrokenOnesSkipped) {
    const auto bars = md::xts::parse_ohlc(
        "1765770300|10|11|9|10.5|100|0|,oops|1|2|3|4|5|6|,"
        // a time no clock reaches, and a volume no count can hold
        "9223372036854775|1|1|1|1|1|0|,1765770330|1|1|1|1|1e300|0|,"
        "1765770360|10.5|12|10|11|200|0|,");
    // Only the first and last rows survive.
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].time_ms, 1765770300000);
    EXPECT_EQ(bars[1].volume, 200);
}

TEST(XtsFeedEvents, NumbersNoIdOrCountCanHoldAreNotTakenAsOne) {
    std::vector<json> published;
    md::xts::XtsFeedOptions options;
    // A fixed clock makes expiry and time-to-expiry the same on every run.
    options.now_ms = [] { return std::int64_t{1765776600000}; };
    md::xts::XtsFeed feed(options, market::Universe{},
                          [&](std::string m) { published.push_back(json::parse(m)); });
    // An id of 1e300 fits no integer, so the event is dropped whole and nothing is published.
    feed.on_event("1512-json-full", {{"ExchangeInstrumentID", 1e300}, {"LastTradedPrice", 10.0}});
    EXPECT_TRUE(published.empty());

    // The NIFTY spot with a volume beyond any count: the price is taken, the volume is not.
    feed.on_event("1512-json-full", {{"ExchangeInstrumentID", 26000},
                                     {"LastTradedPrice", 24000.5},
                                     {"TotalTradedQuantity", "1e300"}});
    // The spot publishes two messages, and the second is the touchline. Its unreadable volume is
    // published as 0 rather than the event being dropped.
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[1]["event"], "touchline");
    EXPECT_EQ(published[1]["data"]["last_traded_price"], 24000.5);
    EXPECT_EQ(published[1]["data"]["total_traded_quantity"], 0);
}

namespace {

// A feed with one NIFTY call and no broker: events are handed to it as the socket would.
struct OneLegFeed {
    static constexpr std::int64_t kNow = 1765776600000;  // 2025-12-15 11:00 in India
    static constexpr std::int64_t kCall = 41001;
    // Expiry is eight India days after kNow, so the time to expiry is positive and greeks can be
    // solved.
    market::OptionContract call{kCall,
                                market::Index::Nifty,
                                "NSEFO",
                                kz::add_days(kz::india_date_of_ms(kNow), 8),
                                25900,
                                market::OptionType::CE,
                                65,
                                1755,
                                "NIFTY CE 25900"};
    std::vector<json> published;
    // Declared after call and published, so both exist when the constructor's body calls track and
    // the callback first runs.
    md::xts::XtsFeed feed;

    static md::xts::XtsFeedOptions options(std::chrono::milliseconds greeks_interval) {
        md::xts::XtsFeedOptions o;
        o.greeks_interval = greeks_interval;
        o.now_ms = [] { return kNow; };
        return o;
    }

    // The default greeks interval is 250 ms. Tests pass 0 ms to force a solve every time, or an
    // hour to forbid one.
    explicit OneLegFeed(std::chrono::milliseconds greeks_interval = 250ms)
        : feed(options(greeks_interval), market::Universe{},
               [this](std::string m) { published.push_back(json::parse(m)); }) {
        feed.track({call});
    }
    // Sends a 1501 touchline for id 26000 as raw text, the same path socket messages take.
    void spot(double level) {
        feed.on_event_text("1501-json-full", json({{"ExchangeInstrumentID", 26000},
                                                   {"Touchline", {{"LastTradedPrice", level}}}})
                                                 .dump());
    }
    void trade(double price) {
        feed.on_event_text("1501-json-full", json({{"ExchangeInstrumentID", kCall},
                                                   {"Touchline", {{"LastTradedPrice", price}}}})
                                                 .dump());
    }
    std::vector<json> events(const std::string& name) const {
        std::vector<json> out;
        for (const auto& m : published)
            if (m["event"] == name) out.push_back(m["data"]);
        return out;
    }
};

}  // namespace

// Each case gives the event name, the raw text and the expected price, last quantity and volume. A
// price of 0 means nothing at all may be published.
TEST(XtsFeedEvents, TouchlineAndOiFieldsAreReadInEveryFormTheBrokerSends) {
    struct Case {
        const char* name;
        const char* data;
        double price;  // 0: no price event
        std::int64_t last_qty;
        std::int64_t volume;
    };
    const Case cases[] = {
        {"1501-json-full",
         R"({"MessageCode":1501,"ExchangeInstrumentID":41001,"Touchline":{"BidInfo":{"Price":120,
            "Size":650,"LastTradedPrice":1},"LastTradedPrice":120.5,"LastTradedQunatity":65,
            "TotalTradedQuantity":1300,"AverageTradedPrice":118}})",
         120.5, 65, 1300},
        // numbers as texts with thousands separators; the quantity spelt right
        {"1501-json-full",
         R"({"ExchangeInstrumentID":"41,001","Touchline":{"LastTradedPrice":"1,120.50",
            "LastTradedQuantity":"75","TotalTradedQuantity":"2,600"}})",
         1120.5, 75, 2600},
        // both spellings: the broker's own one counts
        {"1501-json-full",
         R"({"ExchangeInstrumentID":41001,"Touchline":{"LastTradedPrice":121,
            "LastTradedQuantity":75,"LastTradedQunatity":130}})",
         121, 130, 0},
        // an LTP event carries its fields at the top
        {"1512-json-full", R"({"ExchangeInstrumentID":41001,"LastTradedPrice":122})", 122, 0, 0},
        // with a Touchline record, only its price counts; a nested one is no price at all
        {"1501-json-full", R"({"ExchangeInstrumentID":41001,"LastTradedPrice":9,"Touchline":{}})",
         0, 0, 0},
        {"1501-json-full",
         R"({"ExchangeInstrumentID":41001,"Touchline":{"BidInfo":{"LastTradedPrice":5}}})", 0, 0,
         0},
        {"1501-json-full", R"({"ExchangeInstrumentID":41001,"Touchline":7})", 0, 0, 0},
        {"1501-json-full", R"({"ExchangeInstrumentID":41001,"Touchline":{"LastTradedPrice":[1]}})",
         0, 0, 0},
        // broken, not a record, someone else's instrument, an event nobody reads
        {"1501-json-full", R"({"ExchangeInstrumentID":41001,"Touchline":{"LastTradedPrice":1)", 0,
         0, 0},
        {"1501-json-full", R"([{"ExchangeInstrumentID":41001,"LastTradedPrice":1}])", 0, 0, 0},
        {"1501-json-full", R"("{\"ExchangeInstrumentID\":41001}")", 0, 0, 0},
        {"1501-json-full", R"({"ExchangeInstrumentID":41002,"LastTradedPrice":1})", 0, 0, 0},
        {"1505-json-full", R"({"ExchangeInstrumentID":41001,"LastTradedPrice":1})", 0, 0, 0},
    };
    // A fresh OneLegFeed for each case, so no case sees another's events or greeks state.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        OneLegFeed f;
        f.feed.on_event_text(c.name, c.data);
        const auto deltas = f.events("option_chain_delta");
        const auto touchlines = f.events("touchline");
        // A rejected event publishes neither a delta nor a touchline, nor any other message.
        if (c.price == 0) {
            EXPECT_TRUE(f.published.empty());
            continue;
        }
        ASSERT_EQ(deltas.size(), 1u);
        ASSERT_EQ(touchlines.size(), 1u);
        EXPECT_EQ(deltas[0]["instrument_id"], OneLegFeed::kCall);
        EXPECT_EQ(deltas[0]["price"], c.price);
        EXPECT_EQ(touchlines[0]["last_traded_quantity"], c.last_qty);
        EXPECT_EQ(touchlines[0]["total_traded_quantity"], c.volume);
    }

    // The open interest arrives as text with a thousands separator: "12,500" is read as 12500.
    OneLegFeed f;
    f.feed.on_event_text("1510-json-full",
                         R"({"ExchangeInstrumentID":41001,"OpenInterest":"12,500"})");
    const auto oi = f.events("oi_update");
    ASSERT_EQ(oi.size(), 1u);
    EXPECT_EQ(oi[0]["open_interest"], 12500);
    EXPECT_EQ(oi[0]["instrument_id"], OneLegFeed::kCall);
}

TEST(XtsFeedEvents, GreeksAreSolvedAtMostOncePerIntervalAndTheChainCatchesUp) {
    // Within the interval a new price keeps the greeks of the last solve.
    OneLegFeed slow(std::chrono::hours(1));
    slow.spot(25900);
    slow.trade(120);
    slow.trade(150);
    const auto deltas = slow.events("option_chain_delta");
    ASSERT_EQ(deltas.size(), 2u);
    EXPECT_GT(deltas[0]["greeks"]["iv"].get<double>(), 0.0);
    // The second trade at 150 reuses the greeks solved at 120, so the two greeks objects compare
    // equal.
    EXPECT_EQ(deltas[1]["greeks"], deltas[0]["greeks"]);

    // Once it has passed, a move of the index alone (no trade in the leg) is solved again when
    // the chain is copied, so the chain does not keep greeks of a level long gone.
    OneLegFeed f(0ms);
    f.spot(25900);
    f.trade(120);
    const auto first = f.events("option_chain_delta").back()["greeks"];
    md::PaperMarket market(md::MarketSettings{}, market::Universe{},
                           kz::india_date_of_ms(OneLegFeed::kNow));
    market.set_legs({f.call}, OneLegFeed::kNow);
    (void)f.feed.copy_into(market);
    // The first copy carries the greeks already solved from the trade.
    EXPECT_NEAR(market.legs()[0].greeks.iv, first["iv"].get<double>(), 1e-4);
    // Only the index moves, by 50 points. No new trade arrives for the leg.
    f.spot(25950);
    (void)f.feed.copy_into(market);
    const auto& after = market.legs()[0].greeks;
    // The expected greeks are computed independently: the same price 120, the new spot 25950,
    // strike 25900, and the default rate.
    const auto expected = md::greeks_from_price(
        md::Right::Call, 120, 25950, 25900, md::years_to_expiry(f.call.expiry, OneLegFeed::kNow),
        md::xts::XtsFeedOptions{}.rate);
    ASSERT_TRUE(expected);
    // With the index higher and the call price unchanged, the implied volatility must fall. This
    // shows the copy did not keep the old greeks.
    EXPECT_LT(expected->iv, first["iv"].get<double>() - 0.005) << "the same price, a higher index";
    EXPECT_NEAR(after.iv, expected->iv, 1e-9);
}
