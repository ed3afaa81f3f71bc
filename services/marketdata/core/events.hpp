#pragma once
// Stream messages of the market data service, {"event": ..., "data": ...}. The per-tick ones
// are formatted directly: at load-test rates they are the service's hottest path.

#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "paper_market.hpp"

namespace kz::md::events {

std::string spot_update(const market::IndexSpec& spec, double spot);
std::string spot_touchline(const market::IndexSpec& spec, const SpotState& s, std::int64_t now_ms);
std::string option_delta(const market::IndexSpec& spec, const LegState& leg);
// The parts of a leg's option_chain_delta and touchline that never change, made once per leg
// by a feed that sends a message for every trade: its expiry and strike texts would
// otherwise be formatted again each time.
struct LegTexts {
    std::string delta_head;      // up to the price
    std::string delta_middle;    // between the price and the greeks
    std::string touchline_head;  // up to the last traded price
};
LegTexts leg_texts(const market::IndexSpec& spec, const market::OptionContract& contract);
// The same messages as option_delta and option_touchline, from the leg's fixed parts.
std::string option_delta(const LegTexts& texts, const LegState& leg);
std::string option_touchline(const LegTexts& texts, const LegState& leg, std::int64_t now_ms);
// One tick's option_chain_delta messages (as option_delta made them) as one message,
// {"event":"option_chain_deltas","data":[<data of each>, ...]}, in their order: for clients
// that asked for batched frames, whose cost is per message rather than per byte.
std::string option_deltas(std::span<const std::shared_ptr<const std::string>> deltas);
std::string option_touchline(const LegState& leg, std::int64_t now_ms);
std::string oi_update(const market::IndexSpec& spec, const LegState& leg);
// One tick's oi_update messages as one {"event":"oi_updates","data":[...]}, as option_deltas.
std::string oi_updates(std::span<const std::shared_ptr<const std::string>> updates);
std::string status(bool connected);
// At a client's connect: whether the feed is connected, and whether the market trades now.
std::string market_status(bool connected, bool market_open);
std::string ping();
std::string wrap(const char* event, const nlohmann::json& data);

nlohmann::json greeks_json(const Greeks& g);

}  // namespace kz::md::events
