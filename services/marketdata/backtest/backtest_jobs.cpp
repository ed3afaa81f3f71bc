/*
 * Serves the backtest HTTP routes and runs each job on its own thread, keeping every job as a row
 * in a SQLite table. handle_start checks the request against the offered expiries, inserts a
 * queued row, and starts run_job. run_job spreads the job's expiries over a worker pool, loading
 * each day from recorded ticks or generated sessions, and saves the final status and result. While
 * a job is in flight, live_ (under mutex_) holds its progress and a shared cancel flag. handle_job
 * reads live_ for jobs that are not final and the table for the rest. Locks are always taken
 * mutex_ first, then db_mutex_.
 */
#include "backtest_jobs.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "history_store.hpp"

namespace kz::md::backtest {

using net::Request;
using net::Response;
using nlohmann::json;

namespace {
// The result column stays NULL until a job completes, and progress is stored as JSON text.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS backtest_jobs(
  job_id TEXT PRIMARY KEY, created_ms INTEGER NOT NULL, status TEXT NOT NULL,
  request TEXT NOT NULL, progress TEXT NOT NULL, error TEXT NOT NULL, result TEXT);
)sql";
constexpr const char* kInterrupted =
    "Interrupted: the market data service stopped before the job finished";
// Also limits how much of a rejected id is echoed back in an error message.
constexpr std::size_t kMaxJobIdLength = 64;
// Each job runs its expiries on every core; more jobs at once would only share them.
constexpr int kMaxActiveJobs = 4;
// Passed to recorded_expiries as how many weeks back to look for recorded expiries.
constexpr int kRecordedWeeks = 60;
constexpr const char* kCancelled = "Cancelled by the user";

// Anything else, that is queued or running, is still held in live_ and can be cancelled.
bool is_final(const std::string& status) {
    return status == "completed" || status == "failed" || status == "cancelled";
}

// Thrown by a cancelled job's day loader: the replay of the expiry stops where it is.
struct JobCancelled {};

// Errors carry both names: the market data client reads `error`, the common layer `message`.
Response error(unsigned status, const std::string& text) {
    return Response::json({{"success", false}, {"error", text}, {"message", text}}, status);
}

// Accepts the ids next_id makes, such as "bt_<lowercase hex ms>_7". It rejects an empty id, one
// over 64 characters, and any uppercase letter, hyphen or slash.
bool valid_job_id(const std::string& id) {
    return !id.empty() && id.size() <= kMaxJobIdLength &&
           std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
           });
}

// The service's own store, opened a second time read-only: recorded ticks are read without
// taking the store's lock from the tick writer.
class SqliteRecordedTicks : public RecordedTicks {
  public:
    explicit SqliteRecordedTicks(const std::string& path) : db_(path) {}
    // Returns the ids in [id_lo, id_hi) that have ticks in [from, to) in either table. A tick_days
    // row counts when its span overlaps the window. UNION removes an id found in both tables or in
    // many rows.
    std::vector<std::int64_t> instruments(std::int64_t id_lo, std::int64_t id_hi, std::int64_t from,
                                          std::int64_t to) override {
        std::lock_guard lock(mutex_);
        std::vector<std::int64_t> out;
        // Today's rows and the packed earlier days.
        auto st = db_.prepare(
            "SELECT instrument_id FROM ticks WHERE instrument_id >= ?1 AND instrument_id < ?2 AND "
            "ts >= ?3 AND ts < ?4 UNION SELECT instrument_id FROM tick_days WHERE instrument_id "
            ">= ?1 AND instrument_id < ?2 AND last_ts >= ?3 AND first_ts < ?4");
        st.bind_all(id_lo, id_hi, from, to);
        while (st.step()) out.push_back(st.column_int(0));
        return out;
    }
    // UNION ALL with LIMIT 1 stops at the first matching row, so this only answers whether any
    // tick exists before `before`.
    bool any_before(std::int64_t id_lo, std::int64_t id_hi, std::int64_t before) override {
        std::lock_guard lock(mutex_);
        auto st = db_.prepare(
            "SELECT 1 FROM ticks WHERE instrument_id >= ?1 AND instrument_id < ?2 AND ts < ?3 "
            "UNION ALL SELECT 1 FROM tick_days WHERE instrument_id >= ?1 AND instrument_id < ?2 "
            "AND first_ts < ?3 LIMIT 1");
        st.bind_all(id_lo, id_hi, before);
        return st.step();
    }
    // For each id, the packed rows come first and then the live ticks. The output is grouped by
    // id, not sorted by time across ids.
    std::vector<RecordedTick> ticks(const std::vector<std::int64_t>& ids, std::int64_t from,
                                    std::int64_t to) override {
        std::lock_guard lock(mutex_);
        std::vector<RecordedTick> out;
        auto st = db_.prepare(
            "SELECT ts, price, atp FROM ticks WHERE instrument_id = ?1 AND ts >= ?2 AND ts < ?3 "
            "ORDER BY ts");
        std::vector<TickRow> packed;
        for (auto id : ids) {
            packed.clear();
            read_packed_ticks(db_, id, from, to, packed);
            for (const auto& t : packed)
                out.push_back({id, t.timestamp, t.price, t.average_traded_price});
            st.bind_all(id, from, to);
            while (st.step())
                out.push_back({id, st.column_int(0), st.column_double(1), st.column_double(2)});
            // Resetting lets the one prepared statement be bound again for the next id.
            st.reset();
        }
        return out;
    }

  private:
    // One connection is shared by all job worker threads, and every query runs under this lock.
    std::mutex mutex_;
    db::Database db_;
};
}  // namespace

// If the tick store cannot be opened, only a warning is logged. recorded_ then stays null, and
// every day is generated or missing.
BacktestJobs::BacktestJobs(MarketSettings settings, market::Universe universe, JobsOptions options)
    : settings_(std::move(settings)),
      universe_(std::move(universe)),
      options_(std::move(options)),
      db_(options_.db_path) {
    db_.exec(kSchema);
    // Jobs that were queued or running when the service last stopped never finished.
    auto st = db_.prepare(
        "UPDATE backtest_jobs SET status = 'failed', error = ?1 "
        "WHERE status IN ('queued', 'running')");
    st.bind_all(std::string_view(kInterrupted));
    st.run();
    if (!options_.ticks_db_path.empty()) {
        try {
            recorded_ = std::make_unique<SqliteRecordedTicks>(options_.ticks_db_path);
        } catch (const std::exception& e) {
            spdlog::warn("[BACKTEST] recorded ticks unavailable: {}", e.what());
        }
    }
    // Zero means one worker per core, and at least one if the core count is unknown.
    if (options_.workers == 0) options_.workers = std::max(1u, std::thread::hardware_concurrency());
}

// stopping_ makes job workers stop before their next expiry or day load. Joining then waits for
// each job to save its record, usually as failed with kInterrupted.
BacktestJobs::~BacktestJobs() {
    stopping_ = true;
    for (auto& [id, t] : threads_)
        if (t.joinable()) t.join();
}

void BacktestJobs::add_routes(net::Router& router) {
    router.get("/backtest/strategies", [this](const Request& r) { return handle_strategies(r); });
    router.get("/backtest/expiries", [this](const Request& r) { return handle_expiries(r); });
    router.post("/backtest/jobs", [this](const Request& r) { return handle_start(r); });
    router.get("/backtest/jobs/{job_id}", [this](const Request& r) { return handle_job(r); });
    router.get("/backtest/jobs/{job_id}/result",
               [this](const Request& r) { return handle_result(r); });
    // POST like the service's other commands: a bodiless POST needs no CORS preflight.
    router.post("/backtest/jobs/{job_id}/cancel",
                [this](const Request& r) { return handle_cancel(r); });
}

// Builds a std::set, so the list comes back sorted and without duplicates. If the recorded store
// throws, only generated expiries are offered.
std::vector<Date> BacktestJobs::expiries(market::Index i) {
    const Date today = india_today();
    auto gen = generated_expiries(universe_, i, today, options_.generated_expiries);
    std::set<Date> all(gen.begin(), gen.end());
    if (recorded_) {
        try {
            // Recorded weeks as far back as ticks are kept (and a little more: the setting may
            // have been longer before).
            for (Date d : recorded_expiries(*recorded_, universe_, i, today, kRecordedWeeks))
                all.insert(d);
        } catch (const std::exception& e) {
            spdlog::warn("[BACKTEST] recorded ticks unreadable: {}", e.what());
        }
    }
    return {all.begin(), all.end()};
}

Response BacktestJobs::handle_strategies(const Request&) {
    return Response::json(
        {{"success", true},
         {"strategies", json::array({{{"id", kStrategyId}, {"label", kStrategyLabel}}})}});
}

Response BacktestJobs::handle_expiries(const Request& r) {
    const auto name = r.query_value("underlying").value_or("");
    const auto* spec = universe_.find(name);
    if (!spec) return error(400, "Unknown underlying: " + (name.empty() ? "(none)" : name));
    json list = json::array();
    for (Date d : expiries(spec->index)) list.push_back(to_iso(d));
    return Response::json({{"success", true}, {"underlying", spec->name}, {"expiries", list}});
}

// The millisecond clock plus the counter keeps ids distinct even within one millisecond. It is
// called with mutex_ held in handle_start.
std::string BacktestJobs::next_id() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return fmt::format("bt_{:x}_{}", ms, ++counter_);
}

// The progress object is also what gets stored in the progress column. error is added only when it
// is not empty.
json BacktestJobs::job_record(const std::string& id, const Live& live, const std::string& err) {
    json j{{"job_id", id},
           {"status", live.status},
           {"progress",
            {{"completed_expiries", live.completed},
             {"total_expiries", live.total},
             {"active_expiries", live.active}}}};
    if (!err.empty()) j["error"] = err;
    return j;
}

// An empty result is stored as NULL, which handle_result reads as no result. Callers may hold
// mutex_, and db_mutex_ is always taken after it.
void BacktestJobs::save(const std::string& id, const Live& live, const std::string& err,
                        const std::string& result) {
    std::lock_guard lock(db_mutex_);
    auto st = db_.prepare(
        "UPDATE backtest_jobs SET status = ?2, progress = ?3, error = ?4, result = ?5 "
        "WHERE job_id = ?1");
    st.bind(1, std::string_view(id));
    st.bind(2, std::string_view(live.status));
    st.bind(3, std::string_view(job_record(id, live, "")["progress"].dump()));
    st.bind(4, std::string_view(err));
    if (result.empty())
        st.bind_null(5);
    else
        st.bind(5, std::string_view(result));
    st.run();
}

// Validates the request against expiries(), so an expiry not offered by this service is rejected
// before any row is written.
Response BacktestJobs::handle_start(const Request& r) {
    json body = json::parse(r.body, nullptr, false);
    if (body.is_discarded()) return error(400, "Malformed JSON in the job request");
    auto parsed =
        parse_job_request(body, universe_, [this](market::Index i) { return expiries(i); });
    if (auto* msg = std::get_if<std::string>(&parsed)) return error(400, *msg);
    auto request = std::get<JobRequest>(std::move(parsed));

    std::lock_guard lock(mutex_);
    // Threads of finished jobs are joined here; their records are already saved.
    std::erase_if(threads_, [this](auto& entry) {
        if (!live_[entry.first].thread_done) return false;
        entry.second.join();
        return true;
    });
    // running_ counts jobs from the increment below until the end of run_job. The fifth concurrent
    // start gets 429.
    if (running_ >= kMaxActiveJobs)
        return error(429, fmt::format("{} backtest jobs are running; start another when one has "
                                      "finished",
                                      running_.load()));
    const auto id = next_id();
    Live live;
    live.total = static_cast<int>(request.expiries.size());
    {
        std::lock_guard db_lock(db_mutex_);
        auto st = db_.prepare(
            "INSERT INTO backtest_jobs(job_id, created_ms, status, request, progress, error) "
            "VALUES (?1, ?2, 'queued', ?3, ?4, '')");
        st.bind(1, std::string_view(id));
        st.bind(2, now_ms());
        st.bind(3, std::string_view(request.to_json().dump()));
        st.bind(4, std::string_view(job_record(id, live, "")["progress"].dump()));
        st.run();
    }
    // The live_ entry must exist before the thread starts, because run_job copies the shared
    // cancel flag from it.
    live_[id] = live;
    const auto record = job_record(id, live, "");
    spdlog::info("[BACKTEST] job {} queued: {} {} expiries, days {}", id, request.index_name,
                 request.expiries.size(), json(request.days).dump());
    // Incremented before the thread exists, so wait_idle cannot return while a just-started job
    // has not begun.
    ++running_;
    std::thread worker(
        [this, id, request = std::move(request)]() mutable { run_job(id, std::move(request)); });
    threads_.emplace_back(id, std::move(worker));
    return Response::json({{"success", true}, {"job", record}});
}

// Recorded ticks take priority. A read error falls through to generation, but only for an expiry
// inside the generated range. Any older expiry without recorded ticks yields nullopt.
std::optional<DaySession> BacktestJobs::load_day(const JobRequest& request, Date expiry, Date day) {
    if (recorded_) {
        try {
            if (auto s = recorded_session(*recorded_, universe_, request.index, expiry, day))
                return s;
        } catch (const std::exception& e) {
            spdlog::warn("[BACKTEST] recorded ticks of {} unreadable: {}", to_iso(day), e.what());
        }
    }
    // The paper market's past weeks are generated; an older week is only what was recorded.
    const auto generated =
        generated_expiries(universe_, request.index, india_today(), options_.generated_expiries);
    if (std::find(generated.begin(), generated.end(), expiry) == generated.end())
        return std::nullopt;
    return generate_session(settings_, universe_, request.index, expiry, day);
}

void BacktestJobs::run_job(std::string id, JobRequest request) {
    const auto started = std::chrono::steady_clock::now();
    std::shared_ptr<std::atomic<bool>> cancel;
    {
        // Under the lock, so that a cancel that came first is not overwritten with "running".
        std::lock_guard lock(mutex_);
        auto& live = live_[id];
        cancel = live.cancel;
        if (!*cancel) {
            live.status = "running";
            save(id, live, "", "");
        }
    }
    // Checked before every day, so a cancel or shutdown unwinds run_expiry partway through through
    // the JobCancelled exception.
    const DayLoader load = [&](Date e, Date d) {
        if (*cancel || stopping_) throw JobCancelled{};
        return load_day(request, e, d);
    };
    std::vector<ExpiryRun> runs(request.expiries.size());
    std::atomic<std::size_t> next{0};
    std::string failure;
    std::mutex failure_mutex;
    // Each expiry index is handed out once by fetch_add. A failed expiry does not stop the others,
    // and failure keeps only the last message written.
    auto worker = [&] {
        for (;;) {
            if (stopping_ || *cancel) return;
            const auto k = next.fetch_add(1);
            if (k >= request.expiries.size()) return;
            const Date expiry = request.expiries[k];
            const auto text = to_iso(expiry);
            {
                std::lock_guard lock(mutex_);
                live_[id].active.push_back(text);
            }
            bool abandoned = false;
            try {
                runs[k] = run_expiry(request, universe_, expiry, load);
            } catch (const JobCancelled&) {
                // The job's outcome is settled below; this expiry simply stops, uncounted.
                abandoned = true;
            } catch (const std::exception& e) {
                std::lock_guard lock(failure_mutex);
                failure = fmt::format("Expiry {} failed: {}", text, e.what());
            }
            std::lock_guard lock(mutex_);
            auto& live = live_[id];
            std::erase(live.active, text);
            // A failed expiry still counts as completed. Only abandoned ones are left out.
            if (!abandoned) ++live.completed;
        }
    };
    // The calling thread is one of the n workers. With no expiries, n is 0, no threads start, and
    // the job completes with empty runs.
    const auto n = std::min<std::size_t>(options_.workers, request.expiries.size());
    std::vector<std::thread> pool;
    for (std::size_t k = 1; k < n; ++k) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();

    Live final;
    {
        std::lock_guard lock(mutex_);
        final = live_[id];
        final.active.clear();
    }
    std::string result_text;
    std::string err;
    // Cancellation wins over shutdown, which wins over an expiry failure. Only a clean run builds
    // a result.
    if (*cancel) {
        final.status = "cancelled";
        err = kCancelled;
    } else if (stopping_) {
        final.status = "failed";
        err = kInterrupted;
    } else if (!failure.empty()) {
        final.status = "failed";
        err = failure;
    } else {
        final.status = "completed";
        // Built outside the lock, since building can be slow. The check below covers a cancel that
        // arrives meanwhile.
        result_text = build_result(request, universe_, runs).dump();
    }
    {
        std::lock_guard lock(mutex_);
        // A cancel that came while the result was being built was answered "cancelled": the
        // record says so too.
        if (*cancel && final.status != "cancelled") {
            final.status = "cancelled";
            err = kCancelled;
            result_text.clear();
        }
        save(id, final, err, result_text);
        final.thread_done = true;
        // Storing a final status here sends later handle_job calls to the table. thread_done lets
        // handle_start join this thread.
        live_[id] = final;
    }
    const auto secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    spdlog::info("[BACKTEST] job {} {} in {:.2f} s{}", id, final.status, secs,
                 err.empty() ? "" : ": " + err);
    // Decremented last, after the record is saved, so wait_idle returns only once the stored
    // status is final.
    --running_;
}

// A live job is answered from memory. A finished one, including a job from before a restart, comes
// from the stored row, and its progress text is parsed without throwing.
Response BacktestJobs::handle_job(const Request& r) {
    const auto id = r.param("job_id").value_or("");
    if (!valid_job_id(id)) return error(400, "Bad job id: " + id.substr(0, kMaxJobIdLength));
    {
        std::lock_guard lock(mutex_);
        if (auto it = live_.find(id); it != live_.end() && !is_final(it->second.status))
            return Response::json({{"success", true}, {"job", job_record(id, it->second, "")}});
    }
    std::lock_guard lock(db_mutex_);
    auto st = db_.prepare("SELECT status, progress, error FROM backtest_jobs WHERE job_id = ?1");
    st.bind(1, std::string_view(id));
    if (!st.step()) return error(404, "No backtest job " + id);
    json job{{"job_id", id},
             {"status", st.column_text(0)},
             {"progress", json::parse(st.column_text(1), nullptr, false)}};
    if (const auto e = st.column_text(2); !e.empty()) job["error"] = e;
    return Response::json({{"success", true}, {"job", job}});
}

// Only a completed row with a non-NULL result is returned. Failed, cancelled, queued and running
// each get their own 409 text.
Response BacktestJobs::handle_result(const Request& r) {
    const auto id = r.param("job_id").value_or("");
    if (!valid_job_id(id)) return error(400, "Bad job id: " + id.substr(0, kMaxJobIdLength));
    std::lock_guard lock(db_mutex_);
    auto st = db_.prepare("SELECT status, error, result FROM backtest_jobs WHERE job_id = ?1");
    st.bind(1, std::string_view(id));
    if (!st.step()) return error(404, "No backtest job " + id);
    const auto status = st.column_text(0);
    if (status == "failed")
        return error(409, "Backtest job " + id + " failed: " + st.column_text(1));
    if (status == "cancelled")
        return error(409, "Backtest job " + id + " was cancelled; no result");
    if (status != "completed" || st.column_is_null(2))
        return error(409, "Backtest job " + id + " is " + status + "; no result yet");
    // The stored text is the result record itself; it is spliced in without re-parsing.
    Response out;
    out.body = R"({"success":true,"result":)" + st.column_text(2) + "}";
    return out;
}

// Only a job still in live_ with a queued or running status can be cancelled. Others are looked up
// only to report their status in the 409.
Response BacktestJobs::handle_cancel(const Request& r) {
    const auto id = r.param("job_id").value_or("");
    if (!valid_job_id(id)) return error(400, "Bad job id: " + id.substr(0, kMaxJobIdLength));
    std::lock_guard lock(mutex_);
    auto it = live_.find(id);
    if (it == live_.end() || is_final(it->second.status)) {
        // Not run by this process (finished before a restart) or already over.
        std::string status;
        if (it != live_.end()) {
            status = it->second.status;
        } else {
            std::lock_guard db_lock(db_mutex_);
            auto st = db_.prepare("SELECT status FROM backtest_jobs WHERE job_id = ?1");
            st.bind(1, std::string_view(id));
            if (!st.step()) return error(404, "No backtest job " + id);
            status = st.column_text(0);
        }
        return error(409, "Backtest job " + id + " is " + status +
                              "; only a queued or running job can be cancelled");
    }
    auto& live = it->second;
    *live.cancel = true;
    live.status = "cancelled";
    // Its expiries in hand are abandoned, not processed: the record lists none.
    live.active.clear();
    // Kept at once, so the record says cancelled even if the service stops before the
    // workers notice.
    save(id, live, kCancelled, "");
    spdlog::info("[BACKTEST] job {} cancelled at {}/{} expiries", id, live.completed, live.total);
    return Response::json({{"success", true}, {"job", job_record(id, live, kCancelled)}});
}

// Polls every 20 ms until every started job has saved its record and decremented running_.
void BacktestJobs::wait_idle() {
    while (running_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace kz::md::backtest
