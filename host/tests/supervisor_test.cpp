// The supervisor against real processes: small fake services started through the POSIX launcher.

#include "supervisor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "child_lifetime_linux.hpp"
#include "process_launcher_posix.hpp"
#include "test_support.hpp"

namespace kz {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::process_gone;
using test::read_pid;
using test::install_fake_service;
using testing::ElementsAre;
using testing::HasSubstr;

// A fixed clock value makes record timestamps predictable. The first test expects exactly these
// whole seconds, as text, in the raw record.
constexpr auto kFixedNow =
    std::chrono::system_clock::time_point{} + std::chrono::seconds(1765787400);

class SupervisorTest : public testing::Test {
  protected:
    // When a ParentDeathGuard can be created, state_.job owns it and the launcher gets only the
    // raw pointer. When creation fails, guard_ stays null, and the guard test's ASSERT_NE then
    // fails.
    SupervisorTest() {
        if (auto created = ParentDeathGuard::create()) {
            guard_ = created->get();
            state_.job = std::move(*created);
        }
        launcher_ = std::make_unique<PosixProcessLauncher>(guard_);
        supervisor_ = std::make_unique<Supervisor>(state_, *launcher_, windows_, options());
    }
    // Stops the services and waits for the supervisor's tasks while windows_, state_ and the
    // launcher still exist. Members are destroyed afterwards in reverse declaration order,
    // supervisor_ first.
    ~SupervisorTest() override {
        supervisor_->stop_services();
        supervisor_->wait_for_tasks();
    }

    // The host folder is the temp directory, so fake services are installed there. The host
    // environment is two fixed variables; KZ_KEPT lets a test show that host variables reach the
    // service.
    SupervisorOptions options() {
        return SupervisorOptions{
            .host_folder = [this]() -> Result<std::filesystem::path> { return dir_.path(); },
            .resource_folder = nullptr,
            .working_folder = nullptr,
            .host_environment =
                [] {
                    return Environment{{"PATH", "/usr/bin:/bin"}, {"KZ_KEPT", "yes"}};
                },
            .clock = [] { return kFixedNow; },
        };
    }

    void service(const std::string& name, const std::string& script) {
        install_fake_service(dir_.path(), name, script);
    }

    // Waits until both services have reported their end (or could not start).
    void wait_until_both_finished() {
        // Counts sidecar-log events whose message says the service terminated, or whose stream is
        // "error" (a start or lookup failure). Two such events mean both services are done.
        // Afterwards it waits for tasks so the checks that follow see the complete event list.
        ASSERT_TRUE(eventually([&] {
            int finished = 0;
            for (const auto& e : windows_.events()) {
                if (e.name != "sidecar-log") continue;
                const std::string message = e.payload["message"];
                finished += message.find("service terminated") != std::string::npos ||
                            e.payload["stream"] == "error";
            }
            return finished >= 2;
        }));
        supervisor_->wait_for_tasks();
    }

    // Declared first so it is destroyed last, after the supervisor that runs services out of it.
    test::TempDir dir_;
    RuntimeState state_;
    ParentDeathGuard* guard_ = nullptr;
    std::unique_ptr<PosixProcessLauncher> launcher_;
    test::RecordingWindows windows_;
    std::unique_ptr<Supervisor> supervisor_;
};

TEST_F(SupervisorTest, ForwardsEveryLineAsARecordBetweenTheStartAndEndMessages) {
    // The script covers trailing spaces after colour codes, a line of only spaces and colour
    // codes, CR LF, and a raw line mixing an invalid byte with valid UTF-8.
    service("marketdata",
            "out plain line\n"
            "err \x1b[33mWARN\x1b[0m disk slow  \n"
            "out   \x1b[0m  \x1b[32m \n"
            "out crlf line\r\n"
            "raw 41ff42c3a90a\n"
            "exit 0\n");
    service("interactive", "exit 0\n");
    supervisor_->start_services();
    wait_until_both_finished();

    const std::string cwd = dir_.path().string();
    // Exactly three system messages per service: Starting with port and cwd, started, and
    // terminated with the code and signal in Some/None form.
    EXPECT_THAT(windows_.messages("marketdata", "system"),
                ElementsAre("Starting sidecar on port 5001 with cwd " + cwd,
                            "marketdata service started on port 5001",
                            "marketdata service terminated (code=Some(0), signal=None)"));
    // The line of only spaces and colour codes produces no record, so only three stdout messages
    // remain. The CR that the launcher leaves on the line is cut by sanitising, and the invalid
    // byte becomes the replacement character.
    EXPECT_THAT(windows_.messages("marketdata", "stdout"), ElementsAre("plain line", "crlf line",
                                                                       "A\xEF\xBF\xBD"
                                                                       "B\xC3\xA9"));
    EXPECT_THAT(windows_.messages("marketdata", "stderr"), ElementsAre("WARN disk slow"));
    EXPECT_THAT(windows_.messages("interactive", "system"),
                ElementsAre("Starting sidecar on port 5002 with cwd " + cwd,
                            "interactive service started on port 5002",
                            "interactive service terminated (code=Some(0), signal=None)"));

    // The record's fields, in record order, with the clock's whole seconds as text.
    const auto first = windows_.events().front();
    // The raw JSON pins the key order service, stream, message, timestamp. It also shows that the
    // timestamp is a quoted string, not a number.
    EXPECT_EQ(
        first.raw,
        R"({"service":"marketdata","stream":"system","message":"Starting sidecar on port 5001 with cwd )" +
            cwd + R"(","timestamp":"1765787400"})");
}

TEST_F(SupervisorTest, GivesEachServiceItsPortFoldersAndPlainOutputSettings) {
    // The script prints the working folder, then each variable as NAME=value, or NAME unset.
    const std::string script =
        "cwd\nenv XTS_PORT\nenv XTS_RUNTIME_DIR\nenv XTS_CONFIG_PATH\nenv XTS_ENV_PATH\n"
        "env NO_COLOR\nenv CLICOLOR\nenv CLICOLOR_FORCE\nenv XTS_LOG_STYLE\nenv KZ_KEPT\n";
    service("marketdata", script);
    service("interactive", script);
    supervisor_->start_services();
    wait_until_both_finished();

    const std::string d = dir_.path().string();
    // The cwd matches the temp folder given in the Starting message. KZ_KEPT=yes shows that the
    // host environment is passed through alongside the service variables.
    EXPECT_THAT(windows_.messages("interactive", "stdout"),
                ElementsAre("cwd " + d, "XTS_PORT=5002", "XTS_RUNTIME_DIR=" + d,
                            "XTS_CONFIG_PATH=" + d + "/config.ini", "XTS_ENV_PATH=" + d + "/.env",
                            "NO_COLOR=1", "CLICOLOR=0", "CLICOLOR_FORCE=0", "XTS_LOG_STYLE=never",
                            "KZ_KEPT=yes"));
    EXPECT_THAT(windows_.messages("marketdata", "stdout"), testing::Contains("XTS_PORT=5001"));
}

TEST_F(SupervisorTest, ReadyOnceOnTheFirstStdoutLineThatSaysListeningOn) {
    // Only stdout lines containing lowercase "listening on" count. The stderr line and the
    // "Listening On" line do not. Once the (paper) line has matched, the later "listening on
    // again" line fires nothing further.
    service(
        "marketdata",
        "err INFO marketdata: listening on 127.0.0.1:5001\n"
        "out INFO marketdata: Listening On soon\n"
        "sleep 100\n"
        "out 2026-12-15T11:30:00.123+05:30  INFO marketdata: listening on 127.0.0.1:5001 (paper)\n"
        "out listening on again\n"
        "exit 0\n");
    // Interactive prints its listening line only on stderr, so it never becomes ready.
    service("interactive", "err listening on 127.0.0.1:5002\nexit 0\n");
    supervisor_->start_services();
    wait_until_both_finished();

    std::vector<std::string> ready;
    for (const auto& e : windows_.events()) {
        if (e.name == "sidecar-ready") ready.push_back(e.payload.get<std::string>());
    }
    EXPECT_THAT(ready, ElementsAre("marketdata"));
    // One window show, matching the single ready event.
    EXPECT_EQ(windows_.shows(), 1);
    // The ready event follows the line that caused it.
    const auto events = windows_.events();
    // Each ready event must directly follow the stdout record that triggered it, so the event
    // before it carries "(paper)".
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].name != "sidecar-ready") continue;
        ASSERT_GT(i, 0u);
        EXPECT_THAT(events[i - 1].payload["message"].get<std::string>(), HasSubstr("(paper)"));
    }
}

TEST_F(SupervisorTest, ReportsHowAServiceEnded) {
    service("marketdata", "out starting\nexit 3\n");
    // "signal 9" restores the default action and raises it, so the end is reported with no code
    // and Some(9).
    service("interactive", "signal 9\n");
    supervisor_->start_services();
    wait_until_both_finished();
    EXPECT_THAT(windows_.messages("marketdata", "system"),
                testing::Contains("marketdata service terminated (code=Some(3), signal=None)"));
    EXPECT_THAT(windows_.messages("interactive", "system"),
                testing::Contains("interactive service terminated (code=None, signal=Some(9))"));
    // Nothing restarts; the handles stay recorded and `started` stays set.
    EXPECT_EQ(state_.children.size(), 2u);
    std::lock_guard lock(state_.started_mutex);
    EXPECT_TRUE(state_.started);
}

TEST_F(SupervisorTest, AMissingServiceFailsAloneAndTheOtherRuns) {
    // Only interactive gets a script, so spawning marketdata fails with a missing-file error.
    service("interactive", "out INFO interactive: listening on 127.0.0.1:5002\nexit 0\n");
    supervisor_->start_services();
    wait_until_both_finished();
    const auto errors = windows_.messages("marketdata", "error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], testing::StartsWith("Failed to spawn marketdata: "));
    EXPECT_THAT(errors[0], HasSubstr("No such file or directory"));
    // Only the Starting message appears. A failed spawn is followed by neither started nor
    // terminated.
    EXPECT_THAT(windows_.messages("marketdata", "system"), testing::SizeIs(1));  // only "Starting"
    // The single ready event comes from interactive, which prints its listening line on stdout.
    EXPECT_EQ(windows_.count("sidecar-ready"), 1);
    EXPECT_THAT(windows_.messages("interactive", "system"),
                testing::Contains("interactive service terminated (code=Some(0), signal=None)"));
}

TEST(SupervisorWithoutHostFolder, SaysTheServiceWasNotFound) {
    RuntimeState state;
    PosixProcessLauncher launcher(nullptr);
    test::RecordingWindows windows;
    Supervisor supervisor(
        state, launcher, windows,
        {.host_folder = []() -> Result<std::filesystem::path> {
             // The host folder lookup fails, so neither service is spawned. Each service reports
             // not found with this error's message, after its Starting line, which uses the /tmp
             // working folder.
             return Error{2, "cannot locate the host executable"};
         },
         .resource_folder = nullptr,
         .working_folder = [] { return std::optional<std::filesystem::path>("/tmp"); }});
    supervisor.start_services();
    supervisor.wait_for_tasks();
    EXPECT_THAT(windows.messages("marketdata", "system"),
                ElementsAre("Starting sidecar on port 5001 with cwd /tmp"));
    EXPECT_THAT(windows.messages("marketdata", "error"),
                ElementsAre("marketdata sidecar not found: cannot locate the host executable"));
    EXPECT_THAT(windows.messages("interactive", "error"),
                ElementsAre("interactive sidecar not found: cannot locate the host executable"));
}

TEST_F(SupervisorTest, StartingTwiceLaunchesEachServiceOnce) {
    service("marketdata", "out up\nwait\n");
    service("interactive", "out up\nwait\n");
    supervisor_->start_services();
    supervisor_->start_services();
    // Waits for exactly one "up" line from each service; a second launch would add a second line.
    ASSERT_TRUE(eventually([&] {
        return windows_.messages("interactive", "stdout").size() == 1 &&
               windows_.messages("marketdata", "stdout").size() == 1;
    }));
    // Gives a duplicate launch time to appear. Two system messages per service means one Starting
    // and one started, with no terminated because the scripts wait forever.
    std::this_thread::sleep_for(200ms);
    EXPECT_THAT(windows_.messages("marketdata", "system"), testing::SizeIs(2));
    EXPECT_THAT(windows_.messages("interactive", "system"), testing::SizeIs(2));
    std::lock_guard lock(state_.children_mutex);
    EXPECT_EQ(state_.children.size(), 2u);
}

TEST_F(SupervisorTest, StopKillsRunningServicesWithTheirChildrenAndAllowsAStartAgain) {
    service("marketdata", "pidfile md.pid\nchild md-child.pid\nout up\nwait\n");
    service("interactive", "pidfile in.pid\nout up\nwait\n");
    supervisor_->start_services();
    const auto d = dir_.path();
    ASSERT_TRUE(eventually([&] {
        return std::filesystem::exists(d / "md.pid") &&
               std::filesystem::exists(d / "md-child.pid") && std::filesystem::exists(d / "in.pid");
    }));
    const pid_t md = read_pid(d / "md.pid"), child = read_pid(d / "md-child.pid"),
                in = read_pid(d / "in.pid");

    supervisor_->stop_services();
    EXPECT_TRUE(eventually(
        [&] { return process_gone(md) && process_gone(child) && process_gone(in); }, 2s));
    // Once stop_services returns, children is already empty and started is cleared, without
    // waiting for the processes to be reaped.
    EXPECT_TRUE(state_.children.empty());
    {
        std::lock_guard lock(state_.started_mutex);
        EXPECT_FALSE(state_.started);
    }
    // The terminated messages still arrive after the stop and show signal 9, meaning the services
    // were killed, not exited.
    wait_until_both_finished();
    EXPECT_THAT(windows_.messages("marketdata", "system").back(),
                HasSubstr("terminated (code=None, signal=Some(9))"));

    // Removing the old pid file means its reappearance can only come from the second start.
    std::filesystem::remove(d / "in.pid");
    supervisor_->start_services();
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(d / "in.pid"); }));
}

TEST_F(SupervisorTest, StopAfterAServiceExitedStillSucceedsAndClearsStarted) {
    service("marketdata", "exit 0\n");
    service("interactive", "exit 1\n");
    supervisor_->start_services();
    wait_until_both_finished();
    supervisor_->stop_services();
    EXPECT_TRUE(state_.children.empty());
    std::lock_guard lock(state_.started_mutex);
    EXPECT_FALSE(state_.started);
}

TEST_F(SupervisorTest, ServicesStartedUnderTheGuardAreTiedToTheHost) {
    ASSERT_NE(guard_, nullptr);
    service("marketdata", "wait\n");
    service("interactive", "wait\n");
    supervisor_->start_services();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(state_.children_mutex);
        return state_.children.size() == 2;
    }));
    std::lock_guard lock(state_.children_mutex);
    for (const auto& child : state_.children) {
        EXPECT_TRUE(child->tied_to_host());
        // Each recorded child reports it is tied to the host, and the guard in state_.job accepts
        // it.
        EXPECT_TRUE(state_.job->adopt(*child));
    }
}

TEST(EmitServiceLog, SendsNothingForAnEmptyResult) {
    RuntimeState state;
    PosixProcessLauncher launcher(nullptr);
    test::RecordingWindows windows;
    // Empty options are enough here because only emit_service_log is called and nothing is
    // started.
    Supervisor supervisor(state, launcher, windows, {});
    // Input that sanitises to nothing (whitespace, a colour code, CR LF) and an empty string both
    // send no event.
    supervisor.emit_service_log("marketdata", "stdout", " \x1b[0m\t\r\n");
    supervisor.emit_service_log("marketdata", "stdout", "");
    EXPECT_TRUE(windows.events().empty());
    // Colour codes are stripped and the invalid byte becomes the replacement character in the one
    // event sent.
    supervisor.emit_service_log("interactive", "system", "\x1b[1mbold\x1b[0m \xFF");
    ASSERT_EQ(windows.events().size(), 1u);
    EXPECT_EQ(windows.events()[0].payload["message"], "bold \xEF\xBF\xBD");
}

}  // namespace
}  // namespace kz

namespace kz {
namespace {

// Calls `after` each time a process has been started, before the supervisor sees it.
class LauncherWithHook final : public ProcessLauncher {
  public:
    // Wraps another launcher and runs `after` once each spawn call has returned.
    LauncherWithHook(ProcessLauncher& inner, std::function<void()> after)
        : inner_(inner), after_(std::move(after)) {}
    Result<SpawnedProcess> spawn(const ProcessOptions& request) override {
        auto spawned = inner_.spawn(request);
        // Runs after the process exists but before the supervisor receives the result, so a stop
        // issued here happens while that launch is still in progress.
        after_();
        return spawned;
    }

  private:
    ProcessLauncher& inner_;
    std::function<void()> after_;
};

TEST(SupervisorStopDuringLaunch, KillsServicesThatFinishStartingAfterTheStop) {
    test::TempDir dir;
    install_fake_service(dir.path(), "marketdata", "out up\nwait\n");
    install_fake_service(dir.path(), "interactive", "out up\nwait\n");
    RuntimeState state;
    PosixProcessLauncher posix(nullptr);
    test::RecordingWindows windows;
    Supervisor* supervisor = nullptr;
    std::once_flag once;
    // call_once makes only the first completed spawn trigger the stop; the second service then
    // starts after the stop as well.
    LauncherWithHook launcher(posix,
                              [&] { std::call_once(once, [&] { supervisor->stop_services(); }); });
    Supervisor under_test(
        state, launcher, windows,
        {.host_folder = [&]() -> Result<std::filesystem::path> { return dir.path(); }});
    // Set after construction because the launcher's hook needs the supervisor, while the
    // supervisor needs the launcher first.
    supervisor = &under_test;
    under_test.start_services();

    // wait_for_tasks runs on another thread with a 10 s bound, so a service left running fails the
    // test instead of hanging it.
    auto finished = std::async(std::launch::async, [&] { under_test.wait_for_tasks(); });
    const bool ended = finished.wait_for(10s) == std::future_status::ready;
    if (!ended) {  // leave nothing running behind a failed check
        std::lock_guard lock(state.children_mutex);
        for (auto& child : state.children) child->kill();
    }
    ASSERT_TRUE(ended) << "a service started during the stop kept running";
    for (const char* name : {"marketdata", "interactive"}) {
        // Both services, including the one whose spawn finished after the stop, must end by signal
        // 9.
        EXPECT_THAT(windows.messages(name, "system").back(),
                    HasSubstr("terminated (code=None, signal=Some(9))"))
            << name;
    }
    EXPECT_TRUE(state.children.empty());
}

}  // namespace
}  // namespace kz
