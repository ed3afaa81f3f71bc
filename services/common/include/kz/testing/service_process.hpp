#pragma once
// Starts a service executable as a child process on an ephemeral port, waits for its
// "listening on 127.0.0.1:<port>" line and always stops it again (SIGTERM, then SIGKILL).

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kz::testing {

struct ServiceOptions {
    std::string executable;
    std::map<std::string, std::string> env;  // added to the parent's environment; XTS_PORT=0
    std::chrono::milliseconds ready_timeout{20000};
};

class ServiceProcess {
  public:
    // Throws when the process cannot start or is not ready in time (and stops it).
    explicit ServiceProcess(ServiceOptions options);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    unsigned short port() const { return port_; }
    int pid() const { return pid_; }
    // SIGTERM and wait; returns the exit status (or -signal), or SIGKILLs after the timeout.
    int terminate(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void kill_hard();  // SIGKILL and reap
    bool running();
    // Everything the child printed so far.
    std::string output() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int pid_ = -1;
    unsigned short port_ = 0;
};

}  // namespace kz::testing
