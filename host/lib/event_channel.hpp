#pragma once
// A bounded queue between one process's readers and its supervisor task. Readers block when the
// supervisor falls behind, which pushes back on the service through its pipe instead of growing
// memory without limit.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace kz {

template <class T>
class EventChannel {
  public:
    static constexpr std::size_t kCapacity = 4096;

    explicit EventChannel(int producers) : producers_(producers) {}
    EventChannel(const EventChannel&) = delete;
    EventChannel& operator=(const EventChannel&) = delete;

    void push(T item) {
        std::unique_lock lock(mutex_);
        not_full_.wait(lock, [&] { return items_.size() < kCapacity || abandoned_; });
        if (abandoned_) return;
        items_.push_back(std::move(item));
        not_empty_.notify_one();
    }

    // A producer is finished; the channel closes when the last one is.
    void producer_done() {
        std::lock_guard lock(mutex_);
        if (producers_ > 0) --producers_;
        not_empty_.notify_all();
    }

    // Blocks for the next item; nothing once every producer is done and the queue is drained.
    std::optional<T> pop() {
        std::unique_lock lock(mutex_);
        not_empty_.wait(lock, [&] { return !items_.empty() || producers_ == 0; });
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        not_full_.notify_one();
        return item;
    }

    // The consumer is gone: producers stop blocking and their items are dropped.
    void abandon() {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        items_.clear();
        not_full_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
    std::deque<T> items_;
    int producers_;
    bool abandoned_ = false;
};

}  // namespace kz
