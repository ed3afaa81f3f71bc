// The backtest command-line program as a batch job runs it: a job file and tick files in, the
// result record out (the one /backtest/jobs/{id}/result answers with), and an exit code and a
// message that say what was wrong with a bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "kz/india_time.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// KZ_FIXTURES_DIR comes from the build. json::parse throws on a missing or malformed file, which
// fails the test.
json load_fixture(const std::string& name) {
    std::ifstream in(std::string(KZ_FIXTURES_DIR) + "/" + name);
    return json::parse(in);
}

// A file that cannot be opened reads as an empty string, which the checks on stdout rely on.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct CliRun {
    // Stays −1 when the program did not exit normally, for example when it was killed by a signal.
    int code = -1;
    std::string out;
    std::string err;
};

// India's offset is a whole number of minutes, so the seconds can come straight from the UTC
// milliseconds. For example, minute 560 and 37 s give "09:20:37".
std::string india_clock(std::int64_t ms) {
    const int minute = kz::india_minute_of_day(ms);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", minute / 60, minute % 60,
                  static_cast<int>((ms / 1000) % 60));
    return text;
}

class BacktestCli : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory name holds the process id and the test name, so concurrent runs and
        // separate tests never share files. It is cleared before use and removed afterwards.
        dir_ = fs::temp_directory_path() /
               ("kz_bt_cli_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& text) {
        const auto p = dir_ / name;
        std::ofstream(p) << text;
        return p;
    }
    // One fixture session as a tick file of the expiry whose week it belongs to.
    fs::path tick_file(const std::string& name, const json& session, const std::string& expiry) {
        const auto& ce = session.at("legs").at("CE");
        const auto& pe = session.at("legs").at("PE");
        // Only the two fixture legs become strike rows: a CE row carrying only ce_id and a PE row
        // carrying only pe_id.
        json f{{"index", session.at("index")},
               {"expiry", expiry},
               {"date", session.at("date")},
               {"atm_strike", session.at("atm_strike")},
               {"strikes",
                {{{"strike", ce.at("strike")}, {"ce_id", ce.at("instrument_id")}},
                 {{"strike", pe.at("strike")}, {"pe_id", pe.at("instrument_id")}}}},
               {"ticks", session.at("ticks")}};
        return write(name, f.dump());
    }
    CliRun run(const std::vector<std::string>& args) {
        std::string cmd = KZ_BACKTEST_BIN;
        // Each argument is wrapped in single quotes for the shell. Output goes to files in the
        // test directory rather than pipes.
        for (const auto& a : args) cmd += " '" + a + "'";
        cmd += " >'" + (dir_ / "stdout").string() + "' 2>'" + (dir_ / "stderr").string() + "'";
        // std::system returns a wait status, decoded with WIFEXITED and WEXITSTATUS.
        const int status = std::system(cmd.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ / "stdout"),
                slurp(dir_ / "stderr")};
    }
    // A job for the crossover strategy on NIFTY. `days` names the weekdays to replay within each
    // expiry's week.
    std::string job(const std::vector<std::string>& expiries, const json& days) {
        return json{{"strategy_id", "ema_vwap_crossover"},
                    {"index_name", "NIFTY"},
                    {"expiries", expiries},
                    {"days", days}}
            .dump();
    }

    fs::path dir_;
};

TEST_F(BacktestCli, ReplaysTickFilesIntoTheResultRecordWithTheFixturesTrades) {
    // NIFTY's sessions of two shared fixtures: Monday 5 Jan (week of the 6 Jan expiry) and
    // Wednesday 7 Jan (week of 13 Jan).
    const json targets = load_fixture("targets.json");
    const json stops = load_fixture("stop_loss_cooldown_limits.json");
    ASSERT_EQ(targets["sessions"][0]["index"], "NIFTY");
    ASSERT_EQ(stops["sessions"][0]["index"], "NIFTY");
    const auto a = tick_file("monday.json", targets["sessions"][0], "2026-01-06");
    const auto b = tick_file("wednesday.json", stops["sessions"][0], "2026-01-13");
    std::vector<json> want;
    // Expected trades are gathered from the targets fixture first, then the stop-loss one,
    // matching the order of the two days in time.
    for (const json* f : {&targets, &stops})
        for (const auto& t : f->at("expected_trades"))
            if (t.at("index") == "NIFTY" && t.at("session") == 0) want.push_back(t);
    ASSERT_GE(want.size(), 3u);

    // The expiries are listed newest first on purpose, to check that the result sorts them.
    const auto jobf = write("job.json", job({"2026-01-13", "2026-01-06"}, {"Mon", "Wed"}));
    const auto out = dir_ / "result.json";
    const auto r = run({"--job", jobf.string(), "--ticks", a.string(), "--ticks", b.string(),
                        "--out", out.string(), "--workers", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    const json result = json::parse(slurp(out));

    EXPECT_EQ(result["index_name"], "NIFTY");
    // The other Monday and Wednesday of the two weeks have no tick file: each is named.
    EXPECT_EQ(result["warnings"], json({"NIFTY 2026-01-06: no ticks for 2025-12-31",
                                        "NIFTY 2026-01-13: no ticks for 2026-01-12"}));
    ASSERT_EQ(result["scenarios"].size(), 2u);
    const auto& actual = result["scenarios"][0];
    ASSERT_EQ(actual["summary"]["scenario_id"], "actual_limits");
    ASSERT_EQ(actual["trades"].size(), want.size()) << actual["trades"].dump(1);
    for (std::size_t k = 0; k < want.size(); ++k) {
        SCOPED_TRACE("trade " + std::to_string(k));
        const auto& g = actual["trades"][k];
        const auto& w = want[k];
        EXPECT_EQ(g["side"], w["side"]);
        EXPECT_EQ(g["strike"], w["strike"]);
        EXPECT_EQ(g["instrument_id"], w["instrument_id"]);
        EXPECT_EQ(g["qty"], w["quantity"]);
        // The result carries clock strings while the fixtures carry milliseconds, so the fixture
        // times are formatted before comparing.
        EXPECT_EQ(g["entry_time"], india_clock(w["entry_time"]));
        EXPECT_EQ(g["exit_time"], india_clock(w["exit_time"]));
        EXPECT_NEAR(g["entry_price"].get<double>(), w["entry_price"].get<double>(), 1e-9);
        EXPECT_NEAR(g["exit_price"].get<double>(), w["exit_price"].get<double>(), 1e-9);
        // The record's sl_price is compared with the fixture's stop trigger, not its limit.
        EXPECT_NEAR(g["sl_price"].get<double>(), w["sl_trigger"].get<double>(), 1e-9);
        EXPECT_NEAR(g["tp1_price"].get<double>(), w["tp1"].get<double>(), 1e-9);
        EXPECT_NEAR(g["tp2_price"].get<double>(), w["tp2"].get<double>(), 1e-9);
        EXPECT_EQ(g["exit_reason"], w["exit_reason"]);
        EXPECT_EQ(g["tp1_hit"], !w["tp1_exit_time"].is_null());
        EXPECT_EQ(g["scenario_id"], "actual_limits");
    }
    // Expiries come out ascending whatever order the job listed them in, one daily row per
    // replayed day, and the record carries every field the lab window and its CSV read.
    EXPECT_EQ(actual["expiry_summaries"][0]["expiry"], "2026-01-06");
    EXPECT_EQ(actual["expiry_summaries"][1]["expiry"], "2026-01-13");
    ASSERT_EQ(actual["daily_summaries"].size(), 2u);
    EXPECT_EQ(actual["daily_summaries"][1]["weekday"], "Wed");
    for (const char* field : {"scenario_id",    "expiry",      "date",      "weekday",
                              "dte_bucket",     "side",        "strike",    "instrument_id",
                              "crossover_time", "entry_time",  "exit_time", "entry_price",
                              "exit_price",     "marked_vwap", "sl_price",  "tp1_price",
                              "tp2_price",      "exit_reason", "pnl_rs",    "max_pnl_rs",
                              "min_pnl_rs",     "lots",        "lot_size",  "qty",
                              "tp1_hit"})
        EXPECT_TRUE(actual["trades"][0].contains(field)) << field;
    EXPECT_EQ(actual["summary"]["trade_count"], want.size());
    // The stop-loss fixture's gate closes after two failures; without limits that later setup
    // is traded.
    EXPECT_GT(result["scenarios"][1]["trades"].size(), want.size());

    // Without --out the same record goes to standard output, and nothing else does.
    const auto again = run({"--job", jobf.string(), "--ticks", a.string(), "--ticks", b.string()});
    ASSERT_EQ(again.code, 0) << again.err;
    // Equality of the whole record also shows that the run with two workers gives the same result
    // as the default run.
    EXPECT_EQ(json::parse(again.out), result);
}

TEST_F(BacktestCli, BadInputsExitWithCode2AndSayWhatIsWrong) {
    const json targets = load_fixture("targets.json");
    const auto ticks = tick_file("monday.json", targets["sessions"][0], "2026-01-06");
    const auto good_job = write("job.json", job({"2026-01-06"}, {"Mon"}));
    // Each broken copy of a good tick file lacks one thing: the tick list, the ATM, or one tick's
    // price.
    json no_ticks = json::parse(slurp(ticks));
    no_ticks.erase("ticks");
    json no_atm = json::parse(slurp(ticks));
    no_atm.erase("atm_strike");
    json bad_tick = json::parse(slurp(ticks));
    bad_tick["ticks"][0].erase("last_traded_price");

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string says;
    };
    // Each case gives the arguments and a substring the error output must contain.
    const std::vector<Case> cases{
        {"no job", {"--ticks", ticks.string()}, "usage: backtest"},
        {"unknown option", {"--job", good_job.string(), "--fast"}, "usage: backtest"},
        {"job file missing", {"--job", (dir_ / "nope.json").string()}, "cannot open"},
        {"job not JSON",
         {"--job", write("bad.json", "{\"strategy_id\": ").string()},
         "not valid JSON"},
        {"unknown strategy",
         {"--job",
          write("s.json",
                json{{"strategy_id", "grid"}, {"index_name", "NIFTY"}, {"expiries", {"2026-01-06"}}}
                    .dump())
              .string(),
          "--ticks", ticks.string()},
         "Unknown strategy: grid"},
        {"expiry without a tick file",
         {"--job", write("e.json", job({"2026-01-13"}, {"Mon"})).string(), "--ticks",
          ticks.string()},
         "No NIFTY ticks for expiry 2026-01-13"},
        {"tick file missing",
         {"--job", good_job.string(), "--ticks", (dir_ / "gone.json").string()},
         "cannot open " + (dir_ / "gone.json").string()},
        {"tick file without ticks",
         {"--job", good_job.string(), "--ticks", write("t1.json", no_ticks.dump()).string()},
         "t1.json: "},
        {"tick file without ATM or spot",
         {"--job", good_job.string(), "--ticks", write("t2.json", no_atm.dump()).string()},
         "t2.json: a tick file needs atm_strike or spot ticks"},
        {"tick without a price",
         {"--job", good_job.string(), "--ticks", write("t3.json", bad_tick.dump()).string()},
         "t3.json: "},
    };
    // Every bad input must exit with code 2, explain itself on stderr and write nothing to stdout.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = run(c.args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }

    // A result that cannot be written is a failure of the run, not of the input.
    const auto r = run({"--job", good_job.string(), "--ticks", ticks.string(), "--out",
                        (dir_ / "no_such_dir" / "r.json").string()});
    // An output path under a directory that does not exist yields exit code 1, not 2.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
}

}  // namespace
