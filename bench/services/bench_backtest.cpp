// Backtest engine benchmarks:
//   2. option ticks per second through the crossover replay (both scenarios), per core of CPU
//      time, over generated NIFTY sessions prepared beforehand;
//   1. one job of the latest 12 NIFTY weekly expiries, all five days, sessions generated on
//      demand, expiries in parallel on every core: wall time and the peak memory;
//   3. a generated full day stored as the service records it: bytes per tick as rows and once
//      packed, and the replay rate of that day read back from the packed form.
// Usage: bench_backtest [sessions=10]
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <thread>

#include "backtest_result.hpp"
#include "history_store.hpp"

using namespace kz;
using namespace kz::md::backtest;

namespace {
// The recorded-ticks reader over the service's store, as the jobs use it.
class StoreTicks : public RecordedTicks {
  public:
    // ids is the set of instruments the store was filled with; instruments() only filters it.
    explicit StoreTicks(md::HistoryStore& store, std::vector<std::int64_t> ids)
        : store_(store), ids_(std::move(ids)) {}
    // Keeps ids in the half-open range [lo, hi) and ignores the last two arguments. With lo 100
    // and hi 200, ids 100 and 150 are kept but 200 is not.
    std::vector<std::int64_t> instruments(std::int64_t lo, std::int64_t hi, std::int64_t,
                                          std::int64_t) override {
        std::vector<std::int64_t> out;
        for (auto id : ids_)
            if (id >= lo && id < hi) out.push_back(id);
        return out;
    }
    // Reports true for every query.
    bool any_before(std::int64_t, std::int64_t, std::int64_t) override { return true; }
    // Appends each instrument's ticks in the order of ids, so the result is grouped by instrument,
    // not merged by time.
    std::vector<RecordedTick> ticks(const std::vector<std::int64_t>& ids, std::int64_t from,
                                    std::int64_t to) override {
        std::vector<RecordedTick> out;
        for (auto id : ids)
            for (const auto& t : store_.ticks(id, from, to, 10'000'000))
                out.push_back({id, t.timestamp, t.price, t.average_traded_price});
        return out;
    }

  private:
    // This is a reference, so the store must outlive the reader; main builds both in one block
    // with the store first.
    md::HistoryStore& store_;
    std::vector<std::int64_t> ids_;
};

// Uses its own connection in an inner scope, closed before the size is read. The checkpoint folds
// the write-ahead log into the main file and VACUUM drops free pages, so the file size reflects
// the stored data only.
std::uintmax_t db_bytes(const std::filesystem::path& path) {
    {
        db::Database db(path.string());
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        db.exec("VACUUM");
    }
    std::error_code ec;
    return std::filesystem::file_size(path, ec);
}

// CPU time of the calling thread only. Parts 2 and 3 run on the main thread, so this counts
// exactly their work.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
}  // namespace

int main(int argc, char** argv) {
    // The sessions argument only limits how many sessions part 2 prepares; it is at least 1.
    const int sessions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const md::MarketSettings settings;
    const market::Universe universe;
    const auto index = market::Index::Nifty;
    const auto& spec = universe.spec(index);
    // The 12 expiries count from the current India date, so the dates change with the day of the
    // run.
    const auto expiries = generated_expiries(universe, index, india_today(), 12);

    // 1. A whole job, first, so that the peak memory is the job's own, generated on demand.
    JobRequest request{.strategy_id = kStrategyId,
                       .index = index,
                       .index_name = "NIFTY",
                       .expiries = expiries,
                       .days = {"Mon", "Tue", "Wed", "Thu", "Fri"}};
    // hardware_concurrency may return 0, hence the max with 1. The main thread counts as one
    // worker, so workers - 1 threads are started.
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<ExpiryRun> runs(expiries.size());
    std::atomic<std::size_t> next{0};
    const auto job0 = std::chrono::steady_clock::now();
    auto worker = [&] {
        // Each worker claims the next expiry index with fetch_add. Every index goes to exactly one
        // thread, so runs[k] is written without a lock, and a worker stops once the counter passes
        // the end.
        for (std::size_t k; (k = next.fetch_add(1)) < runs.size();) {
            // The day source generates a session for each (expiry, day) on demand and never
            // returns an empty optional, so the job needs no recorded data.
            runs[k] = run_expiry(request, universe, expiries[k], [&](Date e, Date d) {
                return std::optional<DaySession>(generate_session(settings, universe, index, e, d));
            });
        }
    };
    std::vector<std::thread> pool;
    for (unsigned k = 1; k < workers; ++k) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();
    // Built only after every thread has joined, so all runs are complete.
    const auto result = build_result(request, universe, runs);
    const double job =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - job0).count();
    rusage usage{};
    // ru_maxrss is the process's peak in kilobytes on Linux, and dividing by 1024 gives MB.
    // Because it is a lifetime peak, the job runs first, before part 2 holds its sessions in
    // memory.
    getrusage(RUSAGE_SELF, &usage);
    fmt::print(
        "job: 12 NIFTY expiries x 5 days on {} workers in {:.2f} s (target < 10 s: ratio {:.2f}); "
        "{} + {} trades; peak memory {:.1f} MB\n",
        workers, job, job / 10.0, result["scenarios"][0]["trades"].size(),
        result["scenarios"][1]["trades"].size(), static_cast<double>(usage.ru_maxrss) / 1024.0);

    // 2. Replay rate over sessions held in memory.
    std::vector<DaySession> days;
    // Sessions are taken in expiry order, then week-day order, until the limit is reached. The
    // loops still run to the end but push nothing more.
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
        // Every session is replayed once under each limit setting, so ticks and trades cover both
        // scenarios.
        for (Limits limits : {Limits::Actual, Limits::None}) {
            CrossoverReplay replay({.params = RiskParams::defaults_for("NIFTY"),
                                    .limits = limits,
                                    .lot_size = spec.lot_size,
                                    .strike_step = spec.strike_step},
                                   s.strikes, universe.atm_strike(index, s.open_spot),
                                   india_ms(s.day, kSessionOpen));
            // Events are fed in stored order: spot events go to on_spot, and all others go to
            // on_tick as option ticks.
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
    // The per-core rate divides by thread CPU time and the other by wall time. For example, 12 M
    // ticks in 2.0 CPU seconds gives 6.00 M ticks/s and a ratio of 1.20 against 5 M.
    fmt::print("replay: {:.2f} M ticks/s per core (CPU time {:.3f} s), {:.2f} M ticks/s wall\n",
               static_cast<double>(ticks) / cpu / 1e6, cpu,
               static_cast<double>(ticks) / wall / 1e6);
    fmt::print("replay: target >= 5.00 M ticks/s per core: ratio {:.2f}\n",
               static_cast<double>(ticks) / cpu / 5e6);

    // 3. One generated full day in the store, as rows and packed.
    const Date expiry = expiries.back();
    // The first listed day of the last expiry's week.
    const Date day = expiry_week_days(universe, index, expiry).front();
    const auto session = generate_session(settings, universe, index, expiry, day);
    const auto dir =
        std::filesystem::temp_directory_path() / ("kz_bench_ticks_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto path = dir / "marketdata.db";
    std::vector<md::StoredTick> rows;
    std::map<std::int64_t, std::int64_t> volume;
    std::vector<std::int64_t> ids;
    for (const auto& e : session.events) {
        // Spot events carry quantity 0 and option events one lot. volume keeps a running total per
        // instrument, so with a lot of 65 an instrument's ticks carry 65, 130, 195 in turn.
        const std::int64_t qty = e.spot ? 0 : spec.lot_size;
        // This check must come before the next statement, whose volume[] lookup creates the entry;
        // each instrument is added to ids once, at its first event.
        if (volume.find(e.instrument_id) == volume.end()) ids.push_back(e.instrument_id);
        rows.push_back(
            {e.instrument_id, {e.time_ms, e.price, qty, volume[e.instrument_id] += qty, e.atp}});
    }
    std::uintmax_t empty_bytes = 0;
    {
        md::HistoryStore store(path.string());
        (void)store;
    }
    // The size of a store with no ticks is the baseline, subtracted from both later sizes so the
    // schema's own pages do not count toward bytes per tick.
    empty_bytes = db_bytes(path);
    {
        md::HistoryStore store(path.string());
        store.append_ticks(rows);
    }
    const auto row_bytes = db_bytes(path) - empty_bytes;
    std::size_t packed_ticks = 0;
    const auto pack0 = std::chrono::steady_clock::now();
    {
        md::HistoryStore store(path.string());
        // Packs every tick before midnight after the day, which covers the whole generated
        // session.
        packed_ticks = store.pack_ticks_before(india_ms(add_days(day, 1), std::chrono::minutes(0)));
    }
    const double pack_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - pack0).count();
    const auto packed_bytes = db_bytes(path) - empty_bytes;
    fmt::print(
        "storage: one generated NIFTY day, {} ticks of {} instruments ({} packed in {:.2f} s)\n",
        rows.size(), ids.size(), packed_ticks, pack_s);
    // For example, 40 bytes per tick as rows against 8 packed prints a ratio of 5.0.
    fmt::print("storage: {:.1f} bytes/tick as rows, {:.1f} bytes/tick packed: ratio {:.1f}\n",
               static_cast<double>(row_bytes) / static_cast<double>(rows.size()),
               static_cast<double>(packed_bytes) / static_cast<double>(rows.size()),
               static_cast<double>(row_bytes) / static_cast<double>(packed_bytes));
    {
        md::HistoryStore store(path.string());
        StoreTicks reader(store, ids);
        const double read_cpu0 = thread_cpu_seconds();
        constexpr int kRounds = 5;
        std::int64_t replayed = 0;
        for (int r = 0; r < kRounds; ++r) {
            // The day is reloaded from the store in each round, so reading and unpacking are timed
            // along with the replay.
            auto loaded = recorded_session(reader, universe, index, expiry, day);
            if (!loaded) {
                fmt::print("storage: the packed day did not load\n");
                return 1;
            }
            // No .limits is given here, so this replay uses that field's default.
            CrossoverReplay replay({.params = RiskParams::defaults_for("NIFTY"),
                                    .lot_size = spec.lot_size,
                                    .strike_step = spec.strike_step},
                                   loaded->strikes, universe.atm_strike(index, loaded->open_spot),
                                   india_ms(day, kSessionOpen));
            for (const auto& e : loaded->events) {
                if (e.spot)
                    replay.on_spot(e.time_ms, e.price);
                else
                    replay.on_tick({e.instrument_id, e.price, e.atp, e.time_ms});
            }
            replay.finish();
            // Counts every loaded event, spot events included, unlike part 2's ticks_seen.
            replayed += static_cast<std::int64_t>(loaded->events.size());
        }
        const double read_cpu = thread_cpu_seconds() - read_cpu0;
        fmt::print(
            "storage: read back from the packed form and replayed: {:.2f} M ticks/s per core "
            "({} rounds, CPU {:.3f} s)\n",
            static_cast<double>(replayed) / read_cpu / 1e6, kRounds, read_cpu);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
