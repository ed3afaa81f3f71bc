#pragma once
// The broker's records in the XTS interactive API's shape (PascalCase field names,
// "DD-MM-YYYY HH:MM:SS" India times), as the terminal reads them.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "broker/types.hpp"

namespace kz::broker {

// India Standard Time has no daylight saving, so a fixed offset is exact.
constexpr std::int64_t kIndiaOffsetSeconds = 5 * 3600 + 30 * 60;

std::string india_time_text(std::int64_t epoch_ms);  // "15-12-2025 11:30:00"
std::string india_date(std::int64_t epoch_ms);       // "2025-12-15", the trading day

nlohmann::json order_record(const Order& order, const std::string& account_id);
nlohmann::json trade_record(const Trade& trade, const Order& order, const std::string& account_id);
nlohmann::json position_record(const Position& position, std::optional<double> ltp,
                               const std::string& account_id);
// The net-wise position event; always at "ParentLevel".
nlohmann::json position_update_record(const Position& position, const std::string& account_id);
nlohmann::json balance_record(const Balance& balance);

}  // namespace kz::broker
