#pragma once
// Records of the paper broker's book. Prices are rupees, quantities are units.

#include <cstdint>
#include <optional>
#include <string>

namespace kz::broker {

enum class Side { Buy, Sell };
enum class OrderKind { Market, Limit, StopLimit };

enum class OrderStatus {
    PendingNew,
    New,
    PartiallyFilled,
    Filled,
    Rejected,
    Cancelled,
    Replaced,
};

// What a caller asks for; validated whole by the broker before anything is booked.
struct OrderRequest {
    std::int64_t instrument_id = 0;
    Side side = Side::Buy;
    std::int64_t quantity = 0;
    OrderKind kind = OrderKind::Market;
    double limit_price = 0.0;      // Limit and StopLimit
    double stop_price = 0.0;       // StopLimit trigger
    std::string exchange_segment;  // empty: take the instrument's own
    std::string product_type = "NRML";
    std::string time_in_force = "DAY";
    std::string order_tag;
    // An exit: closes at most the open position of this instrument and product and never
    // opens one; with nothing open it is refused without being booked.
    bool reduce_only = false;
};

struct ModifyRequest {
    std::int64_t app_order_id = 0;
    std::int64_t quantity = 0;
    OrderKind kind = OrderKind::Limit;
    double limit_price = 0.0;
    double stop_price = 0.0;
    std::string product_type = "NRML";
    std::string time_in_force = "DAY";
};

struct Order {
    std::int64_t app_order_id = 0;
    std::string exchange_order_id;
    std::int64_t instrument_id = 0;
    std::string exchange_segment;
    std::string trading_symbol;
    Side side = Side::Buy;
    OrderKind kind = OrderKind::Market;
    std::int64_t quantity = 0;
    std::int64_t filled_quantity = 0;
    double average_price = 0.0;  // over the filled quantity
    double limit_price = 0.0;
    double stop_price = 0.0;
    bool triggered = false;  // StopLimit: trigger crossed, now a resting limit
    std::string product_type;
    std::string time_in_force;
    std::string order_tag;
    OrderStatus status = OrderStatus::PendingNew;
    std::string cancel_reject_reason;
    double blocked_margin = 0.0;  // held while the order rests
    std::int64_t created_ms = 0;
    std::int64_t updated_ms = 0;
    std::int64_t exchange_ms = 0;  // last acknowledgement or fill at the exchange

    [[nodiscard]] std::int64_t leaves() const { return quantity - filled_quantity; }
    [[nodiscard]] bool is_open() const {
        return status == OrderStatus::New || status == OrderStatus::PartiallyFilled ||
               status == OrderStatus::Replaced;
    }
};

struct Trade {
    std::string execution_id;
    std::int64_t app_order_id = 0;
    std::int64_t instrument_id = 0;
    Side side = Side::Buy;
    std::int64_t quantity = 0;
    double price = 0.0;
    std::string product_type;
    std::int64_t time_ms = 0;
};

// The day's position of one instrument and product, kept as day totals so that
// realised MTM is min(bought, sold) x (sell average - buy average).
struct Position {
    std::int64_t instrument_id = 0;
    std::string product_type;
    std::string exchange_segment;
    std::string trading_symbol;
    std::int64_t buy_quantity = 0;
    std::int64_t sell_quantity = 0;
    double buy_value = 0.0;
    double sell_value = 0.0;

    [[nodiscard]] std::int64_t net() const { return buy_quantity - sell_quantity; }
    [[nodiscard]] double buy_average() const {
        return buy_quantity > 0 ? buy_value / static_cast<double>(buy_quantity) : 0.0;
    }
    [[nodiscard]] double sell_average() const {
        return sell_quantity > 0 ? sell_value / static_cast<double>(sell_quantity) : 0.0;
    }
    [[nodiscard]] double realized() const;
    // ltp: latest price, nullopt when none is known (then the position is valued at 0).
    [[nodiscard]] double unrealized(std::optional<double> ltp) const;
};

struct Balance {
    double net_margin_available = 0.0;
    double margin_utilized = 0.0;
    double cash_available = 0.0;
    double collateral = 0.0;
    double realized_mtm = 0.0;
    double unrealized_mtm = 0.0;
    std::string account_id;
};

const char* to_text(Side side);
const char* to_text(OrderKind kind);
const char* to_text(OrderStatus status);
std::optional<Side> side_from_text(const std::string& text);
// Accepts the spellings the terminal and brokers use ("LIMIT", "Limit", "SL", "SL-L", "STOPLIMIT").
std::optional<OrderKind> kind_from_text(const std::string& text);
std::optional<OrderStatus> status_from_text(const std::string& text);

}  // namespace kz::broker
