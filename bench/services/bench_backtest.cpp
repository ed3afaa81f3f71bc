// Backtest engine benchmarks:
//   2. option ticks per second through the crossover replay (both scenarios), per core of CPU
//      time, over generated NIFTY sessions prepared beforehand;
//   1. one job of the latest 12 NIFTY weekly expiries, all five days, sessions generated on
//      demand, expiries in parallel on every core: wall time and the peak memory.
// Usage: bench_backtest [sessions=10]
#include <fmt/format.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "backtest_result.hpp"

using namespace kz;
using namespace kz::md::backtest;

namespace {
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
}  // namespace

int main(int argc, char** argv) {
    const int sessions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const md::MarketSettings settings;
    const market::Universe universe;
    const auto index = market::Index::Nifty;
    const auto& spec = universe.spec(index);
    const auto expiries = generated_expiries(universe, index, india_today(), 12);

    // 1. A whole job, first, so that the peak memory is the job's own, generated on demand.
    JobRequest request{.strategy_id = kStrategyId,
                       .index = index,
                       .index_name = "NIFTY",
                       .expiries = expiries,
                       .days = {"Mon", "Tue", "Wed", "Thu", "Fri"}};
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<ExpiryRun> runs(expiries.size());
    std::atomic<std::size_t> next{0};
    const auto job0 = std::chrono::steady_clock::now();
    auto worker = [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < runs.size();) {
            runs[k] = run_expiry(request, universe, expiries[k], [&](Date e, Date d) {
                return std::optional<DaySession>(generate_session(settings, universe, index, e, d));
            });
        }
    };
    std::vector<std::thread> pool;
    for (unsigned k = 1; k < workers; ++k) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();
    const auto result = build_result(request, universe, runs);
    const double job =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - job0).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    fmt::print(
        "job: 12 NIFTY expiries x 5 days on {} workers in {:.2f} s (target < 10 s: ratio {:.2f}); "
        "{} + {} trades; peak memory {:.1f} MB\n",
        workers, job, job / 10.0, result["scenarios"][0]["trades"].size(),
        result["scenarios"][1]["trades"].size(), static_cast<double>(usage.ru_maxrss) / 1024.0);

    // 2. Replay rate over sessions held in memory.
    std::vector<DaySession> days;
    for (Date e : expiries) {
        for (Date d : expiry_week_days(universe, index, e)) {
            if (static_cast<int>(days.size()) < sessions)
                days.push_back(generate_session(settings, universe, index, e, d));
        }
    }
    std::int64_t ticks = 0;
    std::size_t trades = 0;
    const double cpu0 = thread_cpu_seconds();
    const auto wall0 = std::chrono::steady_clock::now();
    for (const auto& s : days) {
        for (Limits limits : {Limits::Actual, Limits::None}) {
            CrossoverReplay replay({.params = RiskParams::defaults_for("NIFTY"),
                                    .limits = limits,
                                    .lot_size = spec.lot_size,
                                    .strike_step = spec.strike_step},
                                   s.strikes, universe.atm_strike(index, s.open_spot),
                                   india_ms(s.day, kSessionOpen));
            for (const auto& e : s.events) {
                if (e.spot)
                    replay.on_spot(e.time_ms, e.price);
                else
                    replay.on_tick({e.instrument_id, e.price, e.atp, e.time_ms});
            }
            replay.finish();
            ticks += replay.ticks_seen();
            trades += replay.trades().size();
        }
    }
    const double cpu = thread_cpu_seconds() - cpu0;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    fmt::print("replay: {} sessions x 2 scenarios, {} option ticks, {} trades\n", days.size(),
               ticks, trades);
    fmt::print("replay: {:.2f} M ticks/s per core (CPU time {:.3f} s), {:.2f} M ticks/s wall\n",
               static_cast<double>(ticks) / cpu / 1e6, cpu,
               static_cast<double>(ticks) / wall / 1e6);
    fmt::print("replay: target >= 5.00 M ticks/s per core: ratio {:.2f}\n",
               static_cast<double>(ticks) / cpu / 5e6);
    return 0;
}
