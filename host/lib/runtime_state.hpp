#pragma once
// The host's one shared state: created before the application is built and reachable from the
// set-up step, the service supervisors and the exit handler.

#include <memory>
#include <mutex>
#include <vector>

#include "platform.hpp"

namespace kz {

struct RuntimeState {
    // Ties services to the host's life; absent when it could not be set up, in which case the
    // services still stop at an orderly exit but not when the host is killed.
    std::unique_ptr<ChildLifetimeGuard> job;

    // Lock order where both are held (stop_services only): children, then started.
    std::mutex children_mutex;
    std::vector<std::unique_ptr<ChildProcess>> children;

    std::mutex started_mutex;
    bool started = false;
};

}  // namespace kz
