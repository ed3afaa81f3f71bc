#pragma once
// Deterministic history for a fresh machine: a session of one-minute spot candles per past
// weekday, option candles priced off that session, and today's OI path so far.

#include <vector>

#include "candles.hpp"
#include "history_store.hpp"
#include "paper_market.hpp"

namespace kz::md {

// 375 one-minute candles from 09:15 to 15:29 India time, opening at `open_level`.
std::vector<Candle> generate_spot_session(const MarketSettings& settings, Index index, Date day,
                                          double open_level);

// The option's candles on a past session, priced off that session's spot candles.
std::vector<Candle> generate_option_session(const PaperMarket& market,
                                            const OptionContract& contract, Date day,
                                            const std::vector<Candle>& spot_session);

// OI points every `step_minutes` from the session open up to `until_ms`, starting at
// `start_oi` and moving in whole lots; empty before the open.
std::vector<OiPoint> generate_oi_path(std::uint64_t seed, const OptionContract& contract,
                                      std::int64_t start_oi, Date day, std::int64_t until_ms,
                                      int step_minutes);

}  // namespace kz::md
