// Real-broker feed benchmarks, run by hand:
//   master: parse of a full-size NSEFO + BSEFO instrument master (target: under 1 s);
//   stream: touchline events per second from the broker double's socket through the feed
//           into stream messages (option_chain_delta + touchline per event).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "kz/testing/client.hpp"
#include "kz/testing/service_process.hpp"
#include "xts/xts_feed.hpp"
#include "xts/xts_master.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

// Roughly today's master sizes: ~95k NSEFO rows (stock and index options, futures) and
// ~45k BSEFO rows.
std::string full_master() {
    std::string text;
    text.reserve(140000 * 190);
    long long id = 35000;
    auto add = [&](const char* seg, const std::string& name, const char* series, int lot, int trip,
                   long long strike, int type) {
        const std::string ot = type == 3 ? "CE" : "PE";
        text += std::string(seg) + "|" + std::to_string(id++) + "|2|" + name + "|" + name +
                "25DEC" + std::to_string(strike) + ot + "|" + series + "|" + name + "-" + series +
                "|" + std::to_string(id * 3) + "|9999|0.05|" + std::to_string(trip) + "|0.05|" +
                std::to_string(lot) + "|1|-1|" + name + "|2025-12-30T14:30:00|" +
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
    const auto rows = static_cast<double>(std::count(text.begin(), text.end(), '\n'));
    double best = 1e9;
    std::size_t kept = 0;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = Clock::now();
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

void bench_stream() {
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
    if (!feed.login().ok() || !feed.load_master().ok) {
        std::printf("stream: login or master failed\n");
        return;
    }
    std::vector<std::int64_t> ids;
    for (const auto& o : feed.master()) ids.push_back(o.instrument_id);
    (void)feed.subscribe(ids);
    kz::testing::http_post_json(dbl.port(), "/double/control",
                                json{{"stream_interval_ms", 5}, {"burst", 20}}.dump());
    feed.start();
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

}  // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "all";
    if (which == "all" || which == "master") bench_master();
    if (which == "all" || which == "stream") bench_stream();
}
