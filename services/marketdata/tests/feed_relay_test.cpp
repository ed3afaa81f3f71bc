// What the service adds on top of a broker's feed: batched frames of its relayed events and
// the market status a new stream client is told.
#include "feed_relay.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "events.hpp"
#include "service.hpp"

using namespace kz;
using namespace kz::md;
using json = nlohmann::json;

namespace {

// Wraps a string as the shared immutable text the stream sends, so batches can be built from
// literals.
net::SharedText text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }
// Deltas and touchlines carry only the id, which is enough for gather_deltas to tell the events
// apart and for the result to show which delta ended up where.
std::string delta(int id) {
    return R"({"event":"option_chain_delta","data":{"instrument_id":)" + std::to_string(id) + "}}";
}
std::string touchline(int id) {
    return R"({"event":"touchline","data":{"exchange_instrument_id":)" + std::to_string(id) + "}}";
}

}  // namespace

TEST(FeedRelay, ABatchClientGetsTheDeltasAsOneListAfterEverythingThatCameBeforeThem) {
    // Delta 1 is lifted out of its place, and delta 2's place receives the combined list. The list
    // therefore comes after the status, touchline 1 and the spot update, and before touchline 2
    // and the OI update. Touchlines stay where they were.
    const std::vector<net::SharedText> batch{
        text(R"({"event":"status","data":{"connected":true}})"),
        text(delta(1)),
        text(touchline(1)),
        text(R"({"event":"spot_update","data":{"index":"nifty","spot":25900.00}})"),
        text(delta(2)),
        text(touchline(2)),
        text(R"({"event":"oi_update","data":{"instrument_id":1}})"),
    };
    std::vector<json> got;
    for (const auto& m : gather_deltas(batch)) got.push_back(json::parse(*m));
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0]["event"], "status");
    EXPECT_EQ(got[1], json::parse(touchline(1)));
    EXPECT_EQ(got[2]["event"], "spot_update");
    EXPECT_EQ(got[3]["event"], "option_chain_deltas");
    // The list holds each delta's data object in arrival order, with the event wrapper removed.
    EXPECT_EQ(got[3]["data"], json::parse(R"([{"instrument_id":1},{"instrument_id":2}])"));
    EXPECT_EQ(got[4], json::parse(touchline(2)));
    EXPECT_EQ(got[5]["event"], "oi_update");

    // One delta or none: nothing to gather, the batch goes out as it is.
    EXPECT_TRUE(gather_deltas({text(delta(1)), text(touchline(1))}).empty());
    EXPECT_TRUE(gather_deltas({text(touchline(1))}).empty());
}

namespace {

// A MarketFeed that reports the xts backend, a non-simulated event-streaming feed, and a connected
// state fixed at construction. It lists no master (with the text "no master"), accepts any
// subscription, makes no steps, has no history and ignores start and stop.
class FakeFeed final : public MarketFeed {
  public:
    explicit FakeFeed(bool connected) : connected_(connected) {}
    std::string_view backend() const override { return "xts"; }
    bool connected() const override { return connected_; }
    bool simulated() const override { return false; }
    bool streams_events() const override { return true; }
    FeedMaster list_master(std::array<double, 2>, Date) override { return {{}, "no master"}; }
    std::string subscribe(const std::vector<market::OptionContract>&) override { return {}; }
    StepResult advance(PaperMarket&, std::int64_t, std::array<bool, 2>) override { return {}; }
    std::optional<std::vector<Candle>> session_history(std::int64_t, const market::OptionContract*,
                                                       Date) override {
        return std::nullopt;
    }
    void start(std::function<void(std::string)>) override {}
    void stop() override {}

  private:
    bool connected_;
};

// A connection that records every text sent to it, parsed as JSON. The mutex keeps send and event
// from touching the list at the same time.
class Recorder final : public net::WsConnection {
  public:
    void send(net::SharedText t) override {
        std::lock_guard lock(mutex_);
        sent_.push_back(json::parse(*t));
    }
    void close() override {}
    std::uint64_t id() const override { return 1; }
    // Returns the data of the first recorded message with that event name, or nothing if none
    // arrived.
    std::optional<json> event(const std::string& name) {
        std::lock_guard lock(mutex_);
        for (const auto& m : sent_)
            if (m["event"] == name) return m["data"];
        return std::nullopt;
    }

  private:
    std::mutex mutex_;
    std::vector<json> sent_;
};

}  // namespace

TEST(FeedRelay, TheMarketStatusAtConnectSaysWhetherTheFeedIsUpAndTheMarketTrades) {
    // The pid in the directory name keeps concurrent test runs from sharing a database.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kz_md_market_status_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const Date monday{std::chrono::year{2027}, std::chrono::month{1}, std::chrono::day{25}};
    struct Case {
        bool feed_up;
        std::unique_ptr<MarketFeed> (*feed)(bool);
        SessionMode session;
        int minute;  // India time on a Monday
        bool open;
    };
    // xts builds a FakeFeed with the case's connected state. paper passes no feed, so the service
    // uses its own paper market, which the cases expect to report connected.
    auto xts = [](bool up) -> std::unique_ptr<MarketFeed> {
        return std::make_unique<FakeFeed>(up);
    };
    auto paper = [](bool) -> std::unique_ptr<MarketFeed> { return nullptr; };
    // Each row gives whether the feed is up, the feed maker, the session mode, the India minute on
    // the Monday, and the expected market_open. For example, 11 * 60 is 11:00 and 20 * 60 is
    // 20:00.
    const Case cases[] = {
        {true, xts, SessionMode::Always, 11 * 60, true},
        {false, xts, SessionMode::Always, 11 * 60, true},
        // A broker's market keeps the exchanges' hours whatever the paper session says.
        {true, xts, SessionMode::Always, 20 * 60, false},
        {true, xts, SessionMode::Exchange, 9 * 60, false},
        // The paper market trades around the clock when told to, and is always connected.
        {true, paper, SessionMode::Always, 20 * 60, true},
        {true, paper, SessionMode::Exchange, 20 * 60, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "feed up " << c.feed_up << ", minute " << c.minute
                                          << ", " << to_string(c.session));
        // The lambda passed below fixes the service's clock at this instant, so market_open
        // depends only on the case.
        const auto at = india_ms(monday, std::chrono::minutes(c.minute));
        const auto db = dir / "md.db";
        // A fresh database per case keeps one service's saved state out of the next.
        std::filesystem::remove(db);
        MarketDataService service(
            MarketSettings{}, market::Universe{}, db.string(), c.session, [at] { return at; },
            c.feed(c.feed_up));
        auto conn = std::make_shared<Recorder>();
        // Opening a stream must send market_status at once, even though start() is never called
        // here.
        service.stream_handlers().on_open(conn);
        const auto status = conn->event("market_status");
        ASSERT_TRUE(status);
        EXPECT_EQ((*status)["connected"], c.feed_up);
        EXPECT_EQ((*status)["status"], c.feed_up ? "Connected" : "Disconnected");
        EXPECT_EQ((*status)["market_open"], c.open);

        // The status answer tells the window's feed watchdog the same session.
        net::Router router;
        service.add_routes(router);
        // The /status route is dispatched in process through the router, with no server involved.
        const auto answer =
            json::parse(router.dispatch(*net::parse_target(net::Verb::get, "/status")).body);
        EXPECT_EQ(answer["market_open"], c.open);
        service.stream_handlers().on_close(conn->id());
    }
    std::filesystem::remove_all(dir);
}
