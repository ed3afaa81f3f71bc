// The real host executable with fake services: the services must not outlive it, whether it is
// killed outright or asked to stop. Needs a display (the test script provides a virtual one).

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>

#include "test_support.hpp"

extern char** environ;

namespace kz {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::process_gone;
using test::read_pid;

class HostLifetime : public testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run through scripts/test.sh)";
        // Orphans of the killed host come to this process, so they can be checked and reaped.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        const auto d = dir_.path();
        std::filesystem::create_directories(d / "services");
        test::install_fake_service(d / "services", "marketdata",
                                   "pidfile ../md.pid\nchild ../md-child.pid\n"
                                   "out INFO marketdata: listening on 127.0.0.1:1\nwait\n");
        test::install_fake_service(
            d / "services", "interactive",
            "pidfile ../in.pid\nout INFO interactive: listening on 127.0.0.1:2\nwait\n");
        start_host();
        ASSERT_TRUE(eventually(
            [&] {
                return std::filesystem::exists(d / "md.pid") &&
                       std::filesystem::exists(d / "in.pid") &&
                       std::filesystem::exists(d / "md-child.pid");
            },
            30s))
            << "the host did not start both services";
        services_ = {read_pid(d / "md.pid"), read_pid(d / "in.pid")};
        grandchild_ = read_pid(d / "md-child.pid");
    }

    void TearDown() override {
        if (host_ > 0 && !host_reaped_) {
            ::kill(host_, SIGKILL);
            ::waitpid(host_, nullptr, 0);
        }
        for (pid_t pid : {services_[0], services_[1], grandchild_}) {
            if (pid > 0) ::kill(pid, SIGKILL);
        }
        // Reap whatever came to us (services, the host's web processes) for a short while.
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
            if (pid < 0) break;
            if (pid == 0) std::this_thread::sleep_for(20ms);
        }
    }

    void start_host() {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("KESTREL_TEST_SERVICE_DIR=" + (dir_.path() / "services").string());
        env.push_back("XDG_DATA_HOME=" + (dir_.path() / "data").string());
        env.push_back("XDG_CACHE_HOME=" + (dir_.path() / "cache").string());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = KZ_HOST_EXECUTABLE;
        char* argv[] = {exe.data(), nullptr};
        ASSERT_EQ(::posix_spawn(&host_, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    }

    int wait_host(std::chrono::milliseconds limit) {
        int status = -1;
        eventually([&] { return ::waitpid(host_, &status, WNOHANG) == host_; }, limit);
        host_reaped_ = true;
        return status;
    }

    test::TempDir dir_;
    pid_t host_ = -1;
    bool host_reaped_ = false;
    std::array<pid_t, 2> services_{};
    pid_t grandchild_ = -1;
};

TEST_F(HostLifetime, KillingTheHostOutrightTakesBothServicesWithinASecond) {
    ASSERT_EQ(::kill(host_, SIGKILL), 0);
    // Measured from the moment the host is gone: tearing down a large process can itself take a
    // moment on a busy machine, and the services go as soon as it is over.
    wait_host(10s);
    const auto host_gone_at = std::chrono::steady_clock::now();
    EXPECT_TRUE(
        eventually([&] { return process_gone(services_[0]) && process_gone(services_[1]); }, 1s));
    EXPECT_LT(std::chrono::steady_clock::now() - host_gone_at, 1s);
}

TEST_F(HostLifetime, AnOrderlyExitKillsTheServicesAndTheirChildren) {
    ASSERT_EQ(::kill(host_, SIGTERM), 0);
    const int status = wait_host(15s);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(eventually(
        [&] {
            return process_gone(services_[0]) && process_gone(services_[1]) &&
                   process_gone(grandchild_);
        },
        2s));
}

}  // namespace
}  // namespace kz

namespace kz {
namespace {

TEST(HostWithoutDisplay, StopsWithTheBuildFailureMessage) {
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") +
                                KZ_HOST_EXECUTABLE + " 2>&1; echo \"exit=$?\"";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ::pclose(pipe);
    EXPECT_NE(output.find("error while building Kestrel Zudadi: cannot open a display"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("exit=1"), std::string::npos) << output;
}

}  // namespace
}  // namespace kz
