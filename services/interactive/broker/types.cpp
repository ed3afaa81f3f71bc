/*
 * Computes a position's profit from its day totals and turns sides, order kinds and statuses into
 * text and back. Side and status parsing needs the exact spelling that to_text produces, while
 * kinds are matched after dropping every non-letter and uppercasing, so loose broker spellings
 * still parse.
 */
#include "broker/types.hpp"

#include <algorithm>
#include <cctype>

namespace kz::broker {

// Only the quantity both bought and sold counts as closed; for example, bought 100 at an average
// of 10 and sold 60 at 12 gives 60 x (12 - 10) = 120.
double Position::realized() const {
    const auto closed = std::min(buy_quantity, sell_quantity);
    return static_cast<double>(closed) * (sell_average() - buy_average());
}

double Position::unrealized(std::optional<double> ltp) const {
    // With no known price the open units are valued at 0, so a long of 10 bought at 50 shows -500.
    const double price = ltp.value_or(0.0);
    const auto n = net();
    if (n > 0) return (price - buy_average()) * static_cast<double>(n);
    // A short gains as the price falls below its sell average; -n keeps the unit count positive.
    if (n < 0) return (sell_average() - price) * static_cast<double>(-n);
    return 0.0;
}

const char* to_text(Side side) { return side == Side::Buy ? "BUY" : "SELL"; }

const char* to_text(OrderKind kind) {
    switch (kind) {
        case OrderKind::Market:
            return "Market";
        case OrderKind::Limit:
            return "Limit";
        case OrderKind::StopLimit:
            return "StopLimit";
    }
    // Reached only for a value outside the enum's named cases.
    return "Market";
}

const char* to_text(OrderStatus status) {
    switch (status) {
        case OrderStatus::PendingNew:
            return "PendingNew";
        case OrderStatus::New:
            return "New";
        case OrderStatus::PartiallyFilled:
            return "PartiallyFilled";
        case OrderStatus::Filled:
            return "Filled";
        case OrderStatus::Rejected:
            return "Rejected";
        case OrderStatus::Cancelled:
            return "Cancelled";
        case OrderStatus::Replaced:
            return "Replaced";
    }
    return "New";
}

namespace {
// Keeps letters only, uppercased, so "SL-L" becomes "SLL" and "Stop Limit" becomes "STOPLIMIT".
std::string upper_letters(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::isalpha(static_cast<unsigned char>(c)))
            out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}
}  // namespace

std::optional<Side> side_from_text(const std::string& text) {
    if (text == "BUY") return Side::Buy;
    if (text == "SELL") return Side::Sell;
    return std::nullopt;
}

std::optional<OrderKind> kind_from_text(const std::string& text) {
    const auto t = upper_letters(text);
    if (t == "MARKET") return OrderKind::Market;
    if (t == "LIMIT") return OrderKind::Limit;
    if (t == "STOPLIMIT" || t == "SL" || t == "SLL") return OrderKind::StopLimit;
    return std::nullopt;
}

std::optional<OrderStatus> status_from_text(const std::string& text) {
    // Matches case-sensitively against to_text's names, so "new" or "FILLED" give nullopt.
    for (auto s : {OrderStatus::PendingNew, OrderStatus::New, OrderStatus::PartiallyFilled,
                   OrderStatus::Filled, OrderStatus::Rejected, OrderStatus::Cancelled,
                   OrderStatus::Replaced}) {
        if (text == to_text(s)) return s;
    }
    return std::nullopt;
}

}  // namespace kz::broker
