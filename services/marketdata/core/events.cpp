/*
 * Formats the service's stream messages as JSON text. Per-tick messages (spot, option deltas,
 * touchlines, OI) go straight through fmt compiled formats, while status messages and greeks_json
 * use nlohmann::json. A leg's messages can be built whole or from LegTexts, whose fixed head and
 * middle are joined with the price and greeks so that both routes give the same text. list_of
 * reopens single messages made here, strips their envelope and joins their data into one batched
 * message, so its input must come from these formatters.
 */
#include "events.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <cmath>

namespace kz::md::events {

namespace {
// A non-finite greek becomes 0 so the output stays valid JSON, which has no NaN or infinity.
double finite(double v) { return std::isfinite(v) ? v : 0.0; }

std::string strike_text(double strike) { return market::format_strike(strike); }

// Writes iv, delta, theta, vega and rho with 4 decimals and gamma with 6; greeks_json rounds to
// the same places.
void append_greeks(fmt::memory_buffer& out, const Greeks& g) {
    fmt::format_to(
        std::back_inserter(out),
        FMT_COMPILE(
            R"({{"iv":{:.4f},"delta":{:.4f},"gamma":{:.6f},"theta":{:.4f},"vega":{:.4f},"rho":{:.4f}}})"),
        finite(g.iv), finite(g.delta), finite(g.gamma), finite(g.theta), finite(g.vega),
        finite(g.rho));
}
}  // namespace

std::string spot_update(const market::IndexSpec& spec, double spot) {
    return fmt::format(
        FMT_COMPILE(R"({{"event":"spot_update","data":{{"index":"{}","spot":{:.2f}}}}})"), spec.key,
        spot);
}

std::string spot_touchline(const market::IndexSpec& spec, const SpotState& s, std::int64_t now_ms) {
    // timestamp carries milliseconds, while the three exchange-style time fields carry whole
    // seconds, truncated.
    const auto secs = now_ms / 1000;
    return fmt::format(
        FMT_COMPILE(
            R"({{"event":"touchline","data":{{"exchange_instrument_id":{},"exchange_segment":"{}","last_traded_price":{:.2f},"last_traded_quantity":{},"total_traded_quantity":{},"average_traded_price":{:.2f},"timestamp":{},"exchange_timestamp":{},"last_update_time":{},"last_traded_time":{}}}}})"),
        spec.spot_id, spec.segment, s.price, s.last_qty, s.volume, s.vwap(), now_ms, secs, secs,
        secs);
}

// Each text ends exactly where option_delta or option_touchline picks up, so the joined result
// matches the one-call formatters for the same contract.
LegTexts leg_texts(const market::IndexSpec& spec, const market::OptionContract& contract) {
    LegTexts t;
    t.delta_head = fmt::format(
        FMT_COMPILE(
            R"({{"event":"option_chain_delta","data":{{"index":"{}","expiry":"{}","strike":{},"option_type":"{}","price":)"),
        spec.key, to_iso(contract.expiry), strike_text(contract.strike),
        market::to_string(contract.type));
    t.delta_middle = fmt::format(FMT_COMPILE(R"(,"instrument_id":{},"greeks":)"), contract.id);
    t.touchline_head = fmt::format(
        FMT_COMPILE(
            R"({{"event":"touchline","data":{{"exchange_instrument_id":{},"exchange_segment":"{}","last_traded_price":)"),
        contract.id, contract.segment);
    return t;
}

std::string option_delta(const LegTexts& texts, const LegState& leg) {
    fmt::memory_buffer out;
    out.append(texts.delta_head);
    fmt::format_to(std::back_inserter(out), FMT_COMPILE("{:.2f}"), leg.price);
    out.append(texts.delta_middle);
    append_greeks(out, leg.greeks);
    // Closes the data object and then the outer message.
    out.append(std::string_view("}}"));
    return fmt::to_string(out);
}

std::string option_delta(const market::IndexSpec& spec, const LegState& leg) {
    fmt::memory_buffer out;
    fmt::format_to(
        std::back_inserter(out),
        FMT_COMPILE(
            R"({{"event":"option_chain_delta","data":{{"index":"{}","expiry":"{}","strike":{},"option_type":"{}","price":{:.2f},"instrument_id":{},"greeks":)"),
        spec.key, to_iso(leg.contract.expiry), strike_text(leg.contract.strike),
        market::to_string(leg.contract.type), leg.price, leg.contract.id);
    append_greeks(out, leg.greeks);
    out.append(std::string_view("}}"));
    return fmt::to_string(out);
}

std::string option_touchline(const LegTexts& texts, const LegState& leg, std::int64_t now_ms) {
    const auto secs = now_ms / 1000;
    fmt::memory_buffer out;
    out.append(texts.touchline_head);
    // last_traded_time comes from the leg's own last trade, not from now_ms.
    fmt::format_to(
        std::back_inserter(out),
        FMT_COMPILE(
            R"({:.2f},"last_traded_quantity":{},"total_traded_quantity":{},"average_traded_price":{:.2f},"timestamp":{},"exchange_timestamp":{},"last_update_time":{},"last_traded_time":{}}}}})"),
        leg.price, leg.last_qty, leg.volume, leg.vwap(), now_ms, secs, secs,
        leg.last_trade_ms / 1000);
    return fmt::to_string(out);
}

namespace {

// Messages of one event, {"event":"<item>","data":...} as this file writes them, as one
// {"event":"<list>","data":[<data of each>, ...]} in their order.
std::string list_of(std::string_view list_event, std::string_view item_event,
                    std::span<const std::shared_ptr<const std::string>> items) {
    // Every item must start with exactly this text, e.g. {"event":"oi_update","data": for
    // oi_updates, or it is skipped.
    const std::string prefix = fmt::format(R"({{"event":"{}","data":)", item_event);
    std::string out = fmt::format(R"({{"event":"{}","data":[)", list_event);
    // The size estimate adds 2 for the closing ]}. The final } dropped from each item makes room
    // for the comma written before it.
    std::size_t size = out.size() + 2;
    for (const auto& d : items) size += d->size() > prefix.size() ? d->size() - prefix.size() : 0;
    out.reserve(size);
    bool first = true;
    for (const auto& d : items) {
        std::string_view text = *d;
        // Only this file's own messages of that event come here; anything else would corrupt
        // the list.
        if (!text.starts_with(prefix) || !text.ends_with('}')) continue;
        if (!first) out.push_back(',');
        first = false;
        // Keeps only the data value, cutting off the prefix and the message's last brace.
        out.append(text.substr(prefix.size(), text.size() - prefix.size() - 1));
    }
    out.append("]}");
    return out;
}

}  // namespace

std::string option_deltas(std::span<const std::shared_ptr<const std::string>> deltas) {
    return list_of("option_chain_deltas", "option_chain_delta", deltas);
}

std::string oi_updates(std::span<const std::shared_ptr<const std::string>> updates) {
    return list_of("oi_updates", "oi_update", updates);
}

std::string option_touchline(const LegState& leg, std::int64_t now_ms) {
    const auto secs = now_ms / 1000;
    return fmt::format(
        FMT_COMPILE(
            R"({{"event":"touchline","data":{{"exchange_instrument_id":{},"exchange_segment":"{}","last_traded_price":{:.2f},"last_traded_quantity":{},"total_traded_quantity":{},"average_traded_price":{:.2f},"timestamp":{},"exchange_timestamp":{},"last_update_time":{},"last_traded_time":{}}}}})"),
        leg.contract.id, leg.contract.segment, leg.price, leg.last_qty, leg.volume, leg.vwap(),
        now_ms, secs, secs, leg.last_trade_ms / 1000);
}

std::string oi_update(const market::IndexSpec& spec, const LegState& leg) {
    return fmt::format(
        FMT_COMPILE(
            R"({{"event":"oi_update","data":{{"index":"{}","expiry":"{}","strike":{},"option_type":"{}","open_interest":{},"instrument_id":{}}}}})"),
        spec.key, to_iso(leg.contract.expiry), strike_text(leg.contract.strike),
        market::to_string(leg.contract.type), leg.oi, leg.contract.id);
}

std::string status(bool connected) {
    return wrap("status",
                {{"connected", connected}, {"status", connected ? "Connected" : "Disconnected"}});
}

std::string market_status(bool connected, bool market_open) {
    return wrap("market_status", {{"connected", connected},
                                  {"status", connected ? "Connected" : "Disconnected"},
                                  {"market_open", market_open}});
}

std::string ping() { return R"({"event":"ping"})"; }

// Builds the message through a JSON object; status and market_status use it, and neither is sent
// per tick.
std::string wrap(const char* event, const nlohmann::json& data) {
    return nlohmann::json{{"event", event}, {"data", data}}.dump();
}

nlohmann::json greeks_json(const Greeks& g) {
    // Rounding to 4 decimals (6 for gamma) keeps these numbers in step with the text greeks
    // written by append_greeks.
    auto r4 = [](double v) { return std::round(finite(v) * 1e4) / 1e4; };
    return {{"iv", r4(g.iv)},
            {"delta", r4(g.delta)},
            {"gamma", std::round(finite(g.gamma) * 1e6) / 1e6},
            {"theta", r4(g.theta)},
            {"vega", r4(g.vega)},
            {"rho", r4(g.rho)}};
}

}  // namespace kz::md::events
