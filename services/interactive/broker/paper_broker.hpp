#pragma once
// The built-in broker: books orders against the paper market's live prices the way
// an exchange and a retail broker would, and keeps the day's positions and margin.
//
// Not thread-safe: the service calls it under one lock (orders, price ticks and
// reads all go through the same owner).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "broker/market_view.hpp"
#include "broker/order_gateway.hpp"

namespace kz::broker {

struct PaperBrokerConfig {
    // Paper account size in rupees; the balance and every margin check start from it.
    double capital = 10'000'000.0;
    // Margin for a short option: this fraction of the notional (underlying spot x units),
    // roughly what SPAN plus exposure margin comes to for index options.
    double short_margin_fraction = 0.12;
    // Half the bid/ask spread around the last price, as a fraction of it; never below one tick.
    double spread_fraction = 0.0005;
    // Lots resting at each price level of the simulated book; a larger order walks the
    // book one tick per level and so fills in several trades.
    std::int64_t depth_lots_per_level = 20;
    std::string account_id = "PAPER01";
    std::int64_t first_order_id = 1'000'001;
};

class PaperBroker final : public OrderGateway {
  public:
    PaperBroker(const InstrumentDirectory& instruments, const PriceSource& prices,
                const Clock& clock, BrokerEvents& events, PaperBrokerConfig config);

    PlaceResult place(const OrderRequest& request) override;
    ActionResult modify(const ModifyRequest& request) override;
    ActionResult cancel(std::int64_t app_order_id) override;
    [[nodiscard]] std::vector<Order> orders() const override;
    [[nodiscard]] std::vector<Position> positions() const override;
    [[nodiscard]] Balance balance() const override;

    // A new price for one instrument: trigger stop-loss orders and fill resting limits.
    void on_price(std::int64_t instrument_id) override;
    // Instruments with orders waiting for a price move.
    [[nodiscard]] bool has_open_orders(std::int64_t instrument_id) const override;

    // Puts back a book saved earlier today. Positions are rebuilt from the trades.
    void restore(std::vector<Order> orders, const std::vector<Trade>& trades) override;
    [[nodiscard]] const std::vector<Trade>& trades() const { return trades_; }
    [[nodiscard]] std::optional<Order> find_order(std::int64_t app_order_id) const override;

    // Net units held of one instrument and product (negative: short).
    [[nodiscard]] std::int64_t net_position(std::int64_t instrument_id,
                                            const std::string& product_type) const override;
    // Units an exit on `side` may still close: the open position in that direction less
    // what exit orders already resting will close.
    [[nodiscard]] std::int64_t closable_quantity(std::int64_t instrument_id,
                                                 const std::string& product_type,
                                                 Side side) const override;

    // The quote the paper market shows around a last price (bid, ask).
    [[nodiscard]] std::pair<double, double> quote(double ltp) const;

    // Used by the day roll (day_roll.hpp) on the trader's behalf: a closing fill at a price
    // the exchange or the broker sets (expiry settlement, the intraday square-off), booked
    // without the order checks. Returns the order booked, 0 when the position is flat.
    std::int64_t close_position_at(std::int64_t instrument_id, const std::string& product_type,
                                   double price, const std::string& tag);
    // Cancels an open order with the reason the trader sees; false when it is not open.
    bool cancel_open_order(std::int64_t app_order_id, const std::string& reason);

  private:
    using PositionKey = std::pair<std::int64_t, std::string>;

    struct Check {
        std::string reason;   // empty: passes
        double margin = 0.0;  // margin the order blocks while it rests
    };

    Check validate(const OrderRequest& request, const InstrumentInfo& info,
                   const Order* replacing) const;
    double required_margin(const OrderRequest& request, const InstrumentInfo& info,
                           std::optional<double> ltp, const Order* replacing) const;
    double short_margin_per_unit(const InstrumentInfo& info) const;
    double position_margin(const Position& position) const;
    double margin_utilized() const;
    double realized_total() const;
    // Sum of the open positions' unrealised losses (<= 0); gains are not margin.
    double unrealized_losses() const;

    // Fills what the market offers now. `resting` orders were in the book before the
    // price reached them and trade at their own limit.
    void match(Order& order, const InstrumentInfo& info, bool resting);
    void fill(Order& order, const InstrumentInfo& info, std::int64_t quantity, double price);
    void expire_unfilled_ioc(Order& order);
    void set_status(Order& order, OrderStatus status);
    std::optional<double> ltp_of(std::int64_t instrument_id) const;
    std::int64_t resting_leaves(const PositionKey& key, Side side, std::int64_t except_id) const;
    void track_open(const Order& order);

    const InstrumentDirectory& instruments_;
    const PriceSource& prices_;
    const Clock& clock_;
    BrokerEvents& events_;
    PaperBrokerConfig config_;

    std::map<std::int64_t, Order> orders_;  // by AppOrderID, which rises with time
    std::vector<Trade> trades_;
    std::map<PositionKey, Position> positions_;
    // Open orders by instrument, so a price tick looks only at the orders it can move.
    std::map<std::int64_t, std::set<std::int64_t>> open_by_instrument_;
    std::int64_t next_order_id_;
    std::int64_t next_execution_;
};

// Price helpers shared with the request layer.
constexpr double kTick = 0.05;
bool on_tick(double price);
double round_to_tick(double price);

}  // namespace kz::broker
