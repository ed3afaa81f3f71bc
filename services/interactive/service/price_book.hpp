#pragma once
// The latest price of every instrument, filled from the market data stream.

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <vector>

#include "broker/market_view.hpp"

namespace kz::interactive {

struct PriceTick {
    std::int64_t instrument_id = 0;
    double price = 0.0;
    bool operator==(const PriceTick&) const = default;
};

// Spot instrument ids by the stream's index key ("nifty", "sensex").
struct SpotIds {
    std::int64_t nifty = 26000;
    std::int64_t sensex = 26065;
};

// Prices carried by one market data stream message {event, data}; messages that carry
// none (status, oi_update, ping, anything unknown or malformed) give an empty list.
std::vector<PriceTick> prices_from_stream_message(const nlohmann::json& message,
                                                  const SpotIds& spots);

// How long a price may be traded against after it arrived.
struct PriceFreshness {
    // A price that has not arrived again for this long is stale...
    std::int64_t max_age_ms = 5000;
    // ...unless the feed is still flowing (some message within max_age_ms): a contract
    // whose price does not move is carried only by the periodic chain snapshots, so it is
    // given this much longer. A contract the feed stopped carrying goes stale after it.
    std::int64_t max_quiet_age_ms = 30000;
};

class PriceBook final : public broker::PriceSource {
  public:
    explicit PriceBook(const broker::Clock& clock, PriceFreshness freshness = {});

    [[nodiscard]] std::optional<double> last_price(std::int64_t instrument_id) const override;
    [[nodiscard]] bool is_live(std::int64_t instrument_id) const override;
    // Records the arrival. True when the price changed, or became live again after being
    // stale, so that resting orders get a look at it.
    bool update(const PriceTick& tick);
    // Any message from the feed, with or without prices: the feed is flowing.
    void note_feed_message();
    // The feed dropped: every price known so far is stale at once, whatever its age.
    void mark_all_stale();
    [[nodiscard]] std::size_t size() const;
    // Milliseconds since the feed last delivered anything; nullopt before its first message.
    [[nodiscard]] std::optional<std::int64_t> feed_silence_ms() const;
    [[nodiscard]] const PriceFreshness& freshness() const { return freshness_; }

  private:
    struct Entry {
        double price = 0.0;
        std::int64_t arrived_ms = 0;
    };
    bool live_locked(const Entry& entry, std::int64_t now) const;

    const broker::Clock& clock_;
    PriceFreshness freshness_;
    mutable std::mutex mutex_;
    std::unordered_map<std::int64_t, Entry> prices_;
    std::int64_t stale_up_to_ms_ = -1;  // prices that arrived at or before this are stale
    std::optional<std::int64_t> feed_seen_ms_;
};

}  // namespace kz::interactive
