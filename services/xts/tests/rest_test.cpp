// The XTS session and event socket against the broker double.
#include "kz/xts/rest.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "kz/testing/client.hpp"
#include "kz/testing/service_process.hpp"
#include "kz/xts/socketio.hpp"

using namespace kz;
using namespace kz::xts;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Credentials the double is started with for the interactive API. options() uses kKey unless told
// otherwise, so only a test that passes another key sees a login refused.
constexpr const char* kKey = "ia-key-Zq81";
constexpr const char* kSecret = "ia-secret-Pw55";

// Each test starts its own broker double process. Its environment holds both the interactive and
// the market-data key pairs, and the test reaches it through the port it reports.
class XtsAgainstDouble : public ::testing::Test {
  protected:
    XtsAgainstDouble()
        : double_({.executable = KZ_BROKER_DOUBLE_BIN,
                   .env = {{"DOUBLE_INTERACTIVE_KEY", kKey},
                           {"DOUBLE_INTERACTIVE_SECRET", kSecret},
                           {"DOUBLE_MARKETDATA_KEY", "md-key-Aa12"},
                           {"DOUBLE_MARKETDATA_SECRET", "md-secret-Bb34"}}}) {}

    SessionOptions options(const char* key = kKey) {
        XtsApiSettings api;
        api.root = *parse_url("http://127.0.0.1:" + std::to_string(double_.port()));
        api.app_key = Secret(key);
        api.secret_key = Secret(kSecret);
        return {.api = api,
                .login_path = "/interactive/user/session",
                .timeout = 3000ms,
                .retry = {.rate_limit_attempts = 4, .first_backoff = 10ms, .max_backoff = 40ms},
                .sleep = [this](std::chrono::milliseconds d) { slept_.push_back(d.count()); }};
    }
    // ASSERT_EQ inside a void helper returns from this helper only when it fails. gtest still
    // records the failure, but the calling test keeps running.
    void control(const json& body) {
        ASSERT_EQ(
            kz::testing::http_post_json(double_.port(), "/double/control", body.dump()).status,
            200u);
    }
    // Reads the double's counters, such as order_calls and orders_accepted, as JSON.
    json stats() { return kz::testing::http_get(double_.port(), "/double/stats").json(); }

    // A market buy of 65 on instrument 40001 in NSEFO. Tests change single fields of it, such as a
    // quantity of 0, to provoke a refusal.
    static json market_buy() {
        return {{"exchangeSegment", "NSEFO"},
                {"exchangeInstrumentID", 40001},
                {"productType", "NRML"},
                {"orderType", "Market"},
                {"orderSide", "BUY"},
                {"timeInForce", "DAY"},
                {"orderQuantity", 65},
                {"limitPrice", 0},
                {"stopPrice", 0},
                {"orderUniqueIdentifier", "kz-1"}};
    }

    // Is started in the constructor and lives as long as the fixture. Its port() is read afresh by
    // every request helper.
    kz::testing::ServiceProcess double_;
    // Shared with every session and socket in a test, so the test can check what they register for
    // scrubbing, such as the old token in the first test.
    std::shared_ptr<Redactor> redactor_ = std::make_shared<Redactor>();
    // Waits requested through the sleep hook, in milliseconds and in the order asked.
    std::vector<long long> slept_;
};

}  // namespace

// The first call logs in on demand, so logins becomes 1. After the double expires tokens, the POST
// still succeeds through a second login with a new token, and the double counts exactly one
// accepted order.
TEST_F(XtsAgainstDouble, LogsInOnFirstCallAndOnceMoreWhenTheTokenExpires) {
    Session session(options(), redactor_);
    auto first = session.call(Verb::get, "/interactive/orders", nullptr, Idempotent::Yes);
    ASSERT_TRUE(first.ok()) << first.message;
    EXPECT_EQ(session.logins(), 1u);
    const auto old_token = session.token();

    control({{"expire_tokens", true}});
    auto body = market_buy();
    auto placed = session.call(Verb::post, "/interactive/orders", &body, Idempotent::No);
    ASSERT_TRUE(placed.ok()) << placed.message;
    EXPECT_EQ(session.logins(), 2u);
    EXPECT_NE(session.token(), old_token);
    EXPECT_EQ(stats()["orders_accepted"], 1);
    // The old token is now a secret too: it must not leak through an error text.
    EXPECT_EQ(redactor_->scrub("t=" + old_token), "t=***");
}

// With rate_limit 3 the session waits three times, 10, 20 and then 40ms, doubling from
// first_backoff up to max_backoff. The double still counts a single order call and a single
// accepted order.
TEST_F(XtsAgainstDouble, RateLimitIsRetriedWithGrowingBackOffAndTheOrderIsPlacedOnce) {
    Session session(options(), redactor_);
    ASSERT_TRUE(session.login().ok());
    control({{"rate_limit", 3}});
    auto body = market_buy();
    auto placed = session.call(Verb::post, "/interactive/orders", &body, Idempotent::No);
    ASSERT_TRUE(placed.ok()) << placed.message;
    EXPECT_EQ(slept_, (std::vector<long long>{10, 20, 40}));
    const auto s = stats();
    EXPECT_EQ(s["order_calls"], 1);
    EXPECT_EQ(s["orders_accepted"], 1);

    // Here more calls are rate-limited than rate_limit_attempts allows, so the call ends as
    // RateLimited and no second order is accepted. Setting the limit back to 0 leaves the double
    // in its normal state.
    control({{"rate_limit", 50}});
    placed = session.call(Verb::post, "/interactive/orders", &body, Idempotent::No);
    EXPECT_EQ(placed.outcome, Outcome::RateLimited);
    EXPECT_EQ(stats()["orders_accepted"], 1);
    control({{"rate_limit", 0}});
}

// A login with a wrong app key ends as BrokerError and carries the broker's own text. An order
// with quantity 0 is refused, and its message is passed through word for word.
TEST_F(XtsAgainstDouble, ABrokerRefusalCarriesItsMessageAndNeverTheKeys) {
    Session wrong(options("not-the-key"), redactor_);
    auto login = wrong.login();
    EXPECT_EQ(login.outcome, Outcome::BrokerError);
    EXPECT_NE(login.message.find("Invalid app key"), std::string::npos);

    Session session(options(), redactor_);
    json bad = market_buy();
    bad["orderQuantity"] = 0;
    auto refused = session.call(Verb::post, "/interactive/orders", &bad, Idempotent::No);
    EXPECT_EQ(refused.outcome, Outcome::BrokerError);
    EXPECT_EQ(refused.message, "Order quantity is invalid");
}

// The 300ms timeout is shorter than the double's 1000ms stall, so the POST ends as NoAnswer.
// Because it is Idempotent::No, it must not be sent again, which order_calls staying at 1 confirms
// once the late answer has passed.
TEST_F(XtsAgainstDouble, AnOrderThatGotNoAnswerIsNotSentAgainButAReadIs) {
    auto opts = options();
    opts.timeout = 300ms;
    Session session(opts, redactor_);
    ASSERT_TRUE(session.login().ok());
    control({{"stall_next_ms", 1000}});
    auto body = market_buy();
    auto result = session.call(Verb::post, "/interactive/orders", &body, Idempotent::No);
    EXPECT_EQ(result.outcome, Outcome::NoAnswer);
    std::this_thread::sleep_for(800ms);  // let the double finish its late answer
    EXPECT_EQ(stats()["order_calls"], 1);

    // With nothing listening, a read fails as "no answer" too, and no key leaks into it.
    opts.api.root.port = "1";
    Session nowhere(opts, redactor_);
    // Idempotent::Yes permits a retry, yet the outcome must still be NoAnswer. The message is
    // checked for the raw app key.
    auto read = nowhere.call(Verb::get, "/interactive/orders", nullptr, Idempotent::Yes);
    EXPECT_EQ(read.outcome, Outcome::NoAnswer);
    EXPECT_EQ(read.message.find(kKey), std::string::npos);
}

// Logs in on the market-data API with the md key pair and subscribes instrument 40001 to message
// code 1501. It then opens the event socket with the session's token and user id in the query
// string.
TEST_F(XtsAgainstDouble, SocketDeliversOrderEventsAndReconnectsAfterADropAndAfterSilence) {
    Session md({.api =
                    [&] {
                        // Copies the fixture's API settings and swaps in the market-data keys the
                        // double was started with. Only api and login_path are set for this
                        // session, so its other options keep their defaults.
                        auto o = options();
                        o.api.app_key = Secret("md-key-Aa12");
                        o.api.secret_key = Secret("md-secret-Bb34");
                        return o.api;
                    }(),
                .login_path = "/apimarketdata/auth/login"},
               redactor_);
    ASSERT_TRUE(md.login().ok());
    json sub = {{"instruments", {{{"exchangeSegment", 2}, {"exchangeInstrumentID", 40001}}}},
                {"xtsMessageCode", 1501}};
    ASSERT_TRUE(
        md.call(Verb::post, "/apimarketdata/instruments/subscription", &sub, Idempotent::Yes).ok());

    // The callbacks and the polling loop below both touch these, so events is guarded by m and
    // drops is atomic.
    std::mutex m;
    std::vector<std::string> events;
    std::atomic<int> drops{0};
    SocketIoClient socket(
        {.root = md.root(),
         .path = "/apimarketdata/socket.io/",
         .query = "token=" + md.token() + "&userID=" + md.user_id() + "&publishFormat=JSON",
         .reconnect_delay = 50ms,
         .silence_timeout = 400ms},
        {.on_event =
             [&](const std::string& name, const json& data) {
                 std::lock_guard lock(m);
                 // Checks that a 1501 full event arrives as a JSON object, which means its text
                 // payload has been parsed.
                 if (name == "1501-json-full") EXPECT_TRUE(data.is_object());
                 events.push_back(name);
             },
         .on_state =
             [&](bool up, const std::string&) {
                 // Every report with up false counts as a drop. The two forced failures below
                 // should therefore give at least two.
                 if (!up) ++drops;
             }},
        redactor_);
    socket.start();
    // Polls pred up to 100 times at 50ms, about 5 seconds in all. The final call makes a condition
    // that became true during the last wait still count.
    auto wait_for = [&](auto pred) {
        for (int i = 0; i < 100 && !pred(); ++i) std::this_thread::sleep_for(50ms);
        return pred();
    };
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(m);
        return std::count(events.begin(), events.end(), "1501-json-full") > 0;
    }));
    // After the double drops its sockets, connects reaching 2 shows a reconnect. With the double
    // silent, the third connect has to come from the 400ms silence_timeout.
    control({{"drop_sockets", true}});
    ASSERT_TRUE(wait_for([&] { return socket.connects() >= 2; }));
    control({{"silent", true}});
    ASSERT_TRUE(wait_for([&] { return socket.connects() >= 3; }));
    EXPECT_GE(drops.load(), 2);
    socket.stop();
}

// A broker that takes the connection and then stalls, before or after the upgrade, must
// not hold the socket in a connect that never ends: each attempt gives up in time, and
// the client connects once the broker behaves.
TEST_F(XtsAgainstDouble, ASocketHandshakeThatNeverEndsTimesOutAndIsTriedAgain) {
    // Same market-data login as above, so the socket has a valid token and user id.
    Session md({.api =
                    [&] {
                        auto o = options();
                        o.api.app_key = Secret("md-key-Aa12");
                        o.api.secret_key = Secret("md-secret-Bb34");
                        return o.api;
                    }(),
                .login_path = "/apimarketdata/auth/login"},
               redactor_);
    ASSERT_TRUE(md.login().ok());
    // Each stall point is tried in turn. The 200ms handshake_timeout has to end every attempt, so
    // failures pile up while connects stays 0. Each reason must start with "connect failed" and
    // must not contain the token.
    for (const char* stall : {"upgrade", "open"}) {
        SCOPED_TRACE(stall);
        control({{"stall_sockets", stall}});
        std::mutex m;
        std::vector<std::string> failures;
        SocketIoClient socket({.root = md.root(),
                               .path = "/apimarketdata/socket.io/",
                               .query = "token=" + md.token() + "&userID=" + md.user_id(),
                               .reconnect_delay = 50ms,
                               .handshake_timeout = 200ms},
                              {.on_event = [](const std::string&, const json&) {},
                               .on_state =
                                   [&](bool up, const std::string& why) {
                                       std::lock_guard lock(m);
                                       if (!up) failures.push_back(why);
                                   }},
                              redactor_);
        socket.start();
        // 100 polls at 30ms, about 3 seconds.
        auto wait_for = [&](auto pred) {
            for (int i = 0; i < 100 && !pred(); ++i) std::this_thread::sleep_for(30ms);
            return pred();
        };
        EXPECT_TRUE(wait_for([&] {
            std::lock_guard lock(m);
            return failures.size() >= 2;
        }));
        EXPECT_EQ(socket.connects(), 0u);
        {
            std::lock_guard lock(m);
            for (const auto& why : failures) {
                EXPECT_EQ(why.rfind("connect failed", 0), 0u) << why;
                EXPECT_EQ(why.find(md.token()), std::string::npos) << why;
            }
        }
        // Once the stall is cleared, the next retry, 50ms after a failure, should connect.
        control({{"stall_sockets", ""}});
        EXPECT_TRUE(wait_for([&] { return socket.connected(); }));
        socket.stop();
    }
}

// Numbers pass through unchanged. Text is read with comma separators in Western grouping as well
// as Indian grouping, so 9,87,654.50 gives 987654.5. Empty, null, non-numeric, doubly dotted, NaN,
// infinite and overflowing input all give nullopt.
TEST(BrokerNumbers, ReadNumbersTextsAndThousandsSeparators) {
    const std::pair<json, std::optional<double>> cases[] = {
        {2853.5, 2853.5},
        {"2,853.50", 2853.5},
        {"9,87,654.50", 987654.5},
        {"12", 12.0},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {json(), std::nullopt},
        {"1.2.3", std::nullopt},
        // strtod reads these too, but none is a price or a quantity.
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"-1e999", std::nullopt},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(number_of(in), out) << in.dump();
}

// An event packet is 42 followed by a JSON array of a name and a payload. A payload that is itself
// JSON text is parsed into data, and a namespace prefix like "/ns," is accepted. A packet of
// another type, or one that is not JSON, gives nothing. event_packet writes an object payload
// inline.
TEST(SocketIoPackets, EventsAreReadWithTheirTextPayloadParsed) {
    auto e = parse_event_packet(R"(42["order","{\"AppOrderID\":7}"])");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "order");
    EXPECT_EQ(e->data["AppOrderID"], 7);
    EXPECT_TRUE(parse_event_packet(R"(42/ns,["x",{"a":1}])"));
    EXPECT_FALSE(parse_event_packet("3"));
    EXPECT_FALSE(parse_event_packet("42not json"));
    EXPECT_EQ(event_packet("a", json{{"b", 1}}), R"(42["a",{"b":1}])");
}

// The feed's quick split must read every packet it accepts exactly as the full parse does,
// and leave to the full parse whatever it cannot split.
TEST(SocketIoPackets, TheQuickSplitAgreesWithTheFullParseOrLeavesThePacketToIt) {
    // Each case pairs a packet with whether split_event_packet should accept it. The comments next
    // to the rejected cases give the reason for each.
    const std::pair<const char*, bool> cases[] = {
        {R"(42["1501-json-full","{\"ExchangeInstrumentID\":41001,\"Touchline\":{\"LastTradedPrice\":120.5}}"])",
         true},
        {R"(42/apimarketdata,["1510-json-full","{\"OpenInterest\":12500}"])", true},
        {" 42[ \"x\" , \"{\\\"a\\\":\\\"b\\\\\\\\c\\/d\\\\n\\\"}\" ] ", false},  // "42" must lead
        {"42[ \"x\" , \"{\\\"a\\\":\\\"b\\\\\\\\c\\/d\\\\n\\\"}\" ] ", true},
        {R"(42["x","{\"a\":\"\u00e9\"}"])", false},  // a \u escape: the full parse decodes it
        {R"(42["x","{\"a\":\"\\u00e9\"}"])", true},  // one in the payload's own text
        {R"(42["x",{"a":1}])", false},               // a payload that is no string
        {R"(42["x","{}","{}"])", false},             // a second argument
        {R"(42["x\"y","{}"])", false},               // an escaped name
        {R"(42["x"])", false},
        {R"(42["x","{\"a\":1}")", false},  // unterminated
        {"42[\"x\",\"a\tb\"]", false},     // a raw control character in a string
        {"3", false},
    };
    // A fresh scratch string is used for each case. split->data is text, hence the json::parse
    // before comparing it with the fully parsed object.
    for (const auto& [packet, splits] : cases) {
        SCOPED_TRACE(packet);
        std::string scratch;
        const auto split = split_event_packet(packet, scratch);
        ASSERT_EQ(split.has_value(), splits);
        // A packet the split rejects is not compared here. It only has to be left to
        // parse_event_packet.
        if (!split) continue;
        const auto parsed = parse_event_packet(packet);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(split->name, parsed->name);
        EXPECT_EQ(json::parse(split->data), parsed->data);
    }
}
