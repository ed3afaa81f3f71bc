/*
 * Runs forks on one long-lived worker thread. run_on_spawner queues a task and blocks until loop
 * has run it, and the destructor lets queued work finish and then joins the thread.
 */
#include "child_lifetime_linux.hpp"

#include <future>
#include <system_error>

namespace kz {

Result<std::unique_ptr<ParentDeathGuard>> ParentDeathGuard::create() {
    try {
        return std::unique_ptr<ParentDeathGuard>(new ParentDeathGuard());
    } catch (const std::system_error& e) {
        // A failure to create the thread surfaces as std::system_error and is turned into an Error
        // carrying its code.
        return Error{e.code().value(), e.what()};
    }
}

ParentDeathGuard::ParentDeathGuard() : thread_([this] { loop(); }) {}

ParentDeathGuard::~ParentDeathGuard() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ParentDeathGuard::loop() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !work_.empty(); });
            // The thread returns only when stopping and the queue is empty, so work queued before
            // destruction still runs.
            if (work_.empty()) return;
            work = std::move(work_.front());
            work_.pop_front();
        }
        work();
    }
}

void ParentDeathGuard::run_on_spawner(const std::function<void()>& work) {
    std::packaged_task<void()> task(work);
    auto done = task.get_future();
    {
        std::lock_guard lock(mutex_);
        // Capturing the task by reference holds because done.get() blocks until it has run; an
        // exception thrown by the work reaches the caller through the future.
        work_.emplace_back([&task] { task(); });
    }
    wake_.notify_one();
    done.get();
}

Status ParentDeathGuard::adopt(ChildProcess& child) {
    if (child.tied_to_host()) return ok();
    return Error{0, "the process was not started under the parent-death guard"};
}

}  // namespace kz
