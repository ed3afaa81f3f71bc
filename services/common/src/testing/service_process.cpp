#include "kz/testing/service_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kz::testing {

struct ServiceProcess::Impl {
    int out_fd = -1;
    std::thread reader;
    mutable std::mutex mutex;
    std::string output;
    bool reaped = false;
    int status = 0;
};

ServiceProcess::ServiceProcess(ServiceOptions options) : impl_(std::make_unique<Impl>()) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // XTS_PORT is set to "0" before options.env is applied, so a test can override it. The port in
    // use is read from the child's output.
    env["XTS_PORT"] = "0";
    for (const auto& [k, v] : options.env) env[k] = v;
    std::vector<std::string> env_strings;
    // std::map keeps one entry per name, sorted by name, so an override replaces the inherited
    // value.
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{options.executable.data(), nullptr};

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The child dies with the test process, even when the test crashes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        // The child must not inherit the test's own sockets: a listening socket held open
        // by it would keep a port busy after the test closed it.
        close_range(STDERR_FILENO + 1, ~0U, 0);
        execve(argv[0], argv.data(), envp.data());
        // 127 is the exit status when execve fails.
        _exit(127);
    }
    // The parent closes its write end so that read() returns 0 once the child has closed its
    // copies.
    close(fds[1]);
    impl_->out_fd = fds[0];
    impl_->reader = std::thread([impl = impl_.get()] {
        char buf[4096];
        while (true) {
            ssize_t n = ::read(impl->out_fd, buf, sizeof buf);
            // n <= 0 means end of file or an error, and either ends the thread.
            if (n <= 0) break;
            std::lock_guard lock(impl->mutex);
            impl->output.append(buf, static_cast<std::size_t>(n));
        }
    });

    static const std::regex kReady(R"(listening on 127\.0\.0\.1:(\d+))");
    auto deadline = std::chrono::steady_clock::now() + options.ready_timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(impl_->mutex);
            std::smatch m;
            if (std::regex_search(impl_->output, m, kReady)) {
                port_ = static_cast<unsigned short>(std::stoi(m[1]));
                return;
            }
        }
        // A child that has already exited ends the wait at once instead of at the deadline.
        if (!running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string out = output();
    kill_hard();
    throw std::runtime_error("service did not become ready; output:\n" + out);
}

ServiceProcess::~ServiceProcess() {
    if (running()) terminate(std::chrono::seconds(5));
    // The join returns once the pipe reaches end of file, which follows the child's exit.
    if (impl_->reader.joinable()) impl_->reader.join();
    if (impl_->out_fd >= 0) close(impl_->out_fd);
}

bool ServiceProcess::running() {
    if (impl_->reaped || pid_ <= 0) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        impl_->reaped = true;
        impl_->status = status;
        return false;
    }
    return true;
}

int ServiceProcess::terminate(std::chrono::milliseconds timeout) {
    if (running()) {
        ::kill(pid_, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (running()) kill_hard();
    }
    // Gives the exit code for a normal exit and the negated signal number for a killed child, for
    // example -15 after SIGTERM or -9 after SIGKILL, and -1 otherwise.
    if (WIFEXITED(impl_->status)) return WEXITSTATUS(impl_->status);
    if (WIFSIGNALED(impl_->status)) return -WTERMSIG(impl_->status);
    return -1;
}

void ServiceProcess::kill_hard() {
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // A blocking wait is used here because a child sent SIGKILL exits shortly afterwards.
    waitpid(pid_, &status, 0);
    impl_->reaped = true;
    impl_->status = status;
}

std::string ServiceProcess::output() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->output;
}

}  // namespace kz::testing
