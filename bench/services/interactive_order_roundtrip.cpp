// Order round trip of the interactive service on loopback: from POST /place_batch_orders
// to the "Filled" order_update on the /ws stream, as p50/p99 over many orders, and the
// order rate sustained by one client placing orders back to back.
//
//   build/bench/services/bench_interactive_orders [orders] [seconds]
//
// Starts the real executable with a scripted market data stream served from here.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "kz/india_time.hpp"
#include "kz/instruments.hpp"
#include "kz/net/server.hpp"
#include "kz/testing/client.hpp"
#include "kz/testing/service_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using namespace std::chrono_literals;

// Takes the vector by value, so sorting leaves the caller's samples untouched. The index rounds
// p*(n-1) to the nearest rank: with 2000 samples, p = 0.99 gives 0.99*1999 + 0.5 = 1979.51, so
// element 1979 of the sorted copy. The only caller passes a non-empty vector.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Builds a batch holding a single order of quantity 65 on the given instrument and side.
std::string order_body(std::int64_t id, const char* side) {
    return json{{"orders",
                 {{{"instrument_id", id},
                   {"order_side", side},
                   {"quantity", 65},
                   {"exchange_segment", "NSEFO"},
                   {"product_type", "NRML"},
                   {"time_in_force", "DAY"}}}}}
        .dump();
}

}  // namespace

int main(int argc, char** argv) {
    // std::atoi returns 0 for text that is not a number. With 0 orders the round-trip loop is
    // skipped and no percentiles are printed.
    const int orders = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;

    const kz::market::Universe universe;
    // The chain below prices strike 24000 against a spot of 24000, so both test orders use the
    // first expiry the universe lists for today at that strike, one call and one put.
    const auto expiry = universe.expiries(kz::market::Index::Nifty, kz::india_today()).front();
    const auto call =
        universe.option_id(kz::market::Index::Nifty, expiry, 24000, kz::market::OptionType::CE);
    const auto put =
        universe.option_id(kz::market::Index::Nifty, expiry, 24000, kz::market::OptionType::PE);

    // The market data stream: one full chain with both legs priced.
    kz::net::Server feed({.service_name = "feed", .port = 0}, kz::net::Router{});
    // Both legs get a price, which the health poll below relies on when it waits for at least two
    // known prices.
    const auto chain = json{{"event", "option_chain_update"},
                            {"data",
                             {{"nifty_spot", 24000.0},
                              {"nifty_option_chains",
                               {{"front",
                                 {{{"strike", 24000},
                                   {"ce_id", call},
                                   {"ce_price", 100.0},
                                   {"pe_id", put},
                                   {"pe_price", 90.0}}}}}}}}}
                           .dump();
    // The chain is sent once to each client when it opens /ws, and the feed sends nothing after
    // that.
    feed.add_websocket("/ws", {.on_open = [&](const auto& client) { client->send(chain); }});
    // The server was created with port 0, so the port it returns is the one that is written into
    // the service's config.
    const auto feed_port = feed.start();

    // Putting the process id in the directory name keeps runs that happen at the same time apart.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kz-bench-interactive-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The scripted stream sends its chain once; its prices must stay live for the run.
    std::ofstream(dir / "config.ini") << "[interactive]\nmarketdata_port = " << feed_port << "\n"
                                      << "max_price_age_ms = 3600000\n"
                                      << "[paper_broker]\ncapital = 1000000000000\n";
    int exit_code = 0;
    {
        // The service lives in this block, so it is gone before the feed stops and its directory
        // is removed.
        kz::testing::ServiceProcess service(
            {.executable = KZ_INTERACTIVE_BIN,
             .env = {{"XTS_CONFIG_PATH", (dir / "config.ini").string()},
                     {"XTS_RUNTIME_DIR", dir.string()},
                     {"XTS_LOG_STYLE", "never"}}});
        const auto port = service.port();
        // The loop makes up to 200 probes, each waiting up to 2 s for a health event. If both
        // prices never arrive, it falls through and the orders are likely to be refused.
        for (int tries = 0; tries < 200; ++tries) {
            kz::testing::WsClient probe(port);
            auto health = probe.read_event("service_health", 2s);
            if (health && (*health)["data"]["prices_known"].get<int>() >= 2) break;
            std::this_thread::sleep_for(20ms);
        }

        // Round trip: one order at a time, timed until its Filled event arrives.
        kz::testing::WsClient ws(port);
        std::vector<double> latencies;
        latencies.reserve(static_cast<std::size_t>(orders));
        for (int i = 0; i < orders; ++i) {
            // Odd i picks the put. i % 4 below 2 buys, so i = 0..3 gives BUY call, BUY put, SELL
            // call, SELL put, and the position returns to flat every four orders.
            const auto body = order_body(i % 2 ? put : call, i % 4 < 2 ? "BUY" : "SELL");
            // The clock starts before the POST, so each sample includes the HTTP request as well
            // as the wait for the fill.
            const auto start = Clock::now();
            const auto answer =
                kz::testing::http_post_json(port, "/place_batch_orders", body).json();
            if (answer["success"] != true) {
                std::fprintf(stderr, "order refused: %s\n", answer.dump().c_str());
                exit_code = 1;
                break;
            }
            const auto id = answer["order_id"].get<std::int64_t>();
            bool filled = false;
            // Events that are not this order's Filled update are skipped. A 5 s read timeout ends
            // the wait with filled still false.
            while (!filled) {
                auto text = ws.read(5s);
                if (!text) break;
                // A plain substring test avoids parsing JSON for heartbeats and other events.
                if (text->find("\"order_update\"") == std::string::npos) continue;
                const auto event = json::parse(*text);
                filled =
                    event["data"]["AppOrderID"] == id && event["data"]["OrderStatus"] == "Filled";
            }
            if (!filled) {
                std::fprintf(stderr, "no Filled event for order %lld\n",
                             static_cast<long long>(id));
                exit_code = 1;
                break;
            }
            latencies.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        if (!latencies.empty()) {
            std::printf(
                "order round trip (POST -> Filled on /ws), %zu orders: p50 %.3f ms, p99 %.3f ms, "
                "max %.3f ms\n",
                latencies.size(), percentile(latencies, 0.50), percentile(latencies, 0.99),
                *std::max_element(latencies.begin(), latencies.end()));
        }

        // Sustained rate: one client posting back to back while a reader counts fills.
        std::atomic<bool> stop{false};
        std::atomic<long> fills{0};
        // The reader uses its own connection, so counting fills never delays the posting loop.
        std::thread reader([&] {
            kz::testing::WsClient stream(port);
            while (!stop) {
                // A read that times out closes this client, so wait long; the heartbeat and the
                // last orders wake it before the end.
                auto text = stream.read(15s);
                if (!text) break;
                if (text && text->find("\"Filled\"") != std::string::npos &&
                    text->find("\"order_update\"") != std::string::npos) {
                    ++fills;
                }
            }
        });
        // The pause gives the reader time to connect before orders start. fills_before discounts
        // anything it counted before that point.
        std::this_thread::sleep_for(200ms);
        const long fills_before = fills;
        long placed = 0;
        const auto begin = Clock::now();
        while (Clock::now() - begin < std::chrono::seconds(seconds)) {
            const auto body = order_body(placed % 2 ? put : call, placed % 4 < 2 ? "BUY" : "SELL");
            // The first response that is not a 200 ends the phase, and placed counts only the
            // accepted orders.
            if (kz::testing::http_post_json(port, "/place_batch_orders", body).status != 200) break;
            ++placed;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
        // The grace period lets fills for the last orders reach the reader. The reader checks stop
        // only after a read returns, so join waits for its next message or timeout.
        std::this_thread::sleep_for(500ms);
        stop = true;
        reader.join();
        std::printf(
            "sustained: %ld orders in %.2f s = %.0f orders/s placed, %ld Filled events seen\n",
            placed, elapsed, static_cast<double>(placed) / elapsed, fills - fills_before);
        service.terminate();
    }
    // The feed is stopped only after the service that reads from it has been terminated.
    feed.stop();
    std::filesystem::remove_all(dir);
    return exit_code;
}
