// broker_double: a small stand-in for an XTS broker, for the services' tests and benches.
// It speaks the documented subset of both APIs (login, instrument master, subscription,
// OHLC, quotes, orders, book, positions, balance, and the two socket.io event sockets)
// and can be told to misbehave through "/double/control": expire every token, refuse the
// next calls with a rate-limit error, drop the sockets, go silent, reject the next order.
//
// Start: broker_double [port]  (0 or absent: a free port). Prints "listening on 127.0.0.1:<port>".
// Keys accepted at login: env DOUBLE_MARKETDATA_KEY/SECRET and DOUBLE_INTERACTIVE_KEY/SECRET.

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Falls back both when the variable is unset and when it is set but empty.
std::string env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// One socket.io packet as a finished WebSocket text frame (server to client: no mask), so the
// writer hands a whole burst to the socket in one write instead of one frame at a time.
using Frame = std::shared_ptr<const std::string>;
// Built once per packet, so the same frame can be queued to many clients without copying its
// bytes.
Frame text_frame(std::string_view payload) {
    std::string frame;
    frame.reserve(payload.size() + 10);
    frame.push_back(static_cast<char>(0x81));  // FIN, text
    const auto n = payload.size();
    // A 100-byte payload takes the length in one byte; 200 bytes give 126 then 0x00 0xC8; 70000
    // bytes give 127 then eight bytes, most significant first.
    if (n < 126) {
        frame.push_back(static_cast<char>(n));
    } else if (n <= 0xFFFF) {
        frame.push_back(static_cast<char>(126));
        for (int shift : {8, 0}) frame.push_back(static_cast<char>((n >> shift) & 0xFF));
    } else {
        frame.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(static_cast<char>((static_cast<std::uint64_t>(n) >> shift) & 0xFF));
    }
    frame.append(payload);
    return std::make_shared<const std::string>(std::move(frame));
}

// One connected event socket; a writer thread drains its queue.
struct SocketClient {
    // Routes traffic: stream_loop feeds only "marketdata" clients and broadcast only "interactive"
    // ones.
    std::string api;  // "marketdata" or "interactive"
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Frame> queue;
    // The writer leaves only once closed is set and the queue is drained, so a last message such
    // as "Invalid Token" still goes out.
    bool closed = false;
    static constexpr std::size_t kMaxQueued = 200000;  // a stuck reader must not eat the machine
    // False when the queue is full and the text was dropped.
    bool push(std::string_view text) { return push_frames({text_frame(text)}) == 1; }
    // Queues what fits; says how many were queued.
    std::size_t push_frames(const std::vector<Frame>& frames) {
        std::size_t queued = 0;
        {
            std::lock_guard lock(mutex);
            // With 199990 frames waiting and a batch of 20, only 10 are queued; the inner min
            // keeps the subtraction from going below zero.
            queued = std::min(frames.size(), kMaxQueued - std::min(kMaxQueued, queue.size()));
            queue.insert(queue.end(), frames.begin(),
                         frames.begin() + static_cast<std::ptrdiff_t>(queued));
        }
        // Wakes the writer only when something was added.
        if (queued > 0) wake.notify_one();
        return queued;
    }
    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        // Wakes the writer at once instead of leaving it to its 50 ms timeout.
        wake.notify_one();
    }
};

struct Order {
    long long id = 0;
    // Replaced whole on each status change; the original request lives separately in requests_.
    json record;  // as the broker reports it
};

// Every piece of state below sits under mutex_: HTTP handlers, socket attach and detach, and the
// streaming thread all take it before touching anything.
class Double {
  public:
    // ---- controls ----
    json control(const json& body) {
        std::lock_guard lock(mutex_);
        if (body.value("expire_tokens", false)) {
            // Subscriptions belong to a session: a new login starts with none.
            tokens_.clear();
            subscribed_.clear();
        }
        // Counts the next calls to refuse; each refused call uses one up.
        if (body.contains("rate_limit")) rate_limit_ = body["rate_limit"].get<int>();
        if (body.contains("reject_next")) reject_next_ = body["reject_next"].get<std::string>();
        if (body.contains("silent")) silent_ = body["silent"].get<bool>();
        if (body.contains("stream_interval_ms"))
            stream_interval_ = std::chrono::milliseconds(body["stream_interval_ms"].get<int>());
        if (body.contains("burst")) burst_ = body["burst"].get<int>();
        if (body.contains("stall_next_ms")) stall_next_ms_ = body["stall_next_ms"].get<int>();
        if (body.contains("stall_master_ms")) stall_master_ms_ = body["stall_master_ms"].get<int>();
        // "upgrade": take the socket's connection and never answer the upgrade; "open":
        // upgrade, then never say "0"/"40"; "": behave.
        if (body.contains("stall_sockets"))
            stall_sockets_ = body["stall_sockets"].get<std::string>();
        // Keys are instrument ids as text; a new price changes that instrument's base, so its
        // touchline cycle is rebuilt on the next stream round.
        if (body.contains("prices"))
            for (auto& [k, v] : body["prices"].items()) prices_[std::stoll(k)] = v.get<double>();
        // Closing wakes each writer, which detaches its client and shuts the connection.
        if (body.value("drop_sockets", false)) {
            for (auto& c : sockets_) c->close();
        }
        return {{"ok", true}};
    }
    json stats() {
        std::lock_guard lock(mutex_);
        return {{"logins", logins_},
                {"order_calls", order_calls_},
                {"orders_accepted", orders_.size()},
                {"rate_limited", rate_limited_calls_},
                {"subscribed", subscribed_.size()},
                {"subscribe_calls", subscribe_calls_},
                {"socket_connects", socket_connects_},
                {"sockets", sockets_.size()},
                {"ohlc_calls", ohlc_calls_},
                {"stream_events", stream_events_}};
    }

    // ---- HTTP ----
    std::pair<unsigned, json> handle(http::verb method, const std::string& target,
                                     const std::string& auth, const std::string& body_text) {
        const auto q = target.find('?');
        const std::string path = target.substr(0, q);
        const std::string query = q == std::string::npos ? "" : target.substr(q + 1);
        // Exceptions are switched off here, so a body that is not JSON becomes a discarded value
        // instead of throwing.
        const json body = json::parse(body_text.empty() ? "{}" : body_text, nullptr, false);
        // Control, stats and both logins come before the rate limit and the token check, so they
        // still work while those are armed or every token has expired.
        if (path == "/double/control") return {200, control(body)};
        if (path == "/double/stats") return {200, stats()};
        if (path == "/apimarketdata/auth/login") return login(body, "MARKETDATA");
        if (path == "/interactive/user/session") return login(body, "INTERACTIVE");

        std::unique_lock lock(mutex_);
        if (rate_limit_ > 0) {
            --rate_limit_;
            ++rate_limited_calls_;
            return {429, error("e-apirl-0004", "Too many requests. Please try after some time")};
        }
        // The Authorization header must equal an issued token exactly.
        if (!tokens_.count(auth)) return {401, error("e-session-0007", "Invalid Token")};
        if (path == "/apimarketdata/instruments/master") {
            // The answer is built under the lock; exchange makes the stall one-shot, and the sleep
            // runs unlocked so other calls proceed meanwhile.
            auto answer = ok(master_text(body));
            if (const int stall = std::exchange(stall_master_ms_, 0); stall > 0) {
                lock.unlock();  // a full master takes a while to build and send
                std::this_thread::sleep_for(std::chrono::milliseconds(stall));
            }
            return {200, std::move(answer)};
        }
        if (path == "/apimarketdata/instruments/subscription") return subscribe(body);
        if (path == "/apimarketdata/instruments/ohlc") {
            ++ohlc_calls_;
            return {200, ok({{"dataReponse", ohlc_text(query)}})};
        }
        if (path == "/apimarketdata/instruments/quotes") return {200, ok(quotes(body))};
        if (path == "/interactive/orders" && method == http::verb::post) {
            // Takes the order, then answers too late: the caller cannot know it went in.
            auto answer = place(body, lock);
            if (const int stall = std::exchange(stall_next_ms_, 0); stall > 0) {
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(stall));
            }
            return answer;
        }
        if (path == "/interactive/orders" && method == http::verb::put) return modify(body, lock);
        if (path == "/interactive/orders" && method == http::verb::delete_)
            return cancel(query_value(query, "appOrderID"), lock);
        if (path == "/interactive/orders" && method == http::verb::get) {
            json list = json::array();
            // orders_ is a map, so the book lists orders by ascending id.
            for (auto& [id, o] : orders_) list.push_back(o.record);
            return {200, ok(list)};
        }
        if (path == "/interactive/portfolio/positions") {
            json list = json::array();
            for (auto& [id, p] : positions_) list.push_back(p);
            return {200, ok({{"positionList", list}})};
        }
        if (path == "/interactive/user/balance") {
            // Fixed figures in the broker's comma-grouped text form, not numbers.
            return {200, ok({{"BalanceList",
                              {{{"limitHeader", {{"clientID", "DBL01"}}},
                                {"limitObject",
                                 {{"RMSSubLimits",
                                   {{"netMarginAvailable", "9,87,654.50"},
                                    {"marginUtilized", "12,345.50"},
                                    {"cashAvailable", "10,00,000"},
                                    {"collateral", "0"},
                                    {"MTM", "0"},
                                    {"UnrealizedMTM", "0"}}}}}}}}})};
        }
        return {404, error("e-double-404", "No such endpoint")};
    }

    // ---- sockets ----
    void attach(const std::shared_ptr<SocketClient>& client, const std::string& query) {
        std::lock_guard lock(mutex_);
        // Counted even when the token is refused.
        ++socket_connects_;
        if (!tokens_.count(query_value(query, "token"))) {
            // A socket.io error packet; closing right after lets the writer send it and then end
            // the connection.
            client->push("44\"Invalid Token\"");
            client->close();
            return;
        }
        // The engine.io open packet, with no upgrades offered, then the socket.io connect "40" and
        // a "joined" event, queued in that order.
        client->push(R"(0{"sid":"dbl","upgrades":[],"pingInterval":25000,"pingTimeout":60000})");
        client->push("40");
        // The event's data is itself JSON text inside the array, the same shape the market data
        // events use.
        client->push("42" + json::array({"joined", "{\"message\":\"joined\"}"}).dump());
        // Registered last, so stream and order frames can only follow the handshake.
        sockets_.push_back(client);
    }
    std::string stall_sockets() {
        std::lock_guard lock(mutex_);
        return stall_sockets_;
    }
    void detach(const std::shared_ptr<SocketClient>& client) {
        std::lock_guard lock(mutex_);
        std::erase(sockets_, client);
    }

    // Streams touchline, LTP and OI events for everything subscribed. Each instrument's
    // touchlines run through a cycle of kPhases ticks (its price up to 0.95 above its level),
    // framed once per instrument and level: a bench's flood then costs the double little
    // more than a pointer per event. A broker's server does not share the trader's machine,
    // so the double's share of this one should be as small as it can be made.
    void stream_loop(std::atomic<bool>& running) {
        // Keeps counting across rounds and bursts; it picks each round's phase and decides when
        // open interest is sent.
        long long tick = 0;
        std::vector<Frame> batch;
        while (running) {
            std::chrono::milliseconds interval;
            {
                std::lock_guard lock(mutex_);
                // Read under the lock each round, so a changed interval applies from the next
                // sleep on.
                interval = stream_interval_;
                if (!silent_ && !subscribed_.empty()) {
                    // Each burst round sends one touchline per subscribed id, all batched, and on
                    // every fifth tick an open-interest event as well.
                    for (int b = 0; b < burst_; ++b) {
                        ++tick;
                        batch.clear();
                        // Tick 23 gives phase 3, a last price of base + 0.15.
                        const auto phase = static_cast<std::size_t>(tick % kPhases);
                        for (auto id : subscribed_) {
                            batch.push_back(touchline_of(id)[phase]);
                            // Open interest grows through the day, cycle or not: a
                            // restarted service must see it move past the day's first.
                            if (tick % 5 == 0) batch.push_back(oi_frame(id, 100000 + tick * 10));
                        }
                        // The same batch goes to each market data socket; stream_events_ counts
                        // only the frames that fit in a client's queue.
                        for (auto& c : sockets_)
                            if (c->api == "marketdata")
                                stream_events_ += static_cast<long long>(c->push_frames(batch));
                    }
                }
            }
            // Sleeps with the lock released, so requests and controls are not held up.
            std::this_thread::sleep_for(interval);
        }
    }

  private:
    static json ok(json result) {
        return {{"type", "success"},
                {"code", "s-response-0001"},
                {"description", "ok"},
                {"result", std::move(result)}};
    }
    static json error(const char* code, const std::string& description) {
        return {{"type", "error"}, {"code", code}, {"description", description}};
    }
    // "a=1&token=abc" with name "token" gives "abc"; a missing name gives an empty string. Values
    // are not percent-decoded.
    static std::string query_value(const std::string& query, const std::string& name) {
        std::size_t at = 0;
        while (at <= query.size()) {
            auto amp = query.find('&', at);
            auto part = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
            auto eq = part.find('=');
            if (eq != std::string::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
            if (amp == std::string::npos) break;
            at = amp + 1;
        }
        return {};
    }
    // The master's BSEFO ids start at 840000 and so fall in segment 12; NSEFO ids from 40000 fall
    // in segment 2.
    static int segment_of(long long id) { return id >= 800000 || id == 26065 ? 12 : 2; }
    double price_of(long long id) const {
        auto it = prices_.find(id);
        // Without a set price, id 40007 trades at 107.
        return it != prices_.end() ? it->second : 100.0 + static_cast<double>(id % 50);
    }

    static constexpr long long kPhases = 20;
    // One instrument's touchline events, phase by phase, framed for the level they were made at.
    struct Cycle {
        double base = 0;
        std::array<Frame, kPhases> touchline;
    };
    const std::array<Frame, kPhases>& touchline_of(long long id) {
        const double base = price_of(id);
        auto& cycle = cycles_[id];
        // A null first frame means the cycle was never built; otherwise it is reused while the
        // base price holds.
        if (cycle.touchline[0] && cycle.base == base) return cycle.touchline;
        cycle.base = base;
        for (long long phase = 0; phase < kPhases; ++phase) {
            // Phase 0 trades at the base and phase 19 at base + 0.95; the bid sits 0.05 below and
            // the ask 0.05 above.
            const double ltp = base + 0.05 * static_cast<double>(phase);
            char packet[640];
            const int n =
                std::snprintf(packet, sizeof packet,
                              R"(42["1501-json-full","{\"MessageCode\":1501,)"
                              R"(\"ExchangeSegment\":%d,\"ExchangeInstrumentID\":%lld,)"
                              R"(\"ExchangeTimeStamp\":%lld,\"Touchline\":{)"
                              R"(\"LastTradedPrice\":%.2f,\"LastTradedQunatity\":65,)"
                              R"(\"TotalTradedQuantity\":%lld,\"AverageTradedPrice\":%.2f,)"
                              R"(\"Open\":%.2f,\"High\":%.2f,\"Low\":%.2f,\"Close\":%.2f,)"
                              R"(\"BidInfo\":{\"Price\":%.2f,\"Size\":650},)"
                              R"(\"AskInfo\":{\"Price\":%.2f,\"Size\":650}}}"])",
                              segment_of(id), id, 1450000000 + phase, ltp, 1000 + phase, base, base,
                              base + 1, base - 1, base, ltp - 0.05, ltp + 0.05);
            cycle.touchline[static_cast<std::size_t>(phase)] =
                text_frame(std::string_view(packet, static_cast<std::size_t>(n)));
        }
        return cycle.touchline;
    }
    // Built fresh every time, since the open interest differs from call to call.
    static Frame oi_frame(long long id, long long oi) {
        char packet[256];
        const int n = std::snprintf(
            packet, sizeof packet,
            R"(42["1510-json-full","{\"ExchangeInstrumentID\":%lld,\"ExchangeSegment\":%d,)"
            R"(\"MessageCode\":1510,\"OpenInterest\":%lld}"])",
            id, segment_of(id), oi);
        return text_frame(std::string_view(packet, static_cast<std::size_t>(n)));
    }

    std::pair<unsigned, json> login(const json& body, const std::string& api) {
        const auto key = env(("DOUBLE_" + api + "_KEY").c_str(), "");
        const auto secret = env(("DOUBLE_" + api + "_SECRET").c_str(), "");
        // An empty key refuses every login, so a variable left unset locks that API out entirely.
        if (!body.is_object() || body.value("appKey", "") != key ||
            body.value("secretKey", "") != secret || key.empty()) {
            return {400, error("e-user-0005", "Invalid app key or secret key")};
        }
        std::lock_guard lock(mutex_);
        ++logins_;
        // The first two letters of the API name, then a sequence shared by both APIs: a third
        // login on market data gives "MA-token-3-" followed by the fixed suffix.
        std::string token = api.substr(0, 2) + "-token-" + std::to_string(++token_seq_) + "-x7Hq";
        tokens_.insert(token);
        return {200, ok({{"token", token}, {"userID", "DBL01"}, {"isInvestorClient", false}})};
    }

    // Pipe-separated master rows as the broker sends them (options carry the freeze
    // quantity as the exchange's trip value, one above the largest order allowed).
    static std::string master_text(const json& body) {
        std::string out;
        // Only the segments asked for are listed; a request naming neither gets an empty master.
        const auto segments = body.value("exchangeSegmentList", json::array());
        auto has = [&](const char* s) {
            for (auto& v : segments)
                if (v == s) return true;
            return false;
        };
        struct Idx {
            const char* seg;
            const char* name;
            long long base;
            int step;
            int lot;
            int trip;
            long long first_id;
        };
        std::vector<Idx> idx;
        // Each index lists 21 strikes centred on its base: NIFTY from 25400 to 26400 in steps of
        // 50.
        if (has("NSEFO")) idx.push_back({"NSEFO", "NIFTY", 25900, 50, 65, 1756, 40000});
        if (has("BSEFO")) idx.push_back({"BSEFO", "SENSEX", 85000, 100, 20, 1001, 840000});
        // Two weekly expiries, one and two weeks from today, so that a service running on
        // today's clock always finds them listed.
        std::string expiries[2], expiry_text[2];
        static constexpr const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                  "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
        for (int e = 0; e < 2; ++e) {
            // Counted from today's UTC date, 7 and 14 days on.
            const std::chrono::year_month_day d{
                std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) +
                std::chrono::days(7 * (e + 1))};
            char iso[32], text[16];
            // One form for the expiry column (date with a fixed time of day), another for the
            // description and display name (day, month name, year).
            std::snprintf(iso, sizeof iso, "%04d-%02u-%02uT14:30:00", int(d.year()),
                          unsigned(d.month()), unsigned(d.day()));
            std::snprintf(text, sizeof text, "%02u%s%04d", unsigned(d.day()),
                          kMonths[unsigned(d.month()) - 1], int(d.year()));
            expiries[e] = iso;
            expiry_text[e] = text;
        }
        for (auto& i : idx) {
            // The id runs on across both expiries: 2 expiries, 21 strikes and 2 types make 84
            // rows, so NIFTY takes ids 40000 to 40083.
            long long id = i.first_id;
            for (int e = 0; e < 2; ++e) {
                for (int k = -10; k <= 10; ++k) {
                    const long long strike = i.base + k * i.step;
                    for (int t = 3; t <= 4; ++t) {
                        const char* ot = t == 3 ? "CE" : "PE";
                        // The token column follows the id; taken apart from the increment so
                        // every compiler writes the same master.
                        const long long row_id = id++;
                        // Column order matches parse_master's Field positions: trip at 10, tick at
                        // 11, lot at 12, underlying at 14, expiry at 16, strike at 17, type 3 or 4
                        // at 18, display name at 19, with 22 fields in all.
                        out += std::string(i.seg) + "|" + std::to_string(row_id) + "|2|" + i.name +
                               "|" + i.name + expiry_text[e] + std::to_string(strike) + ot +
                               "|OPTIDX|" + i.name + "-OPTIDX|" + std::to_string((row_id + 1) * 7) +
                               "|9999|0.05|" + std::to_string(i.trip) + "|0.05|" +
                               std::to_string(i.lot) + "|1|" +
                               (i.name == std::string("NIFTY") ? "26000" : "26065") + "|" + i.name +
                               "|" + expiries[e] + "|" + std::to_string(strike) + "|" +
                               std::to_string(t) + "|" + i.name + " " + expiry_text[e] + " " + ot +
                               " " + std::to_string(strike) + "|1|1\n";
                    }
                }
            }
        }
        return out;
    }

    // Runs with mutex_ held by handle. A call succeeds when at least one id is new; a call whose
    // ids are all known, or that lists none, gets the "already subscribed" refusal.
    std::pair<unsigned, json> subscribe(const json& body) {
        ++subscribe_calls_;
        bool any_new = false;
        for (auto& i : body.value("instruments", json::array())) {
            auto id = i.value("exchangeInstrumentID", 0LL);
            if (subscribed_.insert(id).second) any_new = true;
        }
        if (!any_new) return {400, error("e-session-0002", "Instrument Already Subscribed !")};
        return {200, ok({{"mdp", body.value("xtsMessageCode", 1501)},
                         {"quotesList", json::array()},
                         {"listQuotes", json::array()}})};
    }

    // Each quote is itself JSON text inside the list, not a nested object.
    json quotes(const json& body) {
        json list = json::array();
        for (auto& i : body.value("instruments", json::array())) {
            auto id = i.value("exchangeInstrumentID", 0LL);
            list.push_back(json{{"ExchangeInstrumentID", id},
                                {"Touchline", {{"LastTradedPrice", price_of(id)}}}}
                               .dump());
        }
        return {{"listQuotes", list}};
    }

    // One-minute bars "epoch|open|high|low|close|volume|oi|," from startTime for 30 bars.
    std::string ohlc_text(const std::string& query) {
        const auto id = std::atoll(query_value(query, "exchangeInstrumentID").c_str());
        const double base = price_of(id);
        std::string out;
        long long start = 1765770300;  // 15-12-2025 09:15 IST unless startTime says
        // startTime "Dec 15 2025 091500" (India time; %20 for the spaces).
        std::string when = query_value(query, "startTime");
        // Turns each "%20" back into a space before the text is scanned.
        for (std::size_t at; (at = when.find("%20")) != std::string::npos;)
            when.replace(at, 3, " ");
        char mon[4] = {};
        int day = 0, year = 0, hhmmss = 0;
        // A missing or unreadable startTime leaves the fixed start in place.
        if (std::sscanf(when.c_str(), "%3s %d %d %d", mon, &day, &year, &hhmmss) == 4) {
            static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
            const auto m = kMonths.find(mon);
            // Only a match at a multiple of 3 is a real month name: "Mar" is found at 6, giving
            // month 3.
            if (m != std::string::npos && m % 3 == 0) {
                const auto date = std::chrono::sys_days{std::chrono::year{year} /
                                                        std::chrono::month{unsigned(m / 3 + 1)} /
                                                        std::chrono::day{unsigned(day)}};
                // "091500" scans as 91500: 9 h and 15 min add 33300 s to the day's start before
                // the offset comes off.
                start = date.time_since_epoch().count() * 86400LL + (hhmmss / 10000) * 3600 +
                        (hhmmss / 100 % 100) * 60 - 19800;  // India is UTC+05:30
            }
        }
        // Bar m opens at base + 0.5 m, spans one point either side, closes 0.25 above its open,
        // and has volume 100 + m and zero open interest.
        for (int m = 0; m < 30; ++m) {
            const double o = base + m * 0.5;
            out += std::to_string(start + 60 * m) + "|" + std::to_string(o) + "|" +
                   std::to_string(o + 1) + "|" + std::to_string(o - 1) + "|" +
                   std::to_string(o + 0.25) + "|" + std::to_string(100 + m) + "|0|,";
        }
        return out;
    }

    json order_record(long long id, const json& req, const char* status, long long filled,
                      double avg, const std::string& reason) {
        const bool sell = req.value("orderSide", "BUY") == "SELL";
        char avg_text[32];
        std::snprintf(avg_text, sizeof avg_text, "%.2f", avg);
        std::string with_commas = avg_text;  // "2853.50" -> "2,853.50"
        // "2853.50" gets a comma before index 1, giving "2,853.50"; "1234567.00" gets them before
        // 4, then 1, giving "1,234,567.00".
        for (int at = static_cast<int>(with_commas.find('.')) - 3; at > 0; at -= 3)
            with_commas.insert(static_cast<std::size_t>(at), ",");
        return {
            {"LoginID", "DBL01"},
            {"ClientID", "DBL01"},
            {"AppOrderID", id},
            {"ExchangeOrderID",
             filled > 0 || std::string(status) == "New" ? std::to_string(1000000 + id) : ""},
            {"ExchangeSegment", req.value("exchangeSegment", "NSEFO")},
            {"ExchangeInstrumentID", req.value("exchangeInstrumentID", 0LL)},
            {"OrderSide", sell ? "Sell" : "Buy"},
            {"OrderType", req.value("orderType", "Market")},
            {"ProductType", req.value("productType", "NRML")},
            {"TimeInForce", req.value("timeInForce", "DAY")},
            {"OrderPrice", req.value("limitPrice", 0.0)},
            {"OrderQuantity", req.value("orderQuantity", 0LL)},
            {"OrderStopPrice", req.value("stopPrice", 0.0)},
            {"OrderStatus", status},
            {"OrderAverageTradedPrice", with_commas},
            {"LeavesQuantity", req.value("orderQuantity", 0LL) - filled},
            {"CumulativeQuantity", filled},
            {"OrderDisclosedQuantity", 0},
            {"OrderGeneratedDateTime", "15-12-2025 10:15:30"},
            {"ExchangeTransactTime", "15-12-2025 10:15:31"},
            {"LastUpdateDateTime", "2025-12-15T10:15:31.250"},
            {"CancelRejectReason", reason},
            {"OrderUniqueIdentifier", req.value("orderUniqueIdentifier", "")},
            {"TradingSymbol", "DOUBLE-" + std::to_string(req.value("exchangeInstrumentID", 0LL))}};
    }

    // Runs under mutex_, like every caller here; order, trade and position events reach only
    // interactive sockets.
    void broadcast(const char* event, const json& record) {
        const auto packet = "42" + json::array({event, record.dump()}).dump();
        for (auto& c : sockets_)
            if (c->api == "interactive") c->push(packet);
    }

    // Clients see PendingNew first, then the outcome: a rejection while reject_next_ is armed
    // (used up by this order), a fill at price_of for a market order with trade and position
    // events in between, or for anything else an order that stays New.
    std::pair<unsigned, json> place(const json& req, std::unique_lock<std::mutex>&) {
        ++order_calls_;
        if (!req.is_object() || req.value("orderQuantity", 0LL) <= 0)
            return {400, error("e-orders-0005", "Order quantity is invalid")};
        const long long id = next_order_++;
        const long long qty = req.value("orderQuantity", 0LL);
        const long long instrument = req.value("exchangeInstrumentID", 0LL);
        Order o{id, order_record(id, req, "New", 0, 0.0, "")};
        requests_[id] = req;
        broadcast("order", order_record(id, req, "PendingNew", 0, 0.0, ""));
        if (!reject_next_.empty()) {
            o.record = order_record(id, req, "Rejected", 0, 0.0, reject_next_);
            reject_next_.clear();
        } else if (req.value("orderType", "") == "Market" ||
                   req.value("orderType", "") == "MARKET") {
            const double px = price_of(instrument);
            o.record = order_record(id, req, "Filled", qty, px, "");
            json trade = o.record;
            trade["ExecutionID"] = "T" + std::to_string(id);
            trade["LastTradedPrice"] = px;
            trade["LastTradedQuantity"] = qty;
            broadcast("trade", trade);
            const bool sell = req.value("orderSide", "BUY") == "SELL";
            auto& p = positions_[instrument];
            if (!p.is_object()) p = json::object();
            // Quantities and amounts add onto the instrument's earlier position; the net is bought
            // minus sold.
            const long long buy = p.value("OpenBuyQuantity", 0LL) + (sell ? 0 : qty);
            const long long sold = p.value("OpenSellQuantity", 0LL) + (sell ? qty : 0);
            // Amounts are kept as text in the position, so they are read back with stod before
            // adding.
            const double buy_amt =
                std::stod(p.value("BuyAmount", std::string("0"))) + (sell ? 0 : px * qty);
            const double sell_amt =
                std::stod(p.value("SellAmount", std::string("0"))) + (sell ? px * qty : 0);
            p = {{"AccountID", "DBL01"},
                 {"ExchangeSegment", req.value("exchangeSegment", "NSEFO")},
                 {"ExchangeInstrumentId", instrument},
                 {"ProductType", req.value("productType", "NRML")},
                 {"TradingSymbol", "DOUBLE-" + std::to_string(instrument)},
                 {"OpenBuyQuantity", buy},
                 {"OpenSellQuantity", sold},
                 {"Quantity", buy - sold},
                 {"NetQty", buy - sold},
                 {"BuyAmount", std::to_string(buy_amt)},
                 {"SellAmount", std::to_string(sell_amt)}};
            broadcast("position", p);
        }
        broadcast("order", o.record);
        orders_[id] = o;
        return {200, ok({{"AppOrderID", id},
                         {"OrderUniqueIdentifier", req.value("orderUniqueIdentifier", "")},
                         {"ClientID", "DBL01"}})};
    }

    // Only an order still "New" can change; anything filled, rejected or cancelled is refused.
    std::pair<unsigned, json> modify(const json& req, std::unique_lock<std::mutex>&) {
        const long long id = req.value("appOrderID", 0LL);
        auto it = orders_.find(id);
        if (it == orders_.end() || it->second.record.value("OrderStatus", "") != "New")
            return {400, error("e-orders-0010", "Order is not open")};
        auto& r = requests_[id];
        // Each field not given keeps the value of the stored request.
        r["orderQuantity"] = req.value("modifiedOrderQuantity", r.value("orderQuantity", 0LL));
        r["limitPrice"] = req.value("modifiedLimitPrice", r.value("limitPrice", 0.0));
        r["orderType"] = req.value("modifiedOrderType", r.value("orderType", "Limit"));
        // Clients see a "Replaced" event and then the same record back at "New".
        it->second.record = order_record(id, r, "Replaced", 0, 0.0, "");
        broadcast("order", it->second.record);
        it->second.record["OrderStatus"] = "New";
        broadcast("order", it->second.record);
        return {200, ok({{"AppOrderID", id}})};
    }

    std::pair<unsigned, json> cancel(const std::string& id_text, std::unique_lock<std::mutex>&) {
        const long long id = std::atoll(id_text.c_str());
        auto it = orders_.find(id);
        // The same rule as modify: only a "New" order can be cancelled.
        if (it == orders_.end() || it->second.record.value("OrderStatus", "") != "New")
            return {400, error("e-orders-0011", "Order cannot be cancelled")};
        it->second.record =
            order_record(id, requests_[id], "Cancelled", 0, 0.0, "Cancelled by user");
        broadcast("order", it->second.record);
        return {200, ok({{"AppOrderID", id}})};
    }

    std::mutex mutex_;
    std::set<std::string> tokens_;
    long long token_seq_ = 0;
    int logins_ = 0;
    int rate_limit_ = 0;
    int rate_limited_calls_ = 0;
    int order_calls_ = 0;
    int subscribe_calls_ = 0;
    int socket_connects_ = 0;
    int ohlc_calls_ = 0;
    // Lets stats report how much of a flood the clients were actually handed.
    long long stream_events_ = 0;  // market data socket events queued for a client
    bool silent_ = false;
    int burst_ = 1;
    int stall_next_ms_ = 0;
    int stall_master_ms_ = 0;
    std::string stall_sockets_;
    // With one burst per round, each subscribed instrument gets five touchlines a second.
    std::chrono::milliseconds stream_interval_{200};
    std::string reject_next_;
    // Order ids start at 1001 and never repeat.
    long long next_order_ = 1001;
    std::map<long long, Order> orders_;
    std::map<long long, json> requests_;
    std::map<long long, json> positions_;
    std::map<long long, double> prices_;
    std::set<long long> subscribed_;
    // One cycle per instrument that has streamed, kept for as long as the double runs.
    std::map<long long, Cycle> cycles_;
    std::vector<std::shared_ptr<SocketClient>> sockets_;
};

// Holds a connection without a word while the double is told to stall in `mode`.
template <typename Stream>
void stall_while(Double& dbl, const std::string& mode, Stream&) {
    while (dbl.stall_sockets() == mode) std::this_thread::sleep_for(20ms);
}

void serve_socket(Double& dbl, tcp::socket socket, http::request<http::string_body> req) {
    // With the "upgrade" stall the request is never answered; when the stall ends the function
    // returns and the connection closes.
    if (dbl.stall_sockets() == "upgrade") return stall_while(dbl, "upgrade", socket);
    const std::string target(req.target());
    const auto q = target.find('?');
    const std::string query = q == std::string::npos ? "" : target.substr(q + 1);
    websocket::stream<tcp::socket> ws(std::move(socket));
    beast::error_code ec;
    // The upgrade request was already read by serve, so it is handed over rather than read again.
    ws.accept(req, ec);
    if (ec) return;
    ws.text(true);
    // Upgraded, but silent: no open packet and no connect until the stall ends, then the
    // connection closes.
    if (dbl.stall_sockets() == "open") return stall_while(dbl, "open", ws);
    auto client = std::make_shared<SocketClient>();
    // The path prefix decides which event stream the client gets.
    client->api = target.rfind("/apimarketdata", 0) == 0 ? "marketdata" : "interactive";
    // Queues the handshake, or "Invalid Token" followed by a close.
    dbl.attach(client, query);
    // Frames go to the socket directly, a burst in one write; reads still go through the
    // WebSocket stream, on this same thread, so its own replies never interleave with them.
    std::vector<Frame> out;
    std::vector<net::const_buffer> buffers;
    while (true) {
        {
            std::unique_lock lock(client->mutex);
            // Waits at most 50 ms, so pending reads are checked even when nothing is queued.
            client->wake.wait_for(lock, 50ms,
                                  [&] { return client->closed || !client->queue.empty(); });
            // The whole queue is taken under the lock and written outside it, so pushers never
            // wait on the network.
            out.assign(client->queue.begin(), client->queue.end());
            client->queue.clear();
            if (client->closed && out.empty()) break;
        }
        buffers.clear();
        for (const auto& f : out) buffers.emplace_back(net::buffer(*f));
        // The frames are already encoded, so they go straight to the TCP socket, bypassing the
        // WebSocket stream's own framing.
        net::write(ws.next_layer(), buffers, ec);
        if (ec) break;
        out.clear();
        // Answer the client's pings without blocking the writer.
        while (ws.next_layer().available() > 0) {
            beast::flat_buffer buffer;
            ws.read(buffer, ec);
            if (ec) break;
            // An engine.io ping "2" is answered with a pong "3".
            if (beast::buffers_to_string(buffer.data()) == "2") {
                const auto pong = text_frame("3");
                net::write(ws.next_layer(), net::buffer(*pong), ec);
            }
        }
        if (ec) break;
    }
    // Detached before the socket closes, so no further frames are queued for it.
    dbl.detach(client);
    ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    ws.next_layer().close(ec);
}

// One thread per connection, serving keep-alive requests in a row; the buffer outlives each
// request because a read can take bytes of the next one.
void serve(Double& dbl, tcp::socket socket) {
    beast::error_code ec;
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> req;
        http::read(socket, buffer, req, ec);
        if (ec) return;
        // Hands the connection and the request already read to the socket handler.
        if (websocket::is_upgrade(req)) return serve_socket(dbl, std::move(socket), std::move(req));
        unsigned status = 500;
        json body;
        // Any exception from a handler becomes a 500 carrying its message, and the connection goes
        // on.
        try {
            std::tie(status, body) =
                dbl.handle(req.method(), std::string(req.target()),
                           std::string(req[http::field::authorization]), req.body());
        } catch (const std::exception& e) {
            status = 500;
            body = {{"type", "error"}, {"code", "e-double-500"}, {"description", e.what()}};
        }
        http::response<http::string_body> res{static_cast<http::status>(status), req.version()};
        res.set(http::field::content_type, "application/json");
        res.body() = body.dump();
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        http::write(socket, res, ec);
        if (ec || !req.keep_alive()) break;
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace

int main(int argc, char** argv) {
    // No argument, 0 or a non-number asks the system for a free port.
    const unsigned short port = argc > 1 ? static_cast<unsigned short>(std::atoi(argv[1])) : 0;
    net::io_context io;
    // Bound to the loopback address only.
    tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), port});
    Double dbl;
    std::atomic<bool> running{true};
    std::thread streamer([&] { dbl.stream_loop(running); });
    // Prints the port actually bound, which matters when the system chose it.
    std::cout << "broker double listening on 127.0.0.1:" << acceptor.local_endpoint().port()
              << std::endl;
    for (;;) {
        tcp::socket socket(io);
        beast::error_code ec;
        acceptor.accept(socket, ec);
        if (ec) break;
        // Each connection gets a detached thread that holds dbl by reference.
        std::thread([&dbl, s = std::move(socket)]() mutable { serve(dbl, std::move(s)); }).detach();
    }
    // Reached only when accept fails; the streamer then ends its current round and is joined.
    running = false;
    streamer.join();
}
