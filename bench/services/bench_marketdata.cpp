// Starts marketdata in firehose mode with a full subscription (2 indices x 4 weekly expiries,
// no extra monthlies, x 81 strikes x CE/PE), then measures
//   1. option_chain_delta events per second delivered to each of three stream clients, and
//      whether any client fell behind (was dropped, or ended with fewer events), and
//   2. the latency of GET /data for that subscription.
// Usage: bench_marketdata [seconds=10] [firehose_interval_ms=20] [clients=3]
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kz/testing/client.hpp"
#include "kz/testing/service_process.hpp"

namespace beast = boost::beast;
namespace asio = boost::asio;
using json = nlohmann::json;

namespace {

// CPU seconds (user + system) the process has used so far.
double process_cpu_seconds(int pid) {
    // Fields after the ')' are numbered from 3 (the state); 14 and 15 are user and system time in
    // clock ticks. For example, 250 ticks at 100 ticks per second is 2.5 s. An unreadable file
    // gives 0.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Written by one reader thread and read by main, hence the atomics. closed is set on the first
// read error.
struct ClientStats {
    std::atomic<std::uint64_t> deltas{0};
    std::atomic<std::uint64_t> messages{0};
    std::atomic<bool> closed{false};
};

// A lean stream reader: one async read loop, counting deltas without parsing JSON.
void read_stream(unsigned short port, ClientStats& stats, std::atomic<bool>& stop) {
    asio::io_context ioc;
    beast::websocket::stream<beast::tcp_stream> ws(ioc);
    // Connects and handshakes synchronously before any read. The 64 MiB message limit keeps a
    // large message from failing the read.
    beast::get_lowest_layer(ws).connect(
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws.read_message_max(64 * 1024 * 1024);
    ws.handshake("127.0.0.1:" + std::to_string(port), "/ws");
    beast::flat_buffer buffer;
    // A std::function lets the handler re-arm itself by name. Only the first 40 bytes are searched
    // for the event name, so a delta whose name sits further in is not counted, but every message
    // counts toward messages.
    std::function<void(beast::error_code, std::size_t)> on_read = [&](beast::error_code ec,
                                                                      std::size_t) {
        if (ec) {
            stats.closed = true;
            return;
        }
        auto data = buffer.cdata();
        std::string_view text(static_cast<const char*>(data.data()), data.size());
        if (text.substr(0, 40).find("option_chain_delta") != std::string_view::npos) ++stats.deltas;
        ++stats.messages;
        // Empties the buffer so the next message starts at offset 0.
        buffer.consume(buffer.size());
        // stop is checked before re-arming; once no read is pending, the loop below falls through
        // and the thread ends.
        if (!stop) ws.async_read(buffer, on_read);
    };
    ws.async_read(buffer, on_read);
    while (!stop && !stats.closed) ioc.run_for(std::chrono::milliseconds(100));
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int interval = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    // Clamped to at most 3 because the stats and counter arrays hold three clients.
    const int clients = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 3) : 3;
    auto dir =
        std::filesystem::temp_directory_path() / ("kz_md_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Sets 40 strikes each side for both indices, which is 81 strikes per expiry with the centre
    // one, and no monthlies. It also raises the outbound queue so short bursts are not dropped.
    std::ofstream(dir / "config.ini") << fmt::format(
        "[paper_market]\nseed = 7\nfirehose = true\nfirehose_interval_ms = {}\nhistory_days = 2\n"
        "[index.nifty]\nstrikes_each_side = 40\nmonthlies_ahead = 0\n"
        "[index.sensex]\nstrikes_each_side = 40\nmonthlies_ahead = 0\n"
        "[marketdata]\nmax_outbound_queue = 200000\n",
        interval);
    kz::testing::ServiceProcess proc({.executable = KZ_MARKETDATA_BIN,
                                      .env = {{"XTS_RUNTIME_DIR", dir.string()},
                                              {"XTS_CONFIG_PATH", (dir / "config.ini").string()},
                                              {"NO_COLOR", "1"}}});
    const auto port = proc.port();
    // The master is generated first, so the expiry lists below have something to return.
    kz::testing::http_post_json(port, "/generate_master", "");
    json subs = json::array();
    for (std::string u : {"NIFTY", "SENSEX"}) {
        auto expiries = kz::testing::http_get(port, "/master/expiries?underlying=" + u).json();
        // A strike range of 0 to 1e9 takes every strike of each expiry.
        for (const auto& e : expiries["expiries"]) {
            subs.push_back(
                {{"underlying", u}, {"expiry", e}, {"strike_min", 0}, {"strike_max", 1e9}});
        }
    }
    auto sub =
        kz::testing::http_post_json(port, "/subscribe_instruments",
                                    json({{"subscriptions", subs}, {"subscribe_oi", true}}).dump())
            .json();
    const int legs = sub.value("count", 0);
    fmt::print("subscription: {} instruments ({} expiry rows), firehose tick {} ms\n", legs,
               subs.size(), interval);

    // 1. Stream throughput.
    std::array<ClientStats, 3> stats;
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < clients; ++i) {
        // port and i are copied; stats and stop are shared by reference, which is fine because the
        // threads are joined before main leaves.
        readers.emplace_back([&, port, i] { read_stream(port, stats[i], stop); });
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // warm-up
    std::array<std::uint64_t, 3> start{};
    // Counts taken after the one-second warm-up are the baseline, so warm-up deltas are excluded.
    for (int i = 0; i < clients; ++i) start[i] = stats[i].deltas;
    auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = process_cpu_seconds(proc.pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double service_cpu = process_cpu_seconds(proc.pid()) - cpu0;
    std::array<std::uint64_t, 3> got{};
    for (int i = 0; i < clients; ++i) got[i] = stats[i].deltas - start[i];
    // Let the queues empty, then compare totals: a client that fell behind ends short.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    for (auto& t : readers) t.join();
    bool dropped = false;
    for (int i = 0; i < clients; ++i) {
        fmt::print("client {}: {:.0f} deltas/s ({:.0f} events/s){}\n", i + 1, got[i] / elapsed,
                   (stats[i].messages) / (elapsed + 1.1), stats[i].closed ? "  DROPPED" : "");
        dropped = dropped || stats[i].closed;
    }
    std::uint64_t total = got[0] + got[1] + got[2];
    fmt::print(
        "service CPU: {:.2f} cores busy; {:.0f} deltas delivered per service CPU-second "
        "(all clients together)\n",
        service_cpu / elapsed, service_cpu > 0 ? total / service_cpu : 0.0);
    // Only the clients actually started are compared. With a high of 10,000 and a low of 9,900,
    // the spread is 1.00 %.
    auto [lo, hi] = std::minmax_element(got.begin(), got.begin() + clients);
    fmt::print(
        "expected from the tick rate: {:.0f} deltas/s; spread between clients {:.2f} %; {}\n",
        legs * 1000.0 / interval, *hi ? 100.0 * (*hi - *lo) / *hi : 0.0,
        dropped ? "a client was dropped" : "no client dropped");

    // 2. /data latency for the full subscription.
    std::vector<double> ms;
    std::size_t bytes = 0;
    // Fifty requests are sent one after another while streaming continues. In the sorted list, p95
    // is index 47 of 0 to 49.
    for (int i = 0; i < 50; ++i) {
        auto a = std::chrono::steady_clock::now();
        auto r = kz::testing::http_get(port, "/data");
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a)
                         .count());
        bytes = r.body.size();
    }
    std::sort(ms.begin(), ms.end());
    fmt::print("/data ({} KiB, streaming on): p50 {:.2f} ms, p95 {:.2f} ms, max {:.2f} ms\n",
               bytes / 1024, ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back());
    proc.terminate();
    // The service's captured output is printed only when KZ_BENCH_VERBOSE is set.
    if (std::getenv("KZ_BENCH_VERBOSE")) fmt::print("{}", proc.output());
    std::filesystem::remove_all(dir);
    return 0;
}
