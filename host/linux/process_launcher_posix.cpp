/*
 * Starts a service with fork and execve and turns its output and its end into ProcessEvents. spawn
 * makes pipes for standard input, output, error and an exec-status report, forks on the spawner
 * thread when a guard is set, and reads the status pipe to learn whether the start succeeded. On
 * success a shared Core links the returned handle to two threads: read_output splits both streams
 * into lines, and wait_for_exit reaps the process and reports its end; each calls producer_done.
 * The launcher keeps weak references to the cores and owns the threads.
 */
#include "process_launcher_posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>

#include "unique_fd.hpp"

namespace kz {

// Shared by the handle, the reader thread and the waiter thread of one process.
struct PosixProcessLauncher::Core {
    pid_t pid = -1;
    bool tied = false;
    UniqueFd stdin_pipe;  // kept open: the services see a live, silent standard input
    std::shared_ptr<ProcessEvents> events;

    std::mutex mutex;
    std::condition_variable output_done_cv;
    // wait_for_exit sets this inside the same critical section as the reap, so kill_group signals
    // the pid itself only while it cannot yet have been recycled.
    bool reaped = false;
    bool output_done = false;

    void kill_group() {
        std::lock_guard lock(mutex);
        // The group id is the service's pid; it stays reserved while any member lives, so the group
        // is killed even after the service itself was reaped (its own children may remain).
        ::kill(-pid, SIGKILL);
        if (!reaped) ::kill(pid, SIGKILL);
    }
};

namespace {

std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

class PosixChildProcess final : public ChildProcess {
  public:
    explicit PosixChildProcess(std::shared_ptr<PosixProcessLauncher::Core> core)
        : core_(std::move(core)) {}
    void kill() override { core_->kill_group(); }
    std::int64_t id() const override { return core_->pid; }
    bool tied_to_host() const override { return core_->tied; }

  private:
    std::shared_ptr<PosixProcessLauncher::Core> core_;
};

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    // O_CLOEXEC keeps every pipe end out of exec'd programs. The child's own ends reach it through
    // dup2 onto descriptors 0 to 2, which clears the flag on the copies.
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error{errno, "pipe: " + os_error_text(errno)};
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

enum class TieToHost { No, Yes };

// What the child reports through the exec-status pipe when it cannot start.
struct ChildFailure {
    int stage;  // 1 = working folder, 2 = exec, 3 = parent already gone
    int err;
};

// After fork, only async-signal-safe calls.
[[noreturn]] void run_child(const ProcessOptions& request, char* const* argv, char* const* envp,
                            int in_fd, int out_fd, int err_fd, int status_fd, TieToHost tie,
                            pid_t parent) {
    // A successful exec closes the status write end through close-on-exec, so the parent reads 0
    // bytes; a failure instead writes stage and errno here and exits with 127.
    auto fail = [status_fd](int stage, int err) {
        ChildFailure failure{stage, err};
        [[maybe_unused]] auto n = ::write(status_fd, &failure, sizeof failure);
        ::_exit(127);
    };
    ::setpgid(0, 0);
    if (tie == TieToHost::Yes) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The host may have died between fork and prctl; then the signal will never come.
        if (::getppid() != parent) fail(3, 0);
    }
    // Dispositions set to "ignore" survive exec; give the service the defaults.
    for (int sig = 1; sig < NSIG; ++sig) {
        // SIGKILL and SIGSTOP are skipped because their dispositions cannot be changed.
        if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    const int targets[3] = {0, 1, 2};
    const int sources[3] = {in_fd, out_fd, err_fd};
    for (int i = 0; i < 3; ++i) {
        // dup2 onto the same descriptor leaves close-on-exec set, so in that case the flag is
        // cleared with fcntl instead, or the descriptor would close at exec.
        if (sources[i] == targets[i]) {
            ::fcntl(targets[i], F_SETFD, 0);
        } else if (::dup2(sources[i], targets[i]) < 0) {
            fail(2, errno);
        }
    }
    if (::chdir(request.working_folder.c_str()) != 0) fail(1, errno);
    ::execve(argv[0], argv, envp);
    fail(2, errno);
    ::_exit(127);
}

void read_output(std::shared_ptr<PosixProcessLauncher::Core> core, UniqueFd out, UniqueFd err) {
    struct Stream {
        UniqueFd fd;
        bool is_stdout;
        std::string pending;
    };
    std::array<Stream, 2> streams{Stream{std::move(out), true, {}},
                                  Stream{std::move(err), false, {}}};
    auto deliver = [&](Stream& s, std::string line) {
        if (s.is_stdout) {
            core->events->push(StdoutLine{std::move(line)});
        } else {
            core->events->push(StderrLine{std::move(line)});
        }
    };
    auto flush_lines = [&](Stream& s) {
        // With pending "a\nb\nc", this delivers "a" and "b" and keeps "c". Any remainder of at
        // least kMaxLineBytes is then cut into pieces of exactly that size, so a line with no
        // newline cannot grow pending without bound.
        std::size_t start = 0;
        for (;;) {
            const auto nl = s.pending.find('\n', start);
            if (nl == std::string::npos) break;
            deliver(s, s.pending.substr(start, nl - start));
            start = nl + 1;
        }
        s.pending.erase(0, start);
        while (s.pending.size() >= PosixProcessLauncher::kMaxLineBytes) {
            deliver(s, s.pending.substr(0, PosixProcessLauncher::kMaxLineBytes));
            s.pending.erase(0, PosixProcessLauncher::kMaxLineBytes);
        }
    };
    std::array<char, 16 * 1024> buffer{};
    for (;;) {
        std::array<pollfd, 2> fds{};
        int open = 0;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            // A closed stream gets fd -1, which poll ignores. The loop ends once both streams are
            // closed.
            fds[i] = {streams[i].fd ? streams[i].fd.get() : -1, POLLIN, 0};
            if (streams[i].fd) ++open;
        }
        if (open == 0) break;
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            core->events->push(ReadFailure{"poll: " + os_error_text(errno)});
            break;
        }
        for (std::size_t i = 0; i < streams.size(); ++i) {
            auto& s = streams[i];
            // revents also reports hang-up or error; the read then returns 0 or -1 and the stream
            // is closed below.
            if (!s.fd || fds[i].revents == 0) continue;
            const ssize_t n = ::read(s.fd.get(), buffer.data(), buffer.size());
            if (n > 0) {
                s.pending.append(buffer.data(), static_cast<std::size_t>(n));
                flush_lines(s);
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) {
                core->events->push(ReadFailure{std::string(s.is_stdout ? "stdout" : "stderr") +
                                               " read failed: " + os_error_text(errno)});
            }
            // At end of file or on error, an unterminated tail is delivered as the stream's last
            // line.
            if (!s.pending.empty()) deliver(s, std::move(s.pending));
            s.pending.clear();
            s.fd.reset();
        }
    }
    {
        // The flag is set under the mutex and followed by a notify, so wait_for_exit can stop
        // waiting before its one-second deadline.
        std::lock_guard lock(core->mutex);
        core->output_done = true;
    }
    core->output_done_cv.notify_all();
    core->events->producer_done();
}

void wait_for_exit(std::shared_ptr<PosixProcessLauncher::Core> core) {
    // Wait without reaping, so the pid cannot be recycled while kill_group might still use it.
    siginfo_t info{};
    // WNOWAIT leaves the child waitable. The real reap then happens under core->mutex, in the same
    // step that sets reaped.
    while (::waitid(P_PID, static_cast<id_t>(core->pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    int status = 0;
    {
        std::unique_lock lock(core->mutex);
        while (::waitpid(core->pid, &status, 0) < 0 && errno == EINTR) {
        }
        core->reaped = true;
        // Let the last lines go out before the end is reported; a grandchild holding the pipes open
        // must not delay the report for long.
        core->output_done_cv.wait_for(lock, std::chrono::seconds(1),
                                      [&] { return core->output_done; });
    }
    ProcessEnded ended;
    // Exactly one of the two is filled; a process ended by kill_group's SIGKILL reports signal 9
    // and no code.
    if (WIFEXITED(status)) ended.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
    core->events->push(ended);
    core->events->producer_done();
}

}  // namespace

PosixProcessLauncher::PosixProcessLauncher(ParentDeathGuard* guard) : guard_(guard) {}

// Kills every group whose core is still alive and abandons its channel, then joins the threads
// outside the lock.
PosixProcessLauncher::~PosixProcessLauncher() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        for (auto& weak : cores_) {
            if (auto core = weak.lock()) {
                core->kill_group();
                core->events->abandon();
            }
        }
        threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
}

Result<SpawnedProcess> PosixProcessLauncher::spawn(const ProcessOptions& request) {
    auto in = make_pipe();
    auto out = make_pipe();
    auto err = make_pipe();
    auto status = make_pipe();
    for (auto* p : {&in, &out, &err, &status}) {
        if (!*p) return p->error();
    }

    // Everything the child needs is prepared before fork.
    const std::string exe = request.executable.string();
    // All strings and pointer arrays are built before fork, because after fork the child may make
    // only async-signal-safe calls.
    std::vector<std::string> env_text;
    env_text.reserve(request.environment.size());
    for (const auto& [name, value] : request.environment) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string argv0 = exe;
    std::array<char*, 2> argv{argv0.data(), nullptr};

    const TieToHost tie = guard_ ? TieToHost::Yes : TieToHost::No;
    const pid_t parent = ::getpid();
    pid_t pid = -1;
    int fork_errno = 0;
    // With a guard, the fork runs on the spawner thread, so the parent-death signal follows that
    // long-lived thread. The captures by reference stay valid because run_on_spawner blocks until
    // the fork is done.
    auto do_fork = [&] {
        pid = ::fork();
        if (pid == 0) {
            run_child(request, argv.data(), envp.data(), in->read.get(), out->write.get(),
                      err->write.get(), status->write.get(), tie, parent);
        }
        if (pid < 0) fork_errno = errno;
    };
    if (guard_) {
        guard_->run_on_spawner(do_fork);
    } else {
        do_fork();
    }
    if (pid < 0) return Error{fork_errno, "fork: " + os_error_text(fork_errno)};
    ::setpgid(pid, pid);  // also from this side, so the group exists before anyone kills it

    // The parent's copies of the child's ends must close here. Otherwise the status read would
    // block after a successful exec, and the output readers would never see end of file.
    in->read.reset();
    out->write.reset();
    err->write.reset();
    status->write.reset();

    ChildFailure failure{};
    ssize_t got;
    do {
        got = ::read(status->read.get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    // A full report means the child failed; it is reaped at once so it does not remain as a
    // zombie.
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        switch (failure.stage) {
            case 1:
                return Error{failure.err, "cannot enter " + request.working_folder.string() + ": " +
                                              os_error_text(failure.err)};
            case 3:
                return Error{0, "the host ended while " + exe + " was starting"};
            // Stage 2 covers both a failed dup2 and a failed execve.
            default:
                return Error{failure.err, exe + ": " + os_error_text(failure.err)};
        }
    }

    auto core = std::make_shared<Core>();
    core->pid = pid;
    core->tied = tie == TieToHost::Yes;
    core->stdin_pipe = std::move(in->write);
    core->events = std::make_shared<ProcessEvents>(2);

    // Both threads are started and the core is registered under one lock, so the destructor always
    // finds the threads that go with each live core.
    std::lock_guard lock(mutex_);
    cores_.push_back(core);
    threads_.emplace_back(read_output, core, std::move(out->read), std::move(err->read));
    threads_.emplace_back(wait_for_exit, core);
    return SpawnedProcess{std::make_unique<PosixChildProcess>(core), core->events};
}

}  // namespace kz
