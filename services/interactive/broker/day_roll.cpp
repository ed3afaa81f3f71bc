/*
 * Runs the end-of-day roll on a PaperBroker. settle_expired cancels open orders and closes
 * positions in contracts whose settlement time has passed, pricing each close at intrinsic value.
 * square_off_intraday cancels MIS orders and closes MIS positions at the last price. on_clock
 * always settles but squares off only in Exchange mode at or after kCloseMinute India time, while
 * close_day always does both. carry_forward_trades turns the positions that remain into opening
 * trades for the next day's book.
 */
#include "broker/day_roll.hpp"

#include <fmt/format.h>

#include <cmath>

namespace kz::broker {

namespace {
constexpr std::int64_t kDayMs = 86'400'000;
// 330 minutes after UTC, which is 19,800,000 ms.
constexpr std::int64_t kIndiaOffsetMs = (5 * 60 + 30) * 60'000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // Rounds the quotient toward negative infinity, where C++ division truncates toward zero:
    // floor_div(-1, 86400000) is -1, not 0, so instants before the epoch fall on the previous day.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Uses the same test as the broker's own ltp_of: a missing, NaN, infinite or non-positive price
// counts as no price.
std::optional<double> live_price(const PriceSource& prices, std::int64_t id) {
    auto p = prices.last_price(id);
    if (!p || !std::isfinite(*p) || *p <= 0.0) return std::nullopt;
    return p;
}

void add(RollReport& into, const RollReport& more) {
    into.settled += more.settled;
    into.squared_off += more.squared_off;
    into.cancelled += more.cancelled;
    into.waiting += more.waiting;
}
}  // namespace

int india_minute(std::int64_t epoch_ms) {
    const auto local = epoch_ms + kIndiaOffsetMs;
    // Subtracting the floored day start keeps the remainder in 0..86,399,999, so the minute is in
    // 0..1439. For example, epoch 0 becomes local 19,800,000 ms, which is minute 330 (05:30).
    return static_cast<int>((local - floor_div(local, kDayMs) * kDayMs) / 60'000);
}

std::int64_t india_day_number(std::int64_t epoch_ms) {
    return floor_div(epoch_ms + kIndiaOffsetMs, kDayMs);
}

RollReport DayRoll::settle_expired(PaperBroker& broker, std::int64_t now_ms) const {
    RollReport report;
    // Orders are cancelled even in contracts where no position is held, so nothing can trade an
    // expired contract afterwards.
    for (const auto& order : broker.orders()) {
        if (!order.is_open()) continue;
        const auto terms = expiries_.expiry_of(order.instrument_id);
        if (!terms || now_ms < terms->settles_at_ms) continue;
        if (broker.cancel_open_order(order.app_order_id, "Contract expired")) ++report.cancelled;
    }
    for (const auto& position : broker.positions()) {
        if (position.net() == 0) continue;
        const auto terms = expiries_.expiry_of(position.instrument_id);
        if (!terms || now_ms < terms->settles_at_ms) continue;
        // Settlement prices against the underlying's last price, never the option's own.
        const auto spot = live_price(prices_, terms->underlying_id);
        if (!spot) {
            ++report.waiting;
            continue;
        }
        // A 24000 call with spot 24123.456 gives 123.456, which rounds to 123.46. An option out of
        // the money settles at 0.
        const double intrinsic = terms->is_call ? std::max(0.0, *spot - terms->strike)
                                                : std::max(0.0, terms->strike - *spot);
        const double price = std::round(intrinsic * 100.0) / 100.0;
        // close_position_at returns 0 when nothing was open, so only real closes are counted.
        if (broker.close_position_at(position.instrument_id, position.product_type, price,
                                     kSettlementTag) != 0)
            ++report.settled;
    }
    return report;
}

RollReport DayRoll::square_off_intraday(PaperBroker& broker) const {
    RollReport report;
    for (const auto& order : broker.orders()) {
        if (!order.is_open() || order.product_type != kIntradayProduct) continue;
        if (broker.cancel_open_order(order.app_order_id, "Intraday order cancelled at the close"))
            ++report.cancelled;
    }
    for (const auto& position : broker.positions()) {
        if (position.net() == 0 || position.product_type != kIntradayProduct) continue;
        const auto ltp = live_price(prices_, position.instrument_id);
        // Without a usable price the position stays open and counts as waiting; a later call tries
        // it again.
        if (!ltp) {
            ++report.waiting;
            continue;
        }
        if (broker.close_position_at(position.instrument_id, position.product_type, *ltp,
                                     kSquareOffTag) != 0)
            ++report.squared_off;
    }
    return report;
}

RollReport DayRoll::on_clock(PaperBroker& broker, std::int64_t now_ms) const {
    auto report = settle_expired(broker, now_ms);
    // In Always mode the intraday square-off waits for close_day.
    if (mode_ == SessionMode::Exchange && india_minute(now_ms) >= kCloseMinute)
        add(report, square_off_intraday(broker));
    return report;
}

RollReport DayRoll::close_day(PaperBroker& broker, std::int64_t now_ms) const {
    auto report = settle_expired(broker, now_ms);
    // A broker never carries an intraday position overnight, in either mode.
    add(report, square_off_intraday(broker));
    return report;
}

std::vector<Trade> carry_forward_trades(const std::vector<Position>& positions,
                                        std::int64_t opening_ms) {
    std::vector<Trade> out;
    for (const auto& p : positions) {
        const auto net = p.net();
        if (net == 0) continue;
        Trade t;
        // The id depends only on instrument and product, so carrying the same book forward twice
        // yields the same execution ids.
        t.execution_id = fmt::format("CF-{}-{}", p.instrument_id, p.product_type);
        t.app_order_id = 0;  // no order of the new day made it
        t.instrument_id = p.instrument_id;
        t.side = net > 0 ? Side::Buy : Side::Sell;
        t.quantity = net > 0 ? net : -net;
        // A long keeps its buy average and a short its sell average as the cost of the carried
        // units.
        t.price = net > 0 ? p.buy_average() : p.sell_average();
        t.product_type = p.product_type;
        t.time_ms = opening_ms;
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace kz::broker
