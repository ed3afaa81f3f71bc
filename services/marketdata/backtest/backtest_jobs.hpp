#pragma once
// Backtest jobs of the market data service: started by POST, run on worker threads of their
// own (never the network threads), expiries of one job in parallel up to the core count,
// records and results kept in SQLite so that a restart still answers for finished jobs and
// reports the ones it cut short as failed. A job can be cancelled while it is queued or running.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "backtest_result.hpp"
#include "kz/net/router.hpp"
#include "kz/sqlite.hpp"
#include "paper_market.hpp"

namespace kz::md::backtest {

struct JobsOptions {
    std::string db_path;          // the job records' own SQLite file
    std::string ticks_db_path;    // the service's store, read for recorded ticks; may be empty
    int generated_expiries = 12;  // past weekly expiries generated per index
    unsigned workers = 0;         // expiries run at once; 0 = the core count
};

class BacktestJobs {
  public:
    BacktestJobs(MarketSettings settings, market::Universe universe, JobsOptions options);
    ~BacktestJobs();  // stops the running jobs (they are recorded as interrupted)
    BacktestJobs(const BacktestJobs&) = delete;
    BacktestJobs& operator=(const BacktestJobs&) = delete;

    void add_routes(net::Router& router);

    net::Response handle_strategies(const net::Request& r);
    net::Response handle_expiries(const net::Request& r);
    net::Response handle_start(const net::Request& r);
    net::Response handle_job(const net::Request& r);
    net::Response handle_result(const net::Request& r);
    // Stops a queued or running job: its workers stop at the next trading day they would
    // load, the record stays with status "cancelled" and no result. A finished job is 409.
    net::Response handle_cancel(const net::Request& r);

    // Expiries with ticks for the index: recorded ones and the generated past weeks, ISO
    // ascending.
    std::vector<Date> expiries(market::Index i);
    // Blocks until no job runs (tests, the command line).
    void wait_idle();

  private:
    struct Live {
        std::string status = "queued";
        int completed = 0;
        int total = 0;
        std::vector<std::string> active;
        // Shared with the job's workers, which read it without the lock.
        std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
        bool thread_done = false;  // run_job has returned: its thread can be joined at once
    };
    void run_job(std::string id, JobRequest request);
    std::optional<DaySession> load_day(const JobRequest& request, Date expiry, Date day);
    nlohmann::json job_record(const std::string& id, const Live& live, const std::string& error);
    void save(const std::string& id, const Live& live, const std::string& error,
              const std::string& result);
    std::string next_id();

    MarketSettings settings_;
    market::Universe universe_;
    JobsOptions options_;
    std::mutex db_mutex_;
    db::Database db_;
    std::unique_ptr<RecordedTicks> recorded_;

    std::mutex mutex_;
    std::map<std::string, Live> live_;
    std::vector<std::pair<std::string, std::thread>> threads_;  // by job id
    std::atomic<bool> stopping_{false};
    std::atomic<int> running_{0};
    std::uint64_t counter_ = 0;
};

}  // namespace kz::md::backtest
