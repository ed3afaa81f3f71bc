#pragma once
// Helpers shared by the market data service's handler files: error bodies, id parsing and the
// number and time formats every answer uses.

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>

#include "candles.hpp"
#include "kz/net/router.hpp"
#include "paper_market.hpp"
#include "session_clock.hpp"

namespace kz::md::support {

using json = nlohmann::json;
using net::Request;
using net::Response;

inline constexpr std::size_t kMaxSubscriptionEntries = 64;
// "/ws?batch=1": one tick's option deltas arrive as one option_chain_deltas message.
inline constexpr std::string_view kBatchQuery = "batch";
inline constexpr std::size_t kMaxStreamedLegs = 8000;
inline constexpr int kMaxOhlcDays = 31;
inline constexpr std::size_t kMaxTicksPerResponse = 50'000;
inline constexpr std::int64_t kDayMs = 86'400'000;

// Errors carry both names: the market data client reads `error`, the common layer `message`.
inline Response error(unsigned status, const std::string& text) {
    return Response::json({{"success", false}, {"error", text}, {"message", text}}, status);
}

inline std::optional<std::int64_t> parse_id(const std::string& text) {
    if (text.empty() || text.size() > 12) return std::nullopt;
    std::int64_t v = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

inline double round2(double v) { return std::round(v * 100.0) / 100.0; }

inline json candle_json(const Candle& c) {
    json j = {{"timestamp", c.timestamp}, {"open", round2(c.open)},   {"high", round2(c.high)},
              {"low", round2(c.low)},     {"close", round2(c.close)}, {"volume", c.volume}};
    j["vwap"] = c.vwap > 0 ? json(round2(c.vwap)) : json(nullptr);
    return j;
}

inline std::string india_clock_text(std::int64_t ms) {
    int minute = india_minute_of_day(ms);
    auto local_ms =
        (ms + std::chrono::duration_cast<std::chrono::milliseconds>(kIndiaOffset).count());
    int seconds = static_cast<int>((local_ms / 1000) % 60);
    return fmt::format("{:02}:{:02}:{:02}", minute / 60, minute % 60, seconds);
}

inline const market::IndexSpec* index_param(const market::Universe& u, const Request& r) {
    auto text = r.param("index").value_or("");
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto* spec = u.find(lower);
    return spec && spec->key == lower ? spec : nullptr;
}

}  // namespace kz::md::support
