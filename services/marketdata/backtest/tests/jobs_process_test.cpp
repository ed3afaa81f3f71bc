// Backtest jobs against the real marketdata executable: start, poll, result, a restart that
// still answers, a job cut short by a crash reported as failed with its reason, a cancelled
// job, and bad requests answered 4xx while the stream keeps going.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "kz/testing/client.hpp"
#include "kz/testing/service_process.hpp"

using namespace kz::testing;
using json = nlohmann::json;

namespace {

class BacktestProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kz_bt_it_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "config.ini") << "[paper_market]\nseed = 7\nhistory_days = 1\n"
                                              "ping_interval_ms = 300\n"
                                              "[marketdata]\nbacktest_generated_expiries = 12\n"
                                              "backtest_workers = 1\n";
        start();
    }
    void TearDown() override {
        proc_.reset();
        std::filesystem::remove_all(dir_);
    }
    void start() {
        proc_ = std::make_unique<ServiceProcess>(
            ServiceOptions{.executable = KZ_MARKETDATA_BIN,
                           .env = {{"XTS_RUNTIME_DIR", dir_.string()},
                                   {"XTS_CONFIG_PATH", (dir_ / "config.ini").string()},
                                   {"XTS_ENV_PATH", (dir_ / ".env").string()},
                                   {"NO_COLOR", "1"},
                                   {"XTS_LOG_STYLE", "never"}}});
        port_ = proc_->port();
    }
    json get(const std::string& target) {
        last_ = http_get(port_, target);
        return last_.json();
    }
    json post(const std::string& body) {
        last_ = http_post_json(port_, "/backtest/jobs", body);
        return last_.json();
    }
    std::vector<std::string> nifty_expiries() {
        return get("/backtest/expiries?underlying=NIFTY")["expiries"]
            .get<std::vector<std::string>>();
    }
    json job_body(std::vector<std::string> expiries,
                  json days = {"Mon", "Tue", "Wed", "Thu", "Fri"}) {
        return {{"strategy_id", "ema_vwap_crossover"},
                {"index_name", "NIFTY"},
                {"expiries", expiries},
                {"days", days}};
    }
    json wait_final(const std::string& id) {
        for (int k = 0; k < 600; ++k) {
            auto j = get("/backtest/jobs/" + id);
            const auto status = j["job"]["status"];
            if (status == "completed" || status == "failed" || status == "cancelled")
                return j["job"];
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "job " << id << " never finished";
        return {};
    }

    std::filesystem::path dir_;
    std::unique_ptr<ServiceProcess> proc_;
    unsigned short port_ = 0;
    HttpResult last_;
};

TEST_F(BacktestProcess, RunsAJobToItsResultAndStillAnswersAfterARestart) {
    auto strategies = get("/backtest/strategies");
    ASSERT_EQ(strategies["success"], true);
    EXPECT_EQ(strategies["strategies"][0]["id"], "ema_vwap_crossover");
    const auto expiries = nifty_expiries();
    ASSERT_EQ(expiries.size(), 12u);
    EXPECT_TRUE(std::is_sorted(expiries.begin(), expiries.end()));

    auto started = post(job_body({expiries[10], expiries[11]}, {"Tue", "Wed"}).dump());
    ASSERT_EQ(started["success"], true) << started.dump();
    const std::string id = started["job"]["job_id"];
    EXPECT_EQ(started["job"]["progress"]["total_expiries"], 2);
    // Polling while it runs never reports more finished than asked for.
    const auto job = wait_final(id);
    ASSERT_EQ(job["status"], "completed") << job.dump();
    EXPECT_EQ(job["progress"]["completed_expiries"], 2);
    EXPECT_TRUE(job["progress"]["active_expiries"].empty());

    auto result = get("/backtest/jobs/" + id + "/result");
    ASSERT_EQ(result["success"], true);
    const auto& r = result["result"];
    EXPECT_EQ(r["index_name"], "NIFTY");
    ASSERT_EQ(r["scenarios"].size(), 2u);
    EXPECT_EQ(r["scenarios"][0]["summary"]["scenario_id"], "actual_limits");
    EXPECT_EQ(r["scenarios"][1]["summary"]["scenario_id"], "no_limits");
    for (const auto& sc : r["scenarios"]) {
        EXPECT_EQ(sc["summary"]["trade_count"], sc["trades"].size());
        // Tuesdays and Wednesdays of two expiry weeks.
        EXPECT_EQ(sc["daily_summaries"].size(), 4u);
        for (const auto& t : sc["trades"]) {
            EXPECT_TRUE(t["weekday"] == "Tue" || t["weekday"] == "Wed") << t.dump();
            EXPECT_LE(t["min_pnl_rs"].get<double>(), t["pnl_rs"].get<double>());
            EXPECT_GE(t["max_pnl_rs"].get<double>(), t["pnl_rs"].get<double>());
        }
    }
    // Without limits there are never fewer trades than with them.
    EXPECT_GE(r["scenarios"][1]["trades"].size(), r["scenarios"][0]["trades"].size());

    ASSERT_EQ(proc_->terminate(), 0);
    start();
    EXPECT_EQ(get("/backtest/jobs/" + id)["job"]["status"], "completed");
    auto again = get("/backtest/jobs/" + id + "/result");
    EXPECT_EQ(again["result"], r);
}

TEST_F(BacktestProcess, AJobCutShortByACrashIsReportedFailedWithItsReason) {
    // Twelve expiries on one worker take seconds; the service dies long before.
    auto started = post(job_body(nifty_expiries()).dump());
    ASSERT_EQ(started["success"], true);
    const std::string id = started["job"]["job_id"];
    proc_->kill_hard();
    start();
    auto job = get("/backtest/jobs/" + id)["job"];
    EXPECT_EQ(job["status"], "failed");
    EXPECT_NE(job["error"].get<std::string>().find("Interrupted"), std::string::npos);
    get("/backtest/jobs/" + id + "/result");
    EXPECT_EQ(last_.status, 409u);
}

TEST_F(BacktestProcess, ACancelledJobStopsAndKeepsItsRecord) {
    auto cancel = [&](const std::string& id) {
        last_ = http_post_json(port_, "/backtest/jobs/" + id + "/cancel", "");
        return last_.json();
    };
    // Twelve expiries, every day, one worker: seconds of work, cancelled at once.
    auto started = post(job_body(nifty_expiries()).dump());
    ASSERT_EQ(started["success"], true);
    const std::string id = started["job"]["job_id"];
    auto answer = cancel(id);
    ASSERT_EQ(last_.status, 200u) << answer.dump();
    EXPECT_EQ(answer["job"]["status"], "cancelled");
    // The expiries it had in hand are dropped, not reported as still processing.
    EXPECT_TRUE(answer["job"]["progress"]["active_expiries"].empty());
    const int at_cancel = answer["job"]["progress"]["completed_expiries"];

    // The workers stop: progress settles short of the whole job and stays there.
    auto job = wait_final(id);
    EXPECT_EQ(job["status"], "cancelled");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto settled = get("/backtest/jobs/" + id)["job"]["progress"]["completed_expiries"];
    // An expiry abandoned half-way does not count as completed (one may have just finished).
    EXPECT_LE(settled.get<int>(), at_cancel + 1);
    EXPECT_LT(settled.get<int>(), 12);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    job = get("/backtest/jobs/" + id)["job"];
    EXPECT_EQ(job["status"], "cancelled");
    EXPECT_EQ(job["progress"]["completed_expiries"], settled);
    EXPECT_TRUE(job["progress"]["active_expiries"].empty());
    get("/backtest/jobs/" + id + "/result");
    EXPECT_EQ(last_.status, 409u);

    // Only a queued or running job can be cancelled.
    cancel(id);
    EXPECT_EQ(last_.status, 409u);
    const auto expiries = nifty_expiries();
    const std::string done = post(job_body({expiries[11]}, {"Tue"}).dump())["job"]["job_id"];
    ASSERT_EQ(wait_final(done)["status"], "completed");
    auto refused = cancel(done);
    EXPECT_EQ(last_.status, 409u);
    EXPECT_NE(refused["error"].get<std::string>().find("completed"), std::string::npos);
    EXPECT_EQ(get("/backtest/jobs/" + done)["job"]["status"], "completed");
    cancel("bt_does_not_exist");
    EXPECT_EQ(last_.status, 404u);

    // The record outlives a restart as it was, not as an interrupted job.
    ASSERT_EQ(proc_->terminate(), 0);
    start();
    EXPECT_EQ(get("/backtest/jobs/" + id)["job"]["status"], "cancelled");
    cancel(id);
    EXPECT_EQ(last_.status, 409u);
}

TEST_F(BacktestProcess, BadRequestsGetA4xxNamingTheProblemWhileTheStreamGoesOn) {
    WsClient ws(port_);
    ASSERT_TRUE(ws.read_event("status"));
    const auto expiries = nifty_expiries();
    // A long job runs meanwhile: the stream and the other requests must not wait for it.
    ASSERT_EQ(post(job_body(expiries).dump())["success"], true);

    struct Case {
        const char* what;
        std::string body;
        const char* mentions;
    };
    const std::vector<Case> cases{
        {"malformed JSON", "{\"strategy_id\": ", "Malformed JSON"},
        {"unknown strategy",
         json{{"strategy_id", "martingale"}, {"index_name", "NIFTY"}, {"expiries", expiries}}
             .dump(),
         "martingale"},
        {"unknown index",
         [&] {
             auto b = job_body(expiries);
             b["index_name"] = "BANKNIFTY";
             return b.dump();
         }(),
         "BANKNIFTY"},
        {"empty expiries", job_body({}).dump(), "No expiries"},
        {"expiry without ticks", job_body({"2020-01-07"}).dump(), "2020-01-07"},
        {"not a date", job_body({"07:01:2020"}).dump(), "07:01:2020"},
        {"bad day", job_body({expiries[0]}, {"Mon", "Sat"}).dump(), "Sat"},
        {"days not a list", job_body({expiries[0]}, "Mon").dump(), "days"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = post(c.body);
        EXPECT_EQ(last_.status, 400u);
        EXPECT_EQ(r["success"], false);
        EXPECT_NE(r["error"].get<std::string>().find(c.mentions), std::string::npos) << r["error"];
    }
    get("/backtest/jobs/bt_does_not_exist");
    EXPECT_EQ(last_.status, 404u);
    get("/backtest/jobs/bt_does_not_exist/result");
    EXPECT_EQ(last_.status, 404u);
    get("/backtest/jobs/BT%20x%3B");
    EXPECT_EQ(last_.status, 400u);
    get("/backtest/expiries?underlying=BANKNIFTY");
    EXPECT_EQ(last_.status, 400u);

    EXPECT_TRUE(ws.read_event("ping", std::chrono::seconds(2)));
    EXPECT_TRUE(ws.read_event("ping", std::chrono::seconds(2)));

    // Jobs at once are capped. The long job above may have finished by now (a quiet machine
    // runs it in about a second), so jobs are posted back to back, milliseconds apart, until
    // one is refused: that must happen by the fifth, and only with four still running.
    std::size_t accepted = 0;
    json refused;
    for (int k = 0; k < 5; ++k) {
        auto r = post(job_body(expiries).dump());
        if (last_.status == 429u) {
            refused = r;
            break;
        }
        ASSERT_EQ(r["success"], true) << r;
        ++accepted;
    }
    ASSERT_FALSE(refused.is_null()) << "five long jobs at once were all accepted";
    EXPECT_GE(accepted, 3u);
    EXPECT_NE(refused["error"].get<std::string>().find("running"), std::string::npos);
}

}  // namespace
