#pragma once
// The interactive HTTP endpoints as pure request -> response handlers.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kz/net/router.hpp"
#include "service/trading_desk.hpp"

namespace kz::interactive {

// The price feed as the endpoints see it.
class FeedControl {
  public:
    virtual ~FeedControl() = default;
    // Starts dropping and reopening the feed (and asking the market data service to renew
    // its own) and returns at once, naming what it started; the stream's service_health
    // events tell when the feed is back.
    virtual std::vector<std::string> renew() = 0;
    [[nodiscard]] virtual bool connected() const = 0;
};

// Named limits of the order endpoints.
struct ApiLimits {
    std::size_t max_batch_orders = 200;
    std::size_t max_exit_positions = 200;
    // Orders one exit request may produce (an exit is cut at the freeze limit).
    std::size_t max_exit_orders = 400;
    // Order-book pages: the default and the largest a reader may ask for.
    std::size_t orderbook_page = 500;
    std::size_t max_orderbook_page = 5000;
};

// The service's health record ({interactive, marketdata_feed, ...}) for GET /health.
using HealthReport = std::function<nlohmann::json()>;

void add_routes(net::Router& router, TradingDesk& desk, FeedControl& feed, ApiLimits limits = {},
                HealthReport health = {});

}  // namespace kz::interactive
