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

class PriceBook final : public broker::PriceSource {
  public:
    [[nodiscard]] std::optional<double> last_price(std::int64_t instrument_id) const override;
    // True when the price changed.
    bool update(const PriceTick& tick);
    [[nodiscard]] std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::int64_t, double> prices_;
};

}  // namespace kz::interactive
