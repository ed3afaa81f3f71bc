// backtest: the backtest engine as a command-line program. It reads a job description (the
// same record as POST /backtest/jobs) and, optionally, tick files, and writes the result JSON
// that /backtest/jobs/{id}/result returns. One process per parameter set, so a sweep runs as
// ordinary batch jobs on whatever cluster scheduler is at hand.
//
//   backtest --job job.json [--ticks day.json ...] [--out result.json] [--config config.ini]
//
// A tick file holds one trading day of one expiry:
//   {"index": "NIFTY", "expiry": "2026-01-06", "date": "2026-01-05",
//    "atm_strike": 23500,                      (or spot ticks: "spot": [{timestamp, price}])
//    "strikes": [{"strike": 23400, "ce_id": 1, "pe_id": 2}, ...],   (else from the ids)
//    "ticks": [{"exchange_instrument_id", "last_traded_price", "average_traded_price",
//               "timestamp"}, ...]}
// Without tick files the expiries' sessions are generated from the paper market's seed.
//
// Exit codes: 0 done; 2 a bad command line, job file or tick file (standard error names it);
// 1 the run itself failed (the result could not be written).

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "backtest_result.hpp"
#include "kz/config.hpp"

using namespace kz;
using namespace kz::md::backtest;
using nlohmann::json;

namespace {

void usage() {
    std::cerr << "usage: backtest --job job.json [--ticks day.json ...] [--out result.json]\n"
                 "                [--config config.ini] [--workers N]\n";
}

std::optional<json> read_json(const std::string& path, std::string& err) {
    std::ifstream in(path);
    if (!in) {
        err = "cannot open " + path;
        return std::nullopt;
    }
    json j = json::parse(in, nullptr, false);
    if (j.is_discarded()) {
        err = path + ": not valid JSON";
        return std::nullopt;
    }
    return j;
}

using DayKey = std::pair<Date, Date>;  // expiry, day

std::optional<std::string> load_tick_file(const json& f, const market::Universe& u,
                                          std::map<DayKey, DaySession>& out,
                                          std::map<std::string, std::vector<Date>>& expiries) {
    if (!f.is_object()) return "a tick file must be a JSON object";
    const auto* spec = u.find(f.value("index", ""));
    if (!spec) return "unknown index " + f.value("index", "");
    const auto expiry = parse_iso(f.value("expiry", ""));
    const auto day = parse_iso(f.value("date", ""));
    if (!expiry || !day) return std::string("expiry and date must be YYYY-MM-DD");
    DaySession s;
    s.day = *day;
    if (f.contains("strikes")) {
        for (const auto& r : f.at("strikes"))
            s.strikes.push_back({r.at("strike").get<double>(), r.value("ce_id", std::int64_t{0}),
                                 r.value("pe_id", std::int64_t{0})});
    }
    std::map<double, StrikeRow> derived;
    for (const auto& t : f.at("ticks")) {
        DayEvent e{t.at("timestamp").get<std::int64_t>(),
                   t.at("exchange_instrument_id").get<std::int64_t>(),
                   t.at("last_traded_price").get<double>(), t.value("average_traded_price", 0.0),
                   false};
        if (auto c = u.lookup(e.instrument_id); c && !f.contains("strikes")) {
            auto& r = derived[c->strike];
            r.strike = c->strike;
            (c->type == market::OptionType::CE ? r.ce_id : r.pe_id) = e.instrument_id;
        }
        s.events.push_back(e);
    }
    for (auto& [k, r] : derived) s.strikes.push_back(r);
    if (f.contains("spot")) {
        for (const auto& t : f.at("spot"))
            s.events.push_back({t.at("timestamp").get<std::int64_t>(), spec->spot_id,
                                t.at("price").get<double>(), 0, true});
    }
    std::stable_sort(s.events.begin(), s.events.end(),
                     [](const DayEvent& a, const DayEvent& b) { return a.time_ms < b.time_ms; });
    if (f.contains("atm_strike")) {
        s.open_spot = f.at("atm_strike").get<double>();
    } else {
        for (const auto& e : s.events)
            if (e.spot) {
                s.open_spot = e.price;
                break;
            }
    }
    if (s.open_spot <= 0) return std::string("a tick file needs atm_strike or spot ticks");
    auto& list = expiries[spec->name];
    if (std::find(list.begin(), list.end(), *expiry) == list.end()) list.push_back(*expiry);
    out[{*expiry, *day}] = std::move(s);
    return std::nullopt;
}

class ProgressBar {
  public:
    explicit ProgressBar(int total) : total_(total), tty_(isatty(STDERR_FILENO) == 1) {}
    void update(int done) {
        std::lock_guard lock(mutex_);
        if (!tty_) {
            std::fprintf(stderr, "backtest: %d/%d expiries\n", done, total_);
            return;
        }
        constexpr int kWidth = 30;
        const int filled = total_ > 0 ? done * kWidth / total_ : kWidth;
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(kWidth, '.');
        std::fprintf(stderr, "\r[%s] %d/%d expiries", bar.c_str(), done, total_);
        if (done == total_) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

  private:
    int total_;
    bool tty_;
    std::mutex mutex_;
};

}  // namespace

int main(int argc, char** argv) {
    std::string job_path, out_path, config_path;
    std::vector<std::string> tick_paths;
    unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        auto next = [&]() -> std::string { return k + 1 < argc ? argv[++k] : ""; };
        if (a == "--job")
            job_path = next();
        else if (a == "--out")
            out_path = next();
        else if (a == "--config")
            config_path = next();
        else if (a == "--ticks")
            tick_paths.push_back(next());
        else if (a == "--workers")
            workers = static_cast<unsigned>(std::max(1, std::atoi(next().c_str())));
        else {
            usage();
            return 2;
        }
    }
    if (job_path.empty()) {
        usage();
        return 2;
    }
    // Standard output carries the result alone (a batch job may pipe it to a file); the
    // engine's log lines, such as a holiday list that does not cover a year, go to stderr.
    spdlog::set_default_logger(spdlog::stderr_logger_st("backtest"));
    try {
        auto cfg = config_path.empty() ? IniConfig{} : IniConfig::load_file(config_path);
        const auto settings = md::MarketSettings::from_config(cfg);
        const auto universe = market::Universe::from_config(cfg);

        std::string err;
        auto job = read_json(job_path, err);
        if (!job) {
            std::cerr << "backtest: " << err << "\n";
            return 2;
        }
        std::map<DayKey, DaySession> recorded;
        std::map<std::string, std::vector<Date>> recorded_expiries;
        for (const auto& p : tick_paths) {
            auto f = read_json(p, err);
            if (!f) {
                std::cerr << "backtest: " << err << "\n";
                return 2;
            }
            std::optional<std::string> problem;
            try {
                problem = load_tick_file(*f, universe, recorded, recorded_expiries);
            } catch (const json::exception& e) {
                // A missing or mistyped field is the file's fault, reported like the others.
                problem = std::string("malformed tick file: ") + e.what();
            }
            if (problem) {
                std::cerr << "backtest: " << p << ": " << *problem << "\n";
                return 2;
            }
        }
        const bool from_files = !tick_paths.empty();
        auto parsed = parse_job_request(*job, universe, [&](market::Index i) {
            if (from_files) return recorded_expiries[universe.spec(i).name];
            return generated_expiries(universe, i, india_today(), 520);
        });
        if (auto* msg = std::get_if<std::string>(&parsed)) {
            std::cerr << "backtest: " << *msg << "\n";
            return 2;
        }
        const auto request = std::get<JobRequest>(parsed);
        const DayLoader load = [&](Date expiry, Date day) -> std::optional<DaySession> {
            if (from_files) {
                auto it = recorded.find({expiry, day});
                if (it == recorded.end()) return std::nullopt;
                return it->second;
            }
            return generate_session(settings, universe, request.index, expiry, day);
        };

        std::vector<ExpiryRun> runs(request.expiries.size());
        ProgressBar bar(static_cast<int>(runs.size()));
        std::atomic<std::size_t> next{0};
        std::atomic<int> done{0};
        auto worker = [&] {
            for (std::size_t k; (k = next.fetch_add(1)) < runs.size();) {
                runs[k] = run_expiry(request, universe, request.expiries[k], load);
                bar.update(++done);
            }
        };
        std::vector<std::thread> pool;
        for (unsigned k = 1; k < std::min<std::size_t>(workers, runs.size()); ++k)
            pool.emplace_back(worker);
        worker();
        for (auto& t : pool) t.join();

        const auto text = build_result(request, universe, runs).dump(2);
        if (out_path.empty()) {
            std::cout << text << "\n";
        } else {
            std::ofstream out(out_path);
            out << text << "\n";
            if (!out) {
                std::cerr << "backtest: cannot write " << out_path << "\n";
                return 1;
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "backtest: " << e.what() << "\n";
        return 1;
    }
}
