#pragma once
// Decides when the full order book and position lists go out on the stream after
// changes. Each carries the whole day's book, so a burst of orders should cost one
// snapshot when it settles, not one per order; under steady load one goes out at
// least every `max_wait` so that the lists never fall far behind.

#include <chrono>
#include <cstdint>

namespace kz::interactive {

class SnapshotPacer {
  public:
    using Time = std::chrono::steady_clock::time_point;

    SnapshotPacer(std::chrono::milliseconds quiet, std::chrono::milliseconds max_wait)
        : quiet_(quiet), max_wait_(max_wait) {}

    // Called on every timer tick with the desk's change counter; true: send now.
    bool due(std::uint64_t changes, Time now) {
        if (changes == sent_) return false;
        if (changes != seen_) {
            if (seen_ == sent_) first_unsent_ = now;  // the first change since the last snapshot
            seen_ = changes;
            last_change_ = now;
        }
        if (now - last_change_ >= quiet_ || now - first_unsent_ >= max_wait_) {
            sent_ = changes;
            return true;
        }
        return false;
    }

  private:
    std::chrono::milliseconds quiet_;
    std::chrono::milliseconds max_wait_;
    std::uint64_t sent_ = 0;
    std::uint64_t seen_ = 0;
    Time last_change_{};
    Time first_unsent_{};
};

}  // namespace kz::interactive
