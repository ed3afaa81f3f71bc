#pragma once
// Linux stand-in for a kill-on-close job object: every service is started from one long-lived
// thread with the parent-death signal set to SIGKILL, so the kernel kills it when the host dies
// in any way. The signal fires when the *thread* that forked the child ends, hence the dedicated
// spawner thread that lives as long as the host.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform.hpp"
#include "result.hpp"

namespace kz {

class ParentDeathGuard final : public ChildLifetimeGuard {
  public:
    static Result<std::unique_ptr<ParentDeathGuard>> create();
    ~ParentDeathGuard() override;

    // Runs `work` on the spawner thread and waits for it.
    void run_on_spawner(const std::function<void()>& work);

    // Tying happens when the process starts; a process started elsewhere cannot be adopted later.
    Status adopt(ChildProcess& child) override;

  private:
    ParentDeathGuard();
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kz
