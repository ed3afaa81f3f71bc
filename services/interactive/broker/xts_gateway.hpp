#pragma once
// The order gateway on a real XTS broker. Orders go out as the broker's REST calls; the
// book and positions are kept from its order, trade and position socket events (and
// read whole after every login or reconnect), so answering the terminal never costs a
// broker call. Every broker record is turned into the service's own records here: sides
// in capitals, prices as numbers, times as epoch milliseconds; the contract's renderers
// then write them as they write the paper broker's.

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "broker/market_view.hpp"
#include "broker/order_gateway.hpp"
#include "kz/xts/rest.hpp"

namespace kz::broker {

// Broker records -> service records; nullopt when the record names no order/instrument.
std::optional<Order> order_from_xts(const nlohmann::json& record);
std::optional<Trade> trade_from_xts(const nlohmann::json& record);
std::optional<Position> position_from_xts(const nlohmann::json& record);
Balance balance_from_xts(const nlohmann::json& result);
// "15-12-2025 10:15:31", "2025-12-15T10:15:31.250" (India time) or epoch seconds.
std::optional<std::int64_t> xts_time_ms(const nlohmann::json& value);
// "Sell", "SELL", "sell" -> Side.
std::optional<Side> xts_side(const nlohmann::json& value);

struct XtsGatewayOptions {
    // Order calls in flight at once, and started per second: the broker publishes a
    // per-second order limit, and calls beyond it come back refused.
    std::size_t max_parallel = 5;
    int orders_per_second = 10;
};

class XtsGateway final : public OrderGateway {
  public:
    XtsGateway(xts::Session& session, BrokerEvents& events, const InstrumentDirectory& instruments,
               XtsGatewayOptions options = {});

    PlaceResult place(const OrderRequest& request) override;
    std::vector<PlaceResult> place_all(const std::vector<OrderRequest>& requests) override;
    ActionResult modify(const ModifyRequest& request) override;
    ActionResult cancel(std::int64_t app_order_id) override;
    [[nodiscard]] std::vector<Order> orders() const override;
    [[nodiscard]] std::vector<Position> positions() const override;
    [[nodiscard]] Balance balance() const override;
    [[nodiscard]] std::optional<Order> find_order(std::int64_t app_order_id) const override;
    [[nodiscard]] std::int64_t net_position(std::int64_t instrument_id,
                                            const std::string& product_type) const override;
    [[nodiscard]] std::int64_t closable_quantity(std::int64_t instrument_id,
                                                 const std::string& product_type,
                                                 Side side) const override;

    // One event of the interactive socket ("order", "trade", "position", ...).
    void on_socket_event(const std::string& name, const nlohmann::json& data);
    // Reads the book and positions whole (after a login or a socket reconnect).
    void refresh();

  private:
    struct Call {
        PlaceResult result;
        std::optional<Order> booked;
    };
    // Clamps the exit legs to what is open; a refusal for each leg that may not go out.
    std::vector<std::optional<PlaceResult>> size_exits(std::vector<OrderRequest>& requests) const;
    Call send_order(const OrderRequest& request, std::int64_t tag);
    void pace();
    void remember(const Order& order);

    xts::Session& session_;
    BrokerEvents& events_;
    const InstrumentDirectory& instruments_;
    XtsGatewayOptions options_;
    std::atomic<std::int64_t> next_tag_;

    std::mutex pace_mutex_;
    std::vector<std::chrono::steady_clock::time_point> recent_;  // order call starts, last second

    mutable std::mutex mutex_;
    std::map<std::int64_t, Order> orders_;
    std::map<std::pair<std::int64_t, std::string>, Position> positions_;
};

}  // namespace kz::broker
