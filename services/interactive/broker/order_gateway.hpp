#pragma once
// The one interface through which the service trades. The paper broker is the
// built-in implementation; a real broker adapter can take its place in the
// composition root without the HTTP layer noticing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "broker/types.hpp"

namespace kz::broker {

// Told of every change, in order, while the gateway's caller holds it.
class BrokerEvents {
  public:
    virtual ~BrokerEvents() = default;
    virtual void on_order(const Order& order) = 0;
    virtual void on_trade(const Trade& trade, const Order& order) = 0;
    virtual void on_position(const Position& position) = 0;
};

// The tag an exit order carries, so that what exits already resting will close is known.
inline constexpr const char* kExitTag = "EXIT";

struct PlaceResult {
    std::int64_t app_order_id = 0;
    bool accepted = false;  // false: booked as Rejected with the reason
    std::string reason;
};

struct ActionResult {
    bool ok = false;
    std::string reason;
};

class OrderGateway {
  public:
    virtual ~OrderGateway() = default;
    virtual PlaceResult place(const OrderRequest& request) = 0;
    virtual ActionResult modify(const ModifyRequest& request) = 0;
    virtual ActionResult cancel(std::int64_t app_order_id) = 0;
    [[nodiscard]] virtual std::vector<Order> orders() const = 0;
    [[nodiscard]] virtual std::vector<Position> positions() const = 0;
    [[nodiscard]] virtual Balance balance() const = 0;
    [[nodiscard]] virtual std::optional<Order> find_order(std::int64_t app_order_id) const = 0;
    // Net units held of one instrument and product (negative: short).
    [[nodiscard]] virtual std::int64_t net_position(std::int64_t instrument_id,
                                                    const std::string& product_type) const = 0;
    // Units an exit on `side` may still close: the open position in that direction less
    // what exit orders already resting will close.
    [[nodiscard]] virtual std::int64_t closable_quantity(std::int64_t instrument_id,
                                                         const std::string& product_type,
                                                         Side side) const = 0;

    // A batch; each order is judged on its own. A remote broker sends them side by side.
    virtual std::vector<PlaceResult> place_all(const std::vector<OrderRequest>& requests) {
        std::vector<PlaceResult> results;
        results.reserve(requests.size());
        for (const auto& request : requests) results.push_back(place(request));
        return results;
    }
    // A simulated book fills on prices and is rebuilt from the saved day; a remote
    // broker does both itself, so these do nothing by default.
    virtual void on_price(std::int64_t /*instrument_id*/) {}
    [[nodiscard]] virtual bool has_open_orders(std::int64_t /*instrument_id*/) const {
        return false;
    }
    virtual void restore(std::vector<Order> /*orders*/, const std::vector<Trade>& /*trades*/) {}
};

}  // namespace kz::broker
