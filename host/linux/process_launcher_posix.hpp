#pragma once
// POSIX process launch for the services: piped standard streams, each service in its own process
// group (so killing it takes its children too), output delivered as lines.

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "child_lifetime_linux.hpp"
#include "platform.hpp"

namespace kz {

class PosixProcessLauncher final : public ProcessLauncher {
  public:
    // Longer lines are forwarded in pieces of this size.
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;

    // With a guard, processes are started on its spawner thread and tied to the host's life.
    explicit PosixProcessLauncher(ParentDeathGuard* guard);
    ~PosixProcessLauncher() override;  // kills what is still running and joins the readers

    Result<SpawnedProcess> spawn(const ProcessOptions& request) override;

    struct Core;

  private:
    ParentDeathGuard* guard_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<Core>> cores_;
    std::vector<std::thread> threads_;
};

}  // namespace kz
