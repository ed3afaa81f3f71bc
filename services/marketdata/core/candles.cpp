/*
 * Builds candles by cutting time-ordered ticks, or smaller candles, into epoch-aligned buckets: a
 * change of bucket starts a new candle and each later input extends the last one. session_ohlc
 * then sums up a run of candles, and compute_cpr derives pivot levels from a session's high, low
 * and close.
 */
#include "candles.hpp"

#include <algorithm>
#include <utility>

namespace kz::md {

namespace {
// Floors t to a multiple of the bucket size, also for negative times. With 5 minutes (300000 ms),
// t = 301000 gives 300000 and t = -1 gives -300000, not 0.
std::int64_t bucket_of(std::int64_t t, int minutes) {
    const std::int64_t size = static_cast<std::int64_t>(minutes) * 60'000;
    std::int64_t b = t / size * size;
    if (t < 0 && t % size != 0) b -= size;
    return b;
}
}  // namespace

std::vector<Candle> aggregate_ticks(const std::vector<TickRow>& ticks, int minutes) {
    std::vector<Candle> out;
    if (minutes < 1) minutes = 1;
    for (const auto& t : ticks) {
        // A tick without a positive price is dropped and never opens a candle.
        if (t.price <= 0) continue;
        auto b = bucket_of(t.timestamp, minutes);
        // Only a change from the last candle's bucket opens a new one, so ticks that go back to an
        // earlier bucket start a second candle with that timestamp.
        if (out.empty() || out.back().timestamp != b) {
            out.push_back(Candle{b, t.price, t.price, t.price, t.price, 0, 0});
        }
        auto& c = out.back();
        c.high = std::max(c.high, t.price);
        c.low = std::min(c.low, t.price);
        c.close = t.price;
        // A negative qty adds nothing to the volume.
        c.volume += std::max<std::int64_t>(0, t.qty);
        if (t.average_traded_price > 0) c.vwap = t.average_traded_price;
    }
    return out;
}

std::vector<Candle> merge_candles(const std::vector<Candle>& candles, int minutes) {
    // For one minute or less the input comes back unchanged. Otherwise the first candle of each
    // bucket supplies its open and vwap.
    if (minutes <= 1) return candles;
    std::vector<Candle> out;
    for (const auto& c : candles) {
        auto b = bucket_of(c.timestamp, minutes);
        if (out.empty() || out.back().timestamp != b) {
            Candle m = c;
            m.timestamp = b;
            out.push_back(m);
            continue;
        }
        auto& m = out.back();
        m.high = std::max(m.high, c.high);
        m.low = std::min(m.low, c.low);
        m.close = c.close;
        m.volume += c.volume;
        if (c.vwap > 0) m.vwap = c.vwap;
    }
    return out;
}

std::optional<Ohlc> session_ohlc(const std::vector<Candle>& candles) {
    if (candles.empty()) return std::nullopt;
    Ohlc o{candles.front().open, candles.front().high, candles.front().low, candles.back().close};
    for (const auto& c : candles) {
        o.high = std::max(o.high, c.high);
        o.low = std::min(o.low, c.low);
    }
    return o;
}

Cpr compute_cpr(double high, double low, double close) {
    Cpr c;
    c.pp = (high + low + close) / 3.0;
    double bc = (high + low) / 2.0;
    double tc = 2.0 * c.pp - bc;
    // The two central levels are put in order here. With high 110, low 90 and close 105, pp is
    // 101.67, bc is 100 and tc is 103.33; a close below the midpoint would give tc below bc, and
    // these two lines swap them back.
    c.tc = std::max(tc, bc);
    c.bc = std::min(tc, bc);
    const double range = high - low;
    c.r1 = 2.0 * c.pp - low;
    c.s1 = 2.0 * c.pp - high;
    c.r2 = c.pp + range;
    c.s2 = c.pp - range;
    c.r3 = high + 2.0 * (c.pp - low);
    c.s3 = low - 2.0 * (high - c.pp);
    return c;
}

}  // namespace kz::md
