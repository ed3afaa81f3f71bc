#pragma once
// The interactive HTTP endpoints as pure request -> response handlers.

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "kz/net/router.hpp"
#include "service/trading_desk.hpp"

namespace kz::interactive {

// The price feed as the endpoints see it.
class FeedControl {
  public:
    virtual ~FeedControl() = default;
    // Drops and reopens the feed (and asks the market data service to renew its own);
    // true once it is connected again within the timeout.
    virtual bool renew(std::chrono::milliseconds timeout) = 0;
    [[nodiscard]] virtual bool connected() const = 0;
};

// Named limits of the order endpoints.
struct ApiLimits {
    std::size_t max_batch_orders = 200;
    std::size_t max_exit_positions = 200;
    std::chrono::milliseconds reconnect_timeout{5000};
};

void add_routes(net::Router& router, TradingDesk& desk, FeedControl& feed, ApiLimits limits = {});

}  // namespace kz::interactive
