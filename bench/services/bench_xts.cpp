// Real-broker feed benchmarks, run by hand:
//   master:  parse of a full-size NSEFO + BSEFO instrument master (target: under 1 s);
//   parse:   CPU time per touchline event on the feed's socket thread, the old way (two
//            documents parsed, implied volatility solved) against the feed's one pass;
//   stream:  touchline events per second from the broker double's socket through the feed
//            into stream messages (option_chain_delta + touchline per event);
//   service: the same events through the real marketdata executable on its XTS backend to
//            three stream clients (target: 50,000 option chain deltas/s per client), twice:
//            three "/ws?batch=1" clients, as the terminal's own stream client connects, which
//            get each relay batch's deltas as option_chain_deltas lists (every list item is
//            counted), then three plain "/ws" clients, one message per delta.
//            By default the double sends as fast as it can (its own work then takes CPU from
//            the service on a small machine); "paced" offers a steady ~67,000 events/s.
// Usage: bench_xts [all|master|parse|stream|service] [seconds=5] [paced] [batch|plain]
// KZ_BENCH_MARKETDATA=<path> runs another marketdata executable (say, an earlier build's).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kz/india_time.hpp"
#include "kz/testing/client.hpp"
#include "kz/testing/service_process.hpp"
#include "xts/implied_vol.hpp"
#include "xts/xts_feed.hpp"
#include "xts/xts_master.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

// Roughly today's master sizes: ~95k NSEFO rows (stock and index options, futures) and
// ~45k BSEFO rows.
std::string full_master() {
    // Reserves room up front for about 140,000 rows of 190 bytes so appending does not keep
    // regrowing the string. The loops below actually make 95,000 + 4,000 + 45,000 = 144,000 rows.
    std::string text;
    text.reserve(140000 * 190);
    long long id = 35000;
    // Appends one pipe-separated row with a fresh id counting up from 35000. Type 3 names the row
    // CE, and any other type PE.
    auto add = [&](const char* seg, const std::string& name, const char* series, int lot, int trip,
                   long long strike, int type) {
        const std::string ot = type == 3 ? "CE" : "PE";
        const long long row_id = id++;
        text += std::string(seg) + "|" + std::to_string(row_id) + "|2|" + name + "|" + name +
                "25DEC" + std::to_string(strike) + ot + "|" + series + "|" + name + "-" + series +
                "|" + std::to_string((row_id + 1) * 3) + "|9999|0.05|" + std::to_string(trip) +
                "|0.05|" + std::to_string(lot) + "|1|-1|" + name + "|2025-12-30T14:30:00|" +
                std::to_string(strike) + "|" + std::to_string(type) + "|" + name + " 30DEC2025 " +
                ot + " " + std::to_string(strike) + "|1|1\n";
    };
    for (int s = 0; s < 190; ++s)  // stock options
        for (int k = 0; k < 250; ++k)
            for (int t = 3; t <= 4; ++t)
                add("NSEFO", "STOCK" + std::to_string(s), "OPTSTK", 500, 10001, 100 + k * 10, t);
    for (int k = 0; k < 2000; ++k)
        for (int t = 3; t <= 4; ++t) add("NSEFO", "NIFTY", "OPTIDX", 65, 1756, 20000 + k * 50, t);
    for (int k = 0; k < 22500; ++k)
        for (int t = 3; t <= 4; ++t) add("BSEFO", "SENSEX", "OPTIDX", 20, 1001, 60000 + k * 100, t);
    return text;
}

void bench_master() {
    const auto text = full_master();
    // One newline ends each row, so this is the row count.
    const auto rows = static_cast<double>(std::count(text.begin(), text.end(), '\n'));
    double best = 1e9;
    std::size_t kept = 0;
    // The fastest of five runs is reported, which is least affected by other load on the machine.
    // kept comes from the last run.
    for (int run = 0; run < 5; ++run) {
        const auto t0 = Clock::now();
        // Only NIFTY and SENSEX options are kept, so the 95,000 stock rows are parsed and
        // discarded.
        const auto parsed = kz::md::xts::parse_master(text, {"NIFTY", "SENSEX"});
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        best = std::min(best, s);
        kept = parsed.options.size();
    }
    std::printf(
        "master parse: %.0f rows (%.1f MB), %zu index options kept, best of 5: %.3f s "
        "(%.2f M rows/s; target < 1 s)\n",
        rows, static_cast<double>(text.size()) / 1e6, kept, best, rows / best / 1e6);
}

// CPU time of the calling thread only, so time spent in the feed's other threads is not included.
double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void bench_parse() {
    constexpr std::int64_t kNow = 1765776600000;  // 2025-12-15 11:00 in India
    const kz::market::OptionContract call{41001,
                                          kz::market::Index::Nifty,
                                          "NSEFO",
                                          kz::add_days(kz::india_date_of_ms(kNow), 8),
                                          25900,
                                          kz::market::OptionType::CE,
                                          65,
                                          1755,
                                          "NIFTY CE 25900"};
    kz::md::xts::XtsFeedOptions options;
    // A fixed clock keeps the time to expiry, and so the volatility solve, the same in every run.
    options.now_ms = [] { return kNow; };
    std::uint64_t published = 0;
    // The publish callback only sums message sizes, so handing messages on costs little. published
    // is checked at the end to confirm output happened.
    kz::md::xts::XtsFeed feed(options, kz::market::Universe{},
                              [&](std::string m) { published += m.size(); });
    feed.track({call});
    // One event for another instrument is fed before timing starts.
    feed.on_event_text("1501-json-full",
                       R"({"ExchangeInstrumentID":26000,"Touchline":{"LastTradedPrice":25900}})");
    // One event as the broker double sends it, the price moving a little each time.
    std::vector<std::string> packets;
    // The 20 packets differ in timestamp, price, volume and quotes, so successive events are not
    // identical; they are used in turn by i % 20.
    for (int k = 0; k < 20; ++k) {
        char packet[640];
        const int n = std::snprintf(
            packet, sizeof packet,
            R"(42["1501-json-full","{\"MessageCode\":1501,\"ExchangeSegment\":2,)"
            R"(\"ExchangeInstrumentID\":41001,\"ExchangeTimeStamp\":%d,\"Touchline\":{)"
            R"(\"LastTradedPrice\":%.2f,\"LastTradedQunatity\":65,\"TotalTradedQuantity\":%d,)"
            R"(\"AverageTradedPrice\":118.00,\"Open\":118.00,\"High\":121.00,\"Low\":117.00,)"
            R"(\"Close\":118.00,\"BidInfo\":{\"Price\":%.2f,\"Size\":650},)"
            R"(\"AskInfo\":{\"Price\":%.2f,\"Size\":650}}}"])",
            1450000000 + k, 120.0 + 0.05 * k, 1000 + k, 119.95 + 0.05 * k, 120.05 + 0.05 * k);
        packets.emplace_back(packet, static_cast<std::size_t>(n));
    }
    constexpr int kEvents = 200000;
    double sink = 0;
    // Returns microseconds of thread CPU per event. For example, 0.4 s over 200,000 events gives
    // 2.00 us.
    auto time = [&](auto&& per_event) {
        const double t0 = thread_cpu_seconds();
        for (int i = 0; i < kEvents; ++i) per_event(packets[static_cast<std::size_t>(i) % 20]);
        return (thread_cpu_seconds() - t0) / kEvents * 1e6;
    };
    // The older path parses the packet, reads the last price, then solves implied volatility for
    // the call with strike and underlying both at 25900. Adding each iv to sink keeps the result
    // in use.
    const double old_way = time([&](const std::string& p) {
        const auto e = kz::xts::parse_event_packet(p);
        const double ltp = e->data["Touchline"]["LastTradedPrice"].get<double>();
        if (auto g = kz::md::greeks_from_price(kz::md::Right::Call, ltp, 25900, 25900,
                                               kz::md::years_to_expiry(call.expiry, kNow), 0.065))
            sink += g->iv;
    });
    std::string scratch;
    // The same packets go through split_event_packet and the feed; one scratch string is shared by
    // all calls.
    const double one_pass = time([&](const std::string& p) {
        const auto e = kz::xts::split_event_packet(p, scratch);
        feed.on_event_text(e->name, e->data);
    });
    // A trailing "(?)" shows that either path produced nothing, so the timing may not reflect real
    // work.
    std::printf(
        "parse: per touchline event, thread CPU: two documents + IV solve %.2f us; the feed's "
        "one pass incl. both stream messages %.2f us (%.1fx)%s\n",
        old_way, one_pass, old_way / one_pass, sink > 0 && published > 0 ? "" : " (?)");
}

void bench_stream() {
    // The broker double runs as its own process, and the feed is pointed at its port with the same
    // key and secret.
    kz::testing::ServiceProcess dbl({.executable = KZ_BROKER_DOUBLE_BIN,
                                     .env = {{"DOUBLE_MARKETDATA_KEY", "bench-key"},
                                             {"DOUBLE_MARKETDATA_SECRET", "bench-secret"}}});
    kz::xts::XtsApiSettings api;
    api.root = *kz::xts::parse_url("http://127.0.0.1:" + std::to_string(dbl.port()));
    api.app_key = kz::xts::Secret("bench-key");
    api.secret_key = kz::xts::Secret("bench-secret");
    std::atomic<std::uint64_t> messages{0};
    kz::md::xts::XtsFeed feed({.api = api}, kz::market::Universe{},
                              [&](std::string) { ++messages; });
    // If either login or master loading fails, nothing is measured.
    if (!feed.login().ok() || !feed.load_master().ok) {
        std::printf("stream: login or master failed\n");
        return;
    }
    std::vector<std::int64_t> ids;
    for (const auto& o : feed.master()) ids.push_back(o.instrument_id);
    (void)feed.subscribe(ids);
    // Asks the double to send bursts of 20 events every 5 ms.
    kz::testing::http_post_json(dbl.port(), "/double/control",
                                json{{"stream_interval_ms", 5}, {"burst", 20}}.dump());
    feed.start();
    // A one-second warm-up is excluded, and the window is a fixed five seconds whatever the
    // seconds argument says.
    std::this_thread::sleep_for(1s);
    const auto e0 = feed.events_seen();
    const auto m0 = messages.load();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(5s);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("stream: %zu instruments, %.0f socket events/s in, %.0f stream messages/s out\n",
                ids.size(), static_cast<double>(feed.events_seen() - e0) / s,
                static_cast<double>(messages.load() - m0) / s);
    feed.stop();
}

// CPU seconds (user + system) the process has used so far.
double process_cpu_seconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Same role as in the marketdata benchmark, with one more flag for the list check.
struct ClientCount {
    std::atomic<std::uint64_t> deltas{0};
    std::atomic<std::uint64_t> messages{0};
    std::atomic<bool> closed{false};
    // A list whose items, counted by a full parse, were not what the quick count said.
    std::atomic<bool> miscounted{false};
};

// The deltas one stream message carries: 1 for an option_chain_delta, each item of an
// option_chain_deltas list (every item has exactly one "instrument_id"), 0 otherwise.
std::uint64_t deltas_in(std::string_view text) {
    // The prefixes must match exactly, spacing included, so a message laid out differently counts
    // 0. In the loop, 16 is the length of the searched key, so each search resumes just past the
    // previous match; a list holding three items counts 3.
    constexpr std::string_view kList = R"({"event":"option_chain_deltas",)";
    constexpr std::string_view kOne = R"({"event":"option_chain_delta",)";
    if (text.starts_with(kOne)) return 1;
    if (!text.starts_with(kList)) return 0;
    std::uint64_t n = 0;
    for (auto at = text.find(R"("instrument_id":)"); at != std::string_view::npos;
         at = text.find(R"("instrument_id":)", at + 16))
        ++n;
    return n;
}

// A lean UI-shaped stream reader: one async read loop, counting deltas without parsing
// (the first lists are also parsed whole, to check the count).
void read_stream(unsigned short port, bool batch, ClientCount& count, std::atomic<bool>& stop) {
    namespace beast = boost::beast;
    namespace asio = boost::asio;
    asio::io_context ioc;
    beast::websocket::stream<beast::tcp_stream> ws(ioc);
    beast::get_lowest_layer(ws).connect(
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws.read_message_max(64 * 1024 * 1024);
    ws.handshake("127.0.0.1:" + std::to_string(port), batch ? "/ws?batch=1" : "/ws");
    beast::flat_buffer buffer;
    int checked = 0;
    std::function<void(beast::error_code, std::size_t)> on_read = [&](beast::error_code ec,
                                                                      std::size_t) {
        if (ec) {
            count.closed = true;
            return;
        }
        auto data = buffer.cdata();
        std::string_view text(static_cast<const char*>(data.data()), data.size());
        const auto n = deltas_in(text);
        // Only the first 20 lists with more than one item are fully parsed. A parse failure, a
        // missing data array or a different item count sets miscounted.
        if (n > 1 && checked < 20) {
            ++checked;
            const auto list = json::parse(text, nullptr, false);
            if (list.is_discarded() || !list["data"].is_array() || list["data"].size() != n)
                count.miscounted = true;
        }
        count.deltas += n;
        ++count.messages;
        buffer.consume(buffer.size());
        if (!stop) ws.async_read(buffer, on_read);
    };
    ws.async_read(buffer, on_read);
    while (!stop && !count.closed) ioc.run_for(std::chrono::milliseconds(100));
}

void bench_service(int seconds, bool paced, bool batch) {
    kz::testing::ServiceProcess dbl({.executable = KZ_BROKER_DOUBLE_BIN,
                                     .env = {{"DOUBLE_MARKETDATA_KEY", "bench-key"},
                                             {"DOUBLE_MARKETDATA_SECRET", "bench-secret"}}});
    const auto dir =
        std::filesystem::temp_directory_path() / ("kz_xts_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Selects the xts backend at the double's port and a larger outbound queue than the firehose
    // benchmark uses.
    std::ofstream(dir / "config.ini")
        << "[backend]\nmarketdata = xts\n[xts]\nroot_url = http://127.0.0.1:" << dbl.port()
        << "\n[marketdata]\nmax_outbound_queue = 400000\n";
    std::ofstream(dir / ".env")
        << "MARKETDATA_APP_KEY=bench-key\nMARKETDATA_SECRET_KEY=bench-secret\n";
    {
        const char* other = std::getenv("KZ_BENCH_MARKETDATA");
        // KZ_BENCH_MARKETDATA is used only when set and non-empty; otherwise the built executable
        // runs.
        kz::testing::ServiceProcess md({.executable = other && *other ? other : KZ_MARKETDATA_BIN,
                                        .env = {{"XTS_RUNTIME_DIR", dir.string()},
                                                {"XTS_CONFIG_PATH", (dir / "config.ini").string()},
                                                {"XTS_ENV_PATH", (dir / ".env").string()},
                                                {"NO_COLOR", "1"}}});
        const auto port = md.port();
        kz::testing::http_post_json(port, "/generate_master", "{}");
        json subs = json::array();
        for (std::string u : {"NIFTY", "SENSEX"}) {
            auto expiries = kz::testing::http_get(port, "/master/expiries?underlying=" + u).json();
            for (const auto& e : expiries["expiries"])
                subs.push_back(
                    {{"underlying", u}, {"expiry", e}, {"strike_min", 0}, {"strike_max", 1e9}});
        }
        const auto sub = kz::testing::http_post_json(
                             port, "/subscribe_instruments",
                             json({{"subscriptions", subs}, {"subscribe_oi", true}}).dump())
                             .json();
        const int legs = sub.value("count", 0);
        // Paced: two events per instrument every ~5 ms, ~67,000 events/s for the 168 legs.
        kz::testing::http_post_json(
            dbl.port(), "/double/control",
            json{{"stream_interval_ms", paced ? 5 : 2}, {"burst", paced ? 2 : 40}}.dump());
        // Reads the double's running stream_events total, with 0 if the field is absent; the
        // difference over the window gives the offered rate.
        auto sent = [&] {
            return kz::testing::http_get(dbl.port(), "/double/stats")
                .json()
                .value("stream_events", 0LL);
        };
        std::array<ClientCount, 3> counts;
        std::atomic<bool> stop{false};
        std::vector<std::thread> readers;
        // Each thread gets its own ClientCount by reference, and all threads share port and stop.
        for (auto& c : counts)
            readers.emplace_back([&, port] { read_stream(port, batch, c, stop); });
        std::this_thread::sleep_for(1s);
        std::array<std::uint64_t, 3> start{};
        for (std::size_t i = 0; i < counts.size(); ++i) start[i] = counts[i].deltas;
        const auto sent0 = sent();
        const double cpu0 = process_cpu_seconds(md.pid());
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = process_cpu_seconds(md.pid()) - cpu0;
        const auto offered = static_cast<double>(sent() - sent0) / s;
        std::array<std::uint64_t, 3> got{};
        for (std::size_t i = 0; i < counts.size(); ++i) got[i] = counts[i].deltas - start[i];
        stop = true;
        for (auto& t : readers) t.join();
        std::printf(
            "service, %s clients: %d legs streamed from the double through marketdata (xts), "
            "%s: the double queued %.0f socket events/s; marketdata used %.2f cores\n",
            batch ? "three /ws?batch=1 (the terminal's own)" : "three plain /ws", legs,
            paced ? "paced" : "as fast as it can", offered, cpu / s);
        // The slowest client is what is compared with 50,000 deltas/s. For example, 45,000 prints
        // 0.90x.
        double worst = 1e18;
        for (std::size_t i = 0; i < counts.size(); ++i) {
            const double rate = static_cast<double>(got[i]) / s;
            worst = std::min(worst, rate);
            std::printf("  client %zu: %.0f deltas/s%s%s\n", i + 1, rate,
                        counts[i].closed ? "  DROPPED" : "",
                        counts[i].miscounted ? "  (a list's items miscounted)" : "");
        }
        std::printf("  slowest client %.0f deltas/s = %.2fx the 50,000/s target\n", worst,
                    worst / 50000.0);
        double delivered = 0;
        for (auto g : got) delivered += static_cast<double>(g);
        std::printf("  %.0f deltas delivered per marketdata CPU-second (all clients)\n",
                    cpu > 0 ? delivered / cpu : 0.0);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "all";
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // Both client kinds run by default. "batch" drops the plain run and "plain" drops the batch
    // run; seconds only affects bench_service.
    bool paced = false, batch = true, plain = true;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "paced") paced = true;
        if (arg == "batch") plain = false;
        if (arg == "plain") batch = false;
    }
    // Parts run in fixed order, and any name other than the four parts or "all" runs nothing.
    if (which == "all" || which == "master") bench_master();
    if (which == "all" || which == "parse") bench_parse();
    if (which == "all" || which == "stream") bench_stream();
    if (which == "all" || which == "service") {
        if (batch) bench_service(seconds, paced, true);
        if (plain) bench_service(seconds, paced, false);
    }
}
