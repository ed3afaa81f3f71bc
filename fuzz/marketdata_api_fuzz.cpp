// Every endpoint of the market data service (and its backtest jobs) through the real router and
// handlers over a real store: the master, subscriptions, history, charts, CPR, OI and job
// requests with any body and query.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "backtest_jobs.hpp"
#include "request_input.hpp"
#include "service.hpp"

namespace {

using namespace kz;

struct Fixture {
    std::filesystem::path dir;
    std::unique_ptr<md::MarketDataService> service;
    std::unique_ptr<md::backtest::BacktestJobs> jobs;
    net::Router router;

    Fixture() {
        dir = std::filesystem::temp_directory_path() /
              ("kz_marketdata_fuzz_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        md::MarketSettings settings;
        settings.history_days = 2;
        service = std::make_unique<md::MarketDataService>(settings, market::Universe(),
                                                          (dir / "md.db").string());
        service->prepare();
        // One generated expiry and one worker keep an accepted job short.
        jobs = std::make_unique<md::backtest::BacktestJobs>(
            settings, market::Universe(),
            md::backtest::JobsOptions{.db_path = (dir / "jobs.db").string(),
                                      .ticks_db_path = (dir / "md.db").string(),
                                      .generated_expiries = 1,
                                      .workers = 1});
        service->add_routes(router);
        jobs->add_routes(router);
    }
    ~Fixture() {
        jobs.reset();
        service.reset();
        std::filesystem::remove_all(dir);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture f;
    auto request = fuzz::request_from(data, size);
    if (!request) return 0;
    const bool job = request->method == net::Verb::post && request->path == "/backtest/jobs";
    fuzz::check_response(f.router.dispatch(std::move(*request)));
    // A started job runs on its own threads; wait for it so inputs do not pile up jobs.
    if (job) f.jobs->wait_idle();
    return 0;
}
