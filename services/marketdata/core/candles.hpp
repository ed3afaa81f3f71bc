#pragma once
// One-minute candles from ticks, and the central pivot range of a session.

#include <cstdint>
#include <optional>
#include <vector>

namespace kz::md {

struct Candle {
    std::int64_t timestamp = 0;  // epoch ms of the bucket start
    double open = 0, high = 0, low = 0, close = 0;
    std::int64_t volume = 0;
    double vwap = 0;  // the day's volume-weighted average price at the candle's close; 0 = none
};

struct TickRow {
    std::int64_t timestamp = 0;
    double price = 0;
    std::int64_t qty = 0;                    // quantity traded since the previous stored tick
    std::int64_t total_traded_quantity = 0;  // cumulative for the day
    double average_traded_price = 0;         // the day's VWAP so far
};

// Ticks in time order -> candles of `minutes` minutes, buckets aligned to the epoch. A
// candle's volume is the sum of its ticks' qty; its vwap the last positive average price.
std::vector<Candle> aggregate_ticks(const std::vector<TickRow>& ticks, int minutes = 1);
// Candles of one size -> candles of a multiple of it (same alignment rule).
std::vector<Candle> merge_candles(const std::vector<Candle>& candles, int minutes);

struct Ohlc {
    double open = 0, high = 0, low = 0, close = 0;
};
std::optional<Ohlc> session_ohlc(const std::vector<Candle>& candles);

struct Cpr {
    double pp = 0, tc = 0, bc = 0;
    double r1 = 0, r2 = 0, r3 = 0;
    double s1 = 0, s2 = 0, s3 = 0;
};
// Floor-trader pivots of the previous session; tc is always the upper central level.
Cpr compute_cpr(double high, double low, double close);

}  // namespace kz::md
