/*
 * Simulates an exchange book for options over injected instrument, price and clock sources, and
 * reports each change to BrokerEvents. place and modify run validate, book the order, match it
 * against a synthetic quote ladder and cancel any IOC or market remainder. Stop-limits wait in
 * on_price for their trigger. fill alone updates order, trade list and position.
 * open_by_instrument_ indexes open order ids per instrument and must follow every status change
 * through track_open, because margin, exit sizing and price callbacks read it.
 */
#include "broker/paper_broker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace kz::broker {

namespace {
// Tolerance for price comparisons, since tick multiples are not exact in binary floating point.
constexpr double kEpsilon = 1e-6;
// Limit-price protection for options: a band around the reference price, fixed in
// rupees for cheap premiums and proportional above.
constexpr double kBandCutoff = 50.0;
// With a reference of 30 the band is 10.00 to 50.00 (never below one tick); with a reference of
// 200 it is 120.00 to 280.00.
constexpr double kBandAbsolute = 20.0;
constexpr double kBandFraction = 0.40;

// Prices in messages at the tick's precision: a client's 65.66000000000001 reads 65.66.
std::string rupees(double value) { return fmt::format("{:.2f}", value); }

// Plain limits, and stop-limits once triggered, sit in the book at their limit. An untriggered
// stop-limit is only watched for its trigger.
bool is_resting_kind(const Order& order) {
    return order.kind == OrderKind::Limit ||
           (order.kind == OrderKind::StopLimit && order.triggered);
}
}  // namespace

bool on_tick(double price) {
    // Divides by kTick and accepts the price if it lies within kEpsilon of a whole number of
    // ticks, so rounding noise in an aligned price still passes.
    const double ticks = price / kTick;
    return std::fabs(ticks - std::round(ticks)) < kEpsilon;
}

// Rounds half up to the nearest tick multiple.
double round_to_tick(double price) { return std::floor(price / kTick + 0.5) * kTick; }

PaperBroker::PaperBroker(const InstrumentDirectory& instruments, const PriceSource& prices,
                         const Clock& clock, BrokerEvents& events, PaperBrokerConfig config)
    : instruments_(instruments),
      prices_(prices),
      clock_(clock),
      events_(events),
      config_(std::move(config)),
      next_order_id_(config_.first_order_id),
      next_execution_(1) {}

// A missing, NaN, infinite or non-positive price is treated as no price.
std::optional<double> PaperBroker::ltp_of(std::int64_t instrument_id) const {
    auto price = prices_.last_price(instrument_id);
    if (!price || !std::isfinite(*price) || *price <= 0.0) return std::nullopt;
    return price;
}

std::pair<double, double> PaperBroker::quote(double ltp) const {
    // The half-spread is ltp times spread_fraction rounded to a tick, and at least one tick. The
    // bid never goes below one tick. With ltp 100 and a fraction of 0.01 the quote is 99 / 101,
    // provided 1 is a whole number of ticks.
    const double half = std::max(kTick, round_to_tick(ltp * config_.spread_fraction));
    const double bid = std::max(kTick, round_to_tick(ltp - half));
    const double ask = round_to_tick(ltp + half);
    return {bid, ask};
}

// Open ids are inserted and others removed. An instrument's entry is dropped once it is empty,
// which has_open_orders relies on.
void PaperBroker::track_open(const Order& order) {
    auto& open = open_by_instrument_[order.instrument_id];
    if (order.is_open()) {
        open.insert(order.app_order_id);
    } else {
        open.erase(order.app_order_id);
        if (open.empty()) open_by_instrument_.erase(order.instrument_id);
    }
}

// Sums the leaves of open orders on the same instrument, product and side. It skips except_id so
// that a modified order does not count against itself.
std::int64_t PaperBroker::resting_leaves(const PositionKey& key, Side side,
                                         std::int64_t except_id) const {
    std::int64_t total = 0;
    auto it = open_by_instrument_.find(key.first);
    if (it == open_by_instrument_.end()) return 0;
    for (auto id : it->second) {
        const auto& order = orders_.at(id);
        if (id == except_id || order.side != side || order.product_type != key.second) continue;
        total += order.leaves();
    }
    return total;
}

// The notional falls back from the underlying's price, to the strike, to the option's own price.
// If none of these is known, the margin is 0.
double PaperBroker::short_margin_per_unit(const InstrumentInfo& info) const {
    double notional = 0.0;
    if (info.underlying_id != 0) notional = ltp_of(info.underlying_id).value_or(0.0);
    if (notional <= 0.0) notional = info.strike;
    if (notional <= 0.0) notional = ltp_of(info.id).value_or(0.0);
    return notional * config_.short_margin_fraction;
}

double PaperBroker::required_margin(const OrderRequest& request, const InstrumentInfo& info,
                                    std::optional<double> ltp, const Order* replacing) const {
    // Only the part that opens or enlarges a position needs margin: closing a short
    // with a buy, or a long with a sell, frees margin instead.
    const PositionKey key{request.instrument_id, request.product_type};
    std::int64_t net = 0;
    if (auto it = positions_.find(key); it != positions_.end()) net = it->second.net();
    const std::int64_t except = replacing ? replacing->app_order_id : 0;
    // When modifying, units already filled are not margined again: asking for 150 on an order with
    // 50 filled margins 100.
    const std::int64_t already = replacing ? replacing->filled_quantity : 0;
    const std::int64_t quantity = request.quantity - already;
    // Only units beyond what can still close the position need margin. For example, long 100 with
    // a resting sell of 40 lets a new sell reduce 60, so a sell of 100 opens 40 short.
    std::int64_t reducible = 0;
    if (request.side == Side::Buy) {
        reducible = std::max<std::int64_t>(0, -net - resting_leaves(key, Side::Buy, except));
    } else {
        reducible = std::max<std::int64_t>(0, net - resting_leaves(key, Side::Sell, except));
    }
    const std::int64_t opening = std::max<std::int64_t>(0, quantity - reducible);
    if (opening == 0) return 0.0;
    if (request.side == Side::Buy) {
        double price = request.limit_price;
        // A market buy is margined at the current ask. validate has already rejected a missing
        // price before this call.
        if (request.kind == OrderKind::Market) price = ltp ? quote(*ltp).second : 0.0;
        return static_cast<double>(opening) * price;
    }
    // A sell that opens a short is margined per unit on the notional, not on the premium received.
    return static_cast<double>(opening) * short_margin_per_unit(info);
}

PaperBroker::Check PaperBroker::validate(const OrderRequest& request, const InstrumentInfo& info,
                                         const Order* replacing) const {
    // Checks run in this order and the first failure is returned; an empty reason means the
    // request passed.
    Check check;
    if (!request.exchange_segment.empty() && request.exchange_segment != info.exchange_segment) {
        check.reason =
            fmt::format("Instrument {} is not traded on {}", info.id, request.exchange_segment);
        return check;
    }
    if (!info.is_option) {
        check.reason = fmt::format("Instrument {} is an index and cannot be traded", info.id);
        return check;
    }
    if (request.quantity <= 0) {
        check.reason = "Quantity must be a positive number of units";
        return check;
    }
    // A freeze_quantity of 0 turns the freeze check off, and a lot_size of 0 turns off the lot
    // check.
    if (info.freeze_quantity > 0 && request.quantity > info.freeze_quantity) {
        check.reason = fmt::format("Quantity {} exceeds the freeze limit of {} for {}",
                                   request.quantity, info.freeze_quantity, info.index);
        return check;
    }
    if (info.lot_size > 0 && request.quantity % info.lot_size != 0) {
        check.reason = fmt::format("Quantity {} is not a multiple of the lot size {}",
                                   request.quantity, info.lot_size);
        return check;
    }
    // A modify may not cut the quantity to or below what has filled, so the leaves stay positive.
    if (replacing && request.quantity <= replacing->filled_quantity) {
        check.reason = fmt::format("Quantity {} must exceed the {} units already filled",
                                   request.quantity, replacing->filled_quantity);
        return check;
    }
    const bool priced = request.kind != OrderKind::Market;
    if (priced) {
        if (!std::isfinite(request.limit_price) || request.limit_price <= 0.0) {
            check.reason = "Limit price must be above zero";
            return check;
        }
        if (!on_tick(request.limit_price)) {
            check.reason = fmt::format("Limit price {} is not a multiple of the tick size 0.05",
                                       rupees(request.limit_price));
            return check;
        }
    }
    if (request.kind == OrderKind::StopLimit) {
        if (!std::isfinite(request.stop_price) || request.stop_price <= 0.0) {
            check.reason = "Trigger price must be above zero";
            return check;
        }
        if (!on_tick(request.stop_price)) {
            check.reason = fmt::format("Trigger price {} is not a multiple of the tick size 0.05",
                                       rupees(request.stop_price));
            return check;
        }
    }
    // Priced orders and market orders alike need some last price, for the band and the margin.
    const auto ltp = ltp_of(info.id);
    if (!ltp) {
        check.reason = fmt::format("No price available for {}", info.trading_symbol);
        return check;
    }
    // A market order takes whatever the book offers now; against a price the feed no
    // longer confirms it would fill at a number the market has left. A priced order may
    // rest: it fills only once a live price reaches it.
    if (request.kind == OrderKind::Market && !prices_.is_live(info.id)) {
        check.reason = fmt::format("no live price for {}", info.trading_symbol);
        return check;
    }
    if (priced) {
        double low = 0.0;
        double high = 0.0;
        // Cheap premiums get an absolute band and dearer ones a proportional band.
        if (*ltp <= kBandCutoff) {
            low = std::max(kTick, *ltp - kBandAbsolute);
            high = *ltp + kBandAbsolute;
        } else {
            low = *ltp * (1.0 - kBandFraction);
            high = *ltp * (1.0 + kBandFraction);
        }
        // kEpsilon lets a limit exactly on the band edge through despite rounding.
        if (request.limit_price < low - kEpsilon || request.limit_price > high + kEpsilon) {
            check.reason = fmt::format("Limit price {} is outside the price band {} - {}",
                                       rupees(request.limit_price), rupees(low), rupees(high));
            return check;
        }
    }
    if (request.kind == OrderKind::StopLimit) {
        const bool buy = request.side == Side::Buy;
        // A trigger already crossed would fire at once: brokers refuse such an order.
        if (buy && request.stop_price <= *ltp + kEpsilon) {
            check.reason = fmt::format(
                "Trigger price {} must be above the last traded price {} for a BUY stop-loss order",
                rupees(request.stop_price), rupees(*ltp));
            return check;
        }
        if (!buy && request.stop_price >= *ltp - kEpsilon) {
            check.reason = fmt::format(
                "Trigger price {} must be below the last traded price {} for a SELL stop-loss "
                "order",
                rupees(request.stop_price), rupees(*ltp));
            return check;
        }
        // A buy stop's limit must be at or above its trigger, and a sell stop's at or below, so
        // the order can trade once triggered.
        if (buy && request.limit_price < request.stop_price - kEpsilon) {
            check.reason = fmt::format(
                "Limit price {} must not be below the trigger price {} for a BUY stop-loss order",
                rupees(request.limit_price), rupees(request.stop_price));
            return check;
        }
        if (!buy && request.limit_price > request.stop_price + kEpsilon) {
            check.reason = fmt::format(
                "Limit price {} must not be above the trigger price {} for a SELL stop-loss order",
                rupees(request.limit_price), rupees(request.stop_price));
            return check;
        }
    }
    check.margin = required_margin(request, info, ltp, replacing);
    const double held = replacing ? replacing->blocked_margin : 0.0;
    // Available margin is capital plus realised P&L plus open losses (never open gains), less
    // margin in use. On modify the order's own blocked margin is added back, because it is about
    // to be replaced.
    const double available =
        config_.capital + realized_total() + unrealized_losses() - margin_utilized() + held;
    if (check.margin > available + kEpsilon) {
        check.reason = fmt::format("Insufficient margin: required {}, available {}",
                                   rupees(check.margin), rupees(std::max(0.0, available)));
    }
    return check;
}

// Status changes go through here, so the open index and the event stream stay in step with the
// order.
void PaperBroker::set_status(Order& order, OrderStatus status) {
    order.status = status;
    order.updated_ms = clock_.now_ms();
    track_open(order);
    events_.on_order(order);
}

PlaceResult PaperBroker::place(const OrderRequest& asked) {
    PlaceResult result;
    OrderRequest request = asked;
    if (request.reduce_only) {
        // Sized by the book, not by the caller: an exit for more than is open closes what
        // is open, and an exit with nothing open is refused before anything is booked.
        const auto closable =
            closable_quantity(request.instrument_id, request.product_type, request.side);
        // An exit with nothing left to close returns without booking an order or using an id.
        if (closable <= 0) {
            const auto info = instruments_.find(request.instrument_id);
            result.reason =
                fmt::format("no open position in {} ({}) to exit",
                            info ? info->trading_symbol : std::to_string(request.instrument_id),
                            request.product_type);
            return result;
        }
        // For example, an exit of 150 against 100 closable is cut to 100.
        request.quantity = std::min(request.quantity, closable);
        // The tag makes later closable_quantity calls subtract this order's leaves.
        request.order_tag = kExitTag;
    }
    const auto info = instruments_.find(request.instrument_id);
    Check check;
    if (!info) {
        check.reason = fmt::format("Instrument {} not found", request.instrument_id);
    } else {
        check = validate(request, *info, nullptr);
    }

    Order order;
    // The id is used even if the order is then rejected, so rejections stay in the book under
    // their own id.
    order.app_order_id = next_order_id_++;
    order.instrument_id = request.instrument_id;
    order.exchange_segment = info ? info->exchange_segment : request.exchange_segment;
    order.trading_symbol = info ? info->trading_symbol : "";
    order.side = request.side;
    order.kind = request.kind;
    order.quantity = request.quantity;
    order.limit_price = request.kind == OrderKind::Market ? 0.0 : request.limit_price;
    order.stop_price = request.kind == OrderKind::StopLimit ? request.stop_price : 0.0;
    order.product_type = request.product_type;
    order.time_in_force = request.time_in_force;
    order.order_tag = request.order_tag;
    order.created_ms = clock_.now_ms();
    order.updated_ms = order.created_ms;
    result.app_order_id = order.app_order_id;

    auto& booked = orders_.emplace(order.app_order_id, order).first->second;
    // The order is reported once when booked, and again with its Rejected or New status.
    events_.on_order(booked);

    if (!check.reason.empty()) {
        booked.cancel_reject_reason = check.reason;
        set_status(booked, OrderStatus::Rejected);
        result.reason = check.reason;
        return result;
    }

    booked.exchange_order_id = fmt::format("PX{}", booked.app_order_id);
    booked.exchange_ms = clock_.now_ms();
    booked.blocked_margin = check.margin;
    set_status(booked, OrderStatus::New);
    result.accepted = true;
    // Stop-limits are not matched when placed; on_price triggers and matches them.
    if (booked.kind != OrderKind::StopLimit) {
        match(booked, *info, false);
        expire_unfilled_ioc(booked);
    }
    return result;
}

void PaperBroker::match(Order& order, const InstrumentInfo& info, bool resting) {
    const auto ltp = ltp_of(order.instrument_id);
    // Nothing happens for an order that is closed, fully filled or has no price.
    if (!ltp || !order.is_open() || order.leaves() <= 0) return;
    if (!prices_.is_live(order.instrument_id)) return;  // rests until a live price reaches it
    const auto [bid, ask] = quote(*ltp);
    const bool buy = order.side == Side::Buy;
    // Each level holds depth_lots_per_level lots, and both factors count as at least 1, so a level
    // always takes at least one unit.
    const std::int64_t depth = std::max<std::int64_t>(1, config_.depth_lots_per_level) *
                               std::max<std::int64_t>(1, info.lot_size);
    // Walks a ladder from the ask for buys, or the bid for sells. Each level fills up to depth
    // units, then the ladder moves one tick away. It stops when the order is filled, the limit is
    // passed or a sell would go below one tick.
    double level = buy ? ask : bid;
    while (order.leaves() > 0) {
        if (!buy && level < kTick - kEpsilon) break;
        double price = level;
        if (order.kind != OrderKind::Market) {
            const bool reachable =
                buy ? level <= order.limit_price + kEpsilon : level >= order.limit_price - kEpsilon;
            if (!reachable) break;
            // A resting order fills at its own limit; an incoming order takes each level's price.
            if (resting) price = order.limit_price;
        }
        fill(order, info, std::min(depth, order.leaves()), round_to_tick(price));
        level = round_to_tick(buy ? level + kTick : level - kTick);
    }
}

void PaperBroker::fill(Order& order, const InstrumentInfo& info, std::int64_t quantity,
                       double price) {
    // Updates the volume-weighted average and scales blocked margin to the leaves that remain. For
    // example, 5,000 blocked on 100 leaves drops to 3,000 after 40 fill. It then appends a trade
    // and adds to the position's buy or sell side.
    const auto now = clock_.now_ms();
    const std::int64_t leaves_before = order.leaves();
    const double filled_value = order.average_price * static_cast<double>(order.filled_quantity) +
                                price * static_cast<double>(quantity);
    order.filled_quantity += quantity;
    order.average_price = filled_value / static_cast<double>(order.filled_quantity);
    order.blocked_margin = leaves_before > 0
                               ? order.blocked_margin * static_cast<double>(order.leaves()) /
                                     static_cast<double>(leaves_before)
                               : 0.0;
    order.exchange_ms = now;

    Trade trade;
    trade.execution_id = fmt::format("EX{}", next_execution_++);
    trade.app_order_id = order.app_order_id;
    trade.instrument_id = order.instrument_id;
    trade.side = order.side;
    trade.quantity = quantity;
    trade.price = price;
    trade.product_type = order.product_type;
    trade.time_ms = now;
    trades_.push_back(trade);

    // The position is created on the first fill for its instrument and product.
    auto& position = positions_[{order.instrument_id, order.product_type}];
    position.instrument_id = order.instrument_id;
    position.product_type = order.product_type;
    position.exchange_segment = info.exchange_segment;
    position.trading_symbol = info.trading_symbol;
    if (order.side == Side::Buy) {
        position.buy_quantity += quantity;
        position.buy_value += price * static_cast<double>(quantity);
    } else {
        position.sell_quantity += quantity;
        position.sell_value += price * static_cast<double>(quantity);
    }

    order.status = order.leaves() == 0 ? OrderStatus::Filled : OrderStatus::PartiallyFilled;
    order.updated_ms = now;
    if (order.status == OrderStatus::Filled) order.blocked_margin = 0.0;
    // The open index is updated before the trade, order and position events go out, in that order.
    track_open(order);
    events_.on_trade(trade, order);
    events_.on_order(order);
    events_.on_position(position);
}

void PaperBroker::expire_unfilled_ioc(Order& order) {
    if (!order.is_open()) return;
    // A market order never rests: what the book could not fill is cancelled, as IOC.
    if (order.time_in_force != "IOC" && order.kind != OrderKind::Market) return;
    order.blocked_margin = 0.0;
    order.cancel_reject_reason = "Unfilled quantity cancelled (IOC)";
    set_status(order, OrderStatus::Cancelled);
}

ActionResult PaperBroker::modify(const ModifyRequest& request) {
    ActionResult result;
    auto it = orders_.find(request.app_order_id);
    if (it == orders_.end()) {
        result.reason = fmt::format("Order {} not found", request.app_order_id);
        return result;
    }
    Order& order = it->second;
    // Only open orders can change, and side, instrument and product stay fixed.
    if (!order.is_open()) {
        result.reason = fmt::format("Order {} is {} and can no longer be modified",
                                    order.app_order_id, to_text(order.status));
        return result;
    }
    if (request.product_type != order.product_type) {
        result.reason = "The product type of an open order cannot be changed";
        return result;
    }
    const auto info = instruments_.find(order.instrument_id);
    if (!info) {
        result.reason = fmt::format("Instrument {} not found", order.instrument_id);
        return result;
    }
    OrderRequest wanted;
    wanted.instrument_id = order.instrument_id;
    wanted.side = order.side;
    wanted.quantity = request.quantity;
    wanted.kind = request.kind;
    wanted.limit_price = request.limit_price;
    wanted.stop_price = request.stop_price;
    wanted.product_type = order.product_type;
    wanted.time_in_force = request.time_in_force;
    // An order whose trigger has fired keeps its place as a limit order; asking for
    // a stop-loss again re-arms the trigger and is checked like a new one.
    const auto check = validate(wanted, *info, &order);
    if (!check.reason.empty()) {
        result.reason = check.reason;
        return result;
    }
    order.quantity = request.quantity;
    order.kind = request.kind;
    order.limit_price = request.kind == OrderKind::Market ? 0.0 : request.limit_price;
    order.stop_price = request.kind == OrderKind::StopLimit ? request.stop_price : 0.0;
    // Clearing the flag means a stop-limit asked for again waits for its trigger once more.
    order.triggered = false;
    order.time_in_force = request.time_in_force;
    order.blocked_margin = check.margin;
    order.exchange_ms = clock_.now_ms();
    set_status(order, OrderStatus::Replaced);
    result.ok = true;
    // Once Replaced, the order is matched at once like a new one, unless it is a stop-limit.
    if (order.kind != OrderKind::StopLimit) {
        match(order, *info, false);
        expire_unfilled_ioc(order);
    }
    return result;
}

ActionResult PaperBroker::cancel(std::int64_t app_order_id) {
    ActionResult result;
    auto it = orders_.find(app_order_id);
    if (it == orders_.end()) {
        result.reason = fmt::format("Order {} not found", app_order_id);
        return result;
    }
    Order& order = it->second;
    if (!order.is_open()) {
        result.reason = fmt::format("Order {} is {} and can no longer be cancelled",
                                    order.app_order_id, to_text(order.status));
        return result;
    }
    // Cancelling releases the order's blocked margin.
    order.blocked_margin = 0.0;
    order.exchange_ms = clock_.now_ms();
    set_status(order, OrderStatus::Cancelled);
    result.ok = true;
    return result;
}

bool PaperBroker::has_open_orders(std::int64_t instrument_id) const {
    return open_by_instrument_.count(instrument_id) != 0;
}

void PaperBroker::on_price(std::int64_t instrument_id) {
    const auto ltp = ltp_of(instrument_id);
    if (!ltp) return;
    auto open = open_by_instrument_.find(instrument_id);
    // Only instruments with open orders are examined.
    if (open == open_by_instrument_.end()) return;
    const auto info = instruments_.find(instrument_id);
    if (!info) return;
    // Copied: filling an order takes it out of the set being walked.
    const std::vector<std::int64_t> ids(open->second.begin(), open->second.end());
    for (auto id : ids) {
        auto& order = orders_.at(id);
        if (!order.is_open()) continue;
        if (order.kind == OrderKind::StopLimit && !order.triggered) {
            // A buy stop fires at or above its trigger, and a sell stop at or below.
            const bool crossed = order.side == Side::Buy ? *ltp >= order.stop_price - kEpsilon
                                                         : *ltp <= order.stop_price + kEpsilon;
            if (!crossed) continue;
            // Triggered: it enters the book as a fresh limit order at this moment.
            order.triggered = true;
            order.updated_ms = clock_.now_ms();
            // Once triggered, the order matches as incoming at the level prices, not at its limit.
            match(order, *info, false);
            expire_unfilled_ioc(order);
            continue;
        }
        if (is_resting_kind(order)) match(order, *info, true);
    }
}

std::vector<Order> PaperBroker::orders() const {
    std::vector<Order> out;
    out.reserve(orders_.size());
    for (const auto& [id, order] : orders_) out.push_back(order);
    return out;
}

std::optional<Order> PaperBroker::find_order(std::int64_t app_order_id) const {
    auto it = orders_.find(app_order_id);
    if (it == orders_.end()) return std::nullopt;
    return it->second;
}

std::vector<Position> PaperBroker::positions() const {
    std::vector<Position> out;
    out.reserve(positions_.size());
    for (const auto& [key, position] : positions_) out.push_back(position);
    return out;
}

// A long is charged the premium paid (net times buy average). A short is charged the notional
// margin, or 0 if its instrument is unknown.
double PaperBroker::position_margin(const Position& position) const {
    const auto net = position.net();
    if (net > 0) return static_cast<double>(net) * position.buy_average();
    if (net < 0) {
        const auto info = instruments_.find(position.instrument_id);
        if (!info) return 0.0;
        return static_cast<double>(-net) * short_margin_per_unit(*info);
    }
    return 0.0;
}

// Margin in use is the margin of all positions plus the blocked margin of all open orders, reached
// through the open index.
double PaperBroker::margin_utilized() const {
    double total = 0.0;
    for (const auto& [key, position] : positions_) total += position_margin(position);
    for (const auto& [instrument, ids] : open_by_instrument_) {
        for (auto id : ids) total += orders_.at(id).blocked_margin;
    }
    return total;
}

std::int64_t PaperBroker::net_position(std::int64_t instrument_id,
                                       const std::string& product_type) const {
    auto it = positions_.find({instrument_id, product_type});
    return it == positions_.end() ? 0 : it->second.net();
}

std::int64_t PaperBroker::closable_quantity(std::int64_t instrument_id,
                                            const std::string& product_type, Side side) const {
    const auto net = net_position(instrument_id, product_type);
    // Only a sell can close a long and only a buy a short; otherwise the result is 0.
    const bool closes = side == Side::Sell ? net > 0 : net < 0;
    if (!closes) return 0;
    std::int64_t pending = 0;
    if (auto open = open_by_instrument_.find(instrument_id); open != open_by_instrument_.end()) {
        for (auto id : open->second) {
            const auto& order = orders_.at(id);
            if (order.side == side && order.product_type == product_type &&
                order.order_tag == kExitTag) {
                pending += order.leaves();
            }
        }
    }
    return std::max<std::int64_t>(0, std::llabs(net) - pending);
}

// Counts only losses, so gains not yet realised never raise available margin.
double PaperBroker::unrealized_losses() const {
    double total = 0.0;
    for (const auto& [key, position] : positions_) {
        // Without any price the loss is unknown; orders cannot trade that contract anyway.
        const auto ltp = ltp_of(position.instrument_id);
        if (ltp) total += std::min(0.0, position.unrealized(ltp));
    }
    return total;
}

double PaperBroker::realized_total() const {
    double total = 0.0;
    for (const auto& [key, position] : positions_) total += position.realized();
    return total;
}

Balance PaperBroker::balance() const {
    Balance b;
    b.realized_mtm = realized_total();
    for (const auto& [key, position] : positions_) {
        b.unrealized_mtm += position.unrealized(ltp_of(position.instrument_id));
    }
    b.margin_utilized = margin_utilized();
    // Cash counts only realised P&L. Net margin also subtracts open losses and the margin in use.
    b.cash_available = config_.capital + b.realized_mtm;
    b.net_margin_available = b.cash_available + unrealized_losses() - b.margin_utilized;
    b.collateral = 0.0;
    b.account_id = config_.account_id;
    return b;
}

// Clears all state and rebuilds it from saved orders and trades. Order ids continue past the
// highest saved id, positions are summed again from the trades, and execution numbering resumes
// after the trade count. No events are sent.
void PaperBroker::restore(std::vector<Order> orders, const std::vector<Trade>& trades) {
    orders_.clear();
    trades_.clear();
    positions_.clear();
    open_by_instrument_.clear();
    for (auto& order : orders) {
        next_order_id_ = std::max(next_order_id_, order.app_order_id + 1);
        track_open(order);
        orders_[order.app_order_id] = std::move(order);
    }
    for (const auto& trade : trades) {
        trades_.push_back(trade);
        auto& position = positions_[{trade.instrument_id, trade.product_type}];
        position.instrument_id = trade.instrument_id;
        position.product_type = trade.product_type;
        if (auto info = instruments_.find(trade.instrument_id)) {
            position.exchange_segment = info->exchange_segment;
            position.trading_symbol = info->trading_symbol;
        }
        if (trade.side == Side::Buy) {
            position.buy_quantity += trade.quantity;
            position.buy_value += trade.price * static_cast<double>(trade.quantity);
        } else {
            position.sell_quantity += trade.quantity;
            position.sell_value += trade.price * static_cast<double>(trade.quantity);
        }
    }
    next_execution_ = static_cast<std::int64_t>(trades_.size()) + 1;
}

// Books a market order for the whole net in the opposite direction and fills it at once at the
// given price, without validation, margin or the quote ladder. It returns the new id, or 0 when
// nothing was open.
std::int64_t PaperBroker::close_position_at(std::int64_t instrument_id,
                                            const std::string& product_type, double price,
                                            const std::string& tag) {
    auto it = positions_.find({instrument_id, product_type});
    if (it == positions_.end() || it->second.net() == 0) return 0;
    const Position& position = it->second;
    InstrumentInfo info;
    // If the instrument lookup fails, the position's own segment and symbol are used.
    if (auto found = instruments_.find(instrument_id)) info = *found;
    info.id = instrument_id;
    info.exchange_segment = position.exchange_segment;
    info.trading_symbol = position.trading_symbol;
    const auto net = position.net();

    Order order;
    order.app_order_id = next_order_id_++;
    order.exchange_order_id = fmt::format("PX{}", order.app_order_id);
    order.instrument_id = instrument_id;
    order.exchange_segment = position.exchange_segment;
    order.trading_symbol = position.trading_symbol;
    order.side = net > 0 ? Side::Sell : Side::Buy;
    order.kind = OrderKind::Market;
    order.quantity = net > 0 ? net : -net;
    order.product_type = product_type;
    order.time_in_force = "DAY";
    order.order_tag = tag;
    order.status = OrderStatus::New;
    order.created_ms = order.updated_ms = order.exchange_ms = clock_.now_ms();
    auto& booked = orders_.emplace(order.app_order_id, order).first->second;
    events_.on_order(booked);
    fill(booked, info, booked.quantity, price);
    return booked.app_order_id;
}

// Returns false for an unknown or already closed order, so the day roll counts only orders it
// actually cancelled.
bool PaperBroker::cancel_open_order(std::int64_t app_order_id, const std::string& reason) {
    auto it = orders_.find(app_order_id);
    if (it == orders_.end() || !it->second.is_open()) return false;
    it->second.blocked_margin = 0.0;
    it->second.cancel_reject_reason = reason;
    it->second.exchange_ms = clock_.now_ms();
    set_status(it->second, OrderStatus::Cancelled);
    return true;
}

}  // namespace kz::broker
