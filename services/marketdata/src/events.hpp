#pragma once
// Stream messages of the market data service, {"event": ..., "data": ...}. The per-tick ones
// are formatted directly: at load-test rates they are the service's hottest path.

#include <nlohmann/json.hpp>
#include <string>

#include "paper_market.hpp"

namespace kz::md::events {

std::string spot_update(const market::IndexSpec& spec, double spot);
std::string spot_touchline(const market::IndexSpec& spec, const SpotState& s, std::int64_t now_ms);
std::string option_delta(const market::IndexSpec& spec, const LegState& leg);
std::string option_touchline(const LegState& leg, std::int64_t now_ms);
std::string oi_update(const market::IndexSpec& spec, const LegState& leg);
std::string status(bool connected);
std::string market_status(bool connected);
std::string ping();
std::string wrap(const char* event, const nlohmann::json& data);

nlohmann::json greeks_json(const Greeks& g);

}  // namespace kz::md::events
