/*
 * Renders the service's orders, trades, positions and balance as JSON objects with the XTS
 * interactive API's field names, so the terminal reads them like the broker's own. Times are
 * shifted to India wall-clock before formatting, and every money field is rounded to two decimals
 * by money(). trade_record builds on order_record, and the account identifier is repeated into the
 * login and client or account fields.
 */
#include "broker/xts_records.hpp"

#include <fmt/format.h>

#include <cmath>
#include <ctime>

namespace kz::broker {

namespace {
// Adds the fixed India offset to the epoch seconds and breaks the result down as UTC, so the
// fields read as India wall-clock time. For example, epoch_ms 0 gives 19800 seconds, which is
// 01-01-1970 05:30:00. Milliseconds are dropped by integer division.
std::tm india_tm(std::int64_t epoch_ms) {
    const auto seconds = static_cast<std::time_t>(epoch_ms / 1000 + kIndiaOffsetSeconds);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    return tm;
}

// Two decimals, and never "-0.0" for a loss that rounds away.
double money(double value) { return std::round(value * 100.0) / 100.0 + 0.0; }
}  // namespace

// Day first, then month and four-digit year; tm_mon counts from zero and tm_year from 1900, hence
// the +1 and +1900.
std::string india_time_text(std::int64_t epoch_ms) {
    const auto tm = india_tm(epoch_ms);
    return fmt::format("{:02}-{:02}-{:04} {:02}:{:02}:{:02}", tm.tm_mday, tm.tm_mon + 1,
                       tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Year-first form of the India calendar day. An order at 00:10 India time belongs to that day even
// though it is still 18:40 of the previous day in UTC.
std::string india_date(std::int64_t epoch_ms) {
    const auto tm = india_tm(epoch_ms);
    return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// An order counts as acknowledged once its exchange time is nonzero; until then
// ExchangeTransactTime is empty text rather than the 1970 time that 0 would render. money() adds
// 0.0 after rounding, so -0.004 comes out as 0 and not -0. LeavesQuantity is 0 for any order that
// is no longer open.
nlohmann::json order_record(const Order& order, const std::string& account_id) {
    const bool acknowledged = order.exchange_ms != 0;
    return {
        {"LoginID", account_id},
        {"ClientID", account_id},
        {"AppOrderID", order.app_order_id},
        {"OrderReferenceID", ""},
        {"GeneratedBy", "TWSAPI"},
        {"ExchangeOrderID", order.exchange_order_id},
        {"OrderCategoryType", "NORMAL"},
        {"ExchangeSegment", order.exchange_segment},
        {"ExchangeInstrumentID", order.instrument_id},
        {"OrderSide", to_text(order.side)},
        {"OrderType", to_text(order.kind)},
        {"ProductType", order.product_type},
        {"TimeInForce", order.time_in_force},
        {"OrderPrice", money(order.limit_price)},
        {"OrderQuantity", order.quantity},
        {"OrderStopPrice", money(order.stop_price)},
        {"OrderStatus", to_text(order.status)},
        {"OrderAverageTradedPrice", money(order.average_price)},
        {"LeavesQuantity", order.is_open() ? order.leaves() : 0},
        {"CumulativeQuantity", order.filled_quantity},
        {"OrderDisclosedQuantity", 0},
        {"OrderGeneratedDateTime", india_time_text(order.created_ms)},
        {"ExchangeTransactTime", acknowledged ? india_time_text(order.exchange_ms) : ""},
        {"LastUpdateDateTime", india_time_text(order.updated_ms)},
        {"CancelRejectReason", order.cancel_reject_reason},
        {"OrderUniqueIdentifier", order.order_tag},
        {"TradingSymbol", order.trading_symbol},
        {"IsSpread", false},
    };
}

// Starts from the order's full record and adds the fill's execution id, price, quantity and time,
// so a trade event also carries every order field.
nlohmann::json trade_record(const Trade& trade, const Order& order, const std::string& account_id) {
    auto record = order_record(order, account_id);
    record["ExecutionID"] = trade.execution_id;
    record["LastTradedPrice"] = money(trade.price);
    record["LastTradedQuantity"] = trade.quantity;
    record["LastExecutionTransactTime"] = india_time_text(trade.time_ms);
    return record;
}

// MTM rounds the unrounded sum of realized and unrealized once, so it can differ by a cent from
// the two rounded fields added together. NetAmount is sell value minus buy value, positive when
// more was received than paid.
nlohmann::json position_record(const Position& position, std::optional<double> ltp,
                               const std::string& account_id) {
    const double realized = position.realized();
    const double unrealized = position.unrealized(ltp);
    return {
        {"AccountID", account_id},
        {"LoginID", account_id},
        {"TradingSymbol", position.trading_symbol},
        {"ExchangeSegment", position.exchange_segment},
        {"ExchangeInstrumentId", position.instrument_id},
        {"ProductType", position.product_type},
        {"Quantity", position.net()},
        {"OpenBuyQuantity", position.buy_quantity},
        {"OpenSellQuantity", position.sell_quantity},
        {"BuyAveragePrice", money(position.buy_average())},
        {"SellAveragePrice", money(position.sell_average())},
        {"ActualBuyAveragePrice", money(position.buy_average())},
        {"ActualSellAveragePrice", money(position.sell_average())},
        {"BuyAmount", money(position.buy_value)},
        {"SellAmount", money(position.sell_value)},
        {"NetAmount", money(position.sell_value - position.buy_value)},
        {"RealizedMTM", money(realized)},
        {"UnrealizedMTM", money(unrealized)},
        {"MTM", money(realized + unrealized)},
        {"StatisticsLevel", "ParentLevel"},
    };
}

// Carries no last price, so only realized MTM appears; buy and sell quantities go out as
// LongPosition and ShortPosition.
nlohmann::json position_update_record(const Position& position, const std::string& account_id) {
    return {
        {"AccountID", account_id},
        {"LoginID", account_id},
        {"StatisticsLevel", "ParentLevel"},
        {"TradingSymbol", position.trading_symbol},
        {"ExchangeSegment", position.exchange_segment},
        {"ExchangeInstrumentID", position.instrument_id},
        {"ProductType", position.product_type},
        {"BuyAveragePrice", money(position.buy_average())},
        {"SellAveragePrice", money(position.sell_average())},
        {"LongPosition", position.buy_quantity},
        {"ShortPosition", position.sell_quantity},
        {"NetPosition", position.net()},
        {"RealizedMTM", money(position.realized())},
    };
}

nlohmann::json balance_record(const Balance& balance) {
    return {
        {"netMarginAvailable", money(balance.net_margin_available)},
        {"marginUtilized", money(balance.margin_utilized)},
        {"cashAvailable", money(balance.cash_available)},
        {"collateral", money(balance.collateral)},
        {"realizedMTM", money(balance.realized_mtm)},
        {"unrealizedMTM", money(balance.unrealized_mtm)},
        {"accountID", balance.account_id},
    };
}

}  // namespace kz::broker
