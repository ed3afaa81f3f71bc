/*
 * Generates reproducible history. Each random stream is seeded from the settings seed mixed with
 * an index or contract id and, for sessions, the day, so a rerun gives the same numbers. A spot
 * session is a geometric random walk sampled six times a minute. Option sessions reprice that spot
 * path through PaperMarket quotes, so they need the same day's spot candles first. OI paths are
 * separate random walks in whole lots.
 */
#include "history_gen.hpp"

#include <algorithm>
#include <cmath>
#include <random>

#include "history_store.hpp"

namespace kz::md {

namespace {
constexpr int kSessionMinutes = 375;
// 252 trading days of 375 minutes each, used to turn a sub-minute step into a fraction of a year.
constexpr double kTradingMinutesPerYear = 252.0 * 375.0;

std::uint64_t day_number(Date d) {
    return static_cast<std::uint64_t>(std::chrono::sys_days(d).time_since_epoch().count());
}
}  // namespace

std::vector<Candle> generate_spot_session(const MarketSettings& settings, Index index, Date day,
                                          double open_level) {
    const auto idx = static_cast<std::size_t>(index);
    // The index number is offset by 1000 before mixing; contract sessions mix the contract id
    // instead.
    std::mt19937_64 rng(mix_seed(mix_seed(settings.seed, 1000 + idx), day_number(day)));
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const double vol = settings.spot_vol[idx];
    constexpr int kSubSteps = 6;
    // Each step is one sixth of a trading minute, in years.
    const double dt = 1.0 / (kTradingMinutesPerYear * kSubSteps);
    // A session has a mild trend of its own, so that the days differ in shape.
    const double drift = normal(rng) * 0.8;

    std::vector<Candle> out;
    out.reserve(kSessionMinutes);
    double level = open_level;
    std::int64_t cum_volume = 0;
    double cum_turnover = 0;
    const std::int64_t open_ms = india_ms(day, kSessionOpen);
    for (int m = 0; m < kSessionMinutes; ++m) {
        Candle c;
        c.timestamp = open_ms + static_cast<std::int64_t>(m) * 60'000;
        c.open = c.high = c.low = level;
        for (int s = 0; s < kSubSteps; ++s) {
            // Geometric Brownian motion step: the -vol²/2 term keeps the expected growth rate at
            // drift. High and low track every sub-step, not only the minute ends.
            level *= std::exp((drift - 0.5 * vol * vol) * dt + vol * std::sqrt(dt) * normal(rng));
            c.high = std::max(c.high, level);
            c.low = std::min(c.low, level);
        }
        c.close = level;
        // Rounding to two decimals happens after high and low are taken. Rounding keeps order, so
        // open and close stay between low and high.
        for (double* v : {&c.open, &c.high, &c.low, &c.close}) *v = std::round(*v * 100.0) / 100.0;
        // Volume is heavier at the open and the close, as on the exchanges.
        double u = static_cast<double>(m) / kSessionMinutes;
        // shape is about 2.5 at the first minute, about 1.01 at mid-session and about 1.97 at the
        // last. It then scales 20000 by a random factor from 0.5 to 1.5.
        double shape = 1.0 + 1.5 * std::exp(-u * 12.0) + 1.0 * std::exp((u - 1.0) * 10.0);
        c.volume = static_cast<std::int64_t>(20'000.0 * shape * (0.5 + uniform(rng))) * 25 / 25;
        cum_volume += c.volume;
        // The running VWAP weights each candle's typical price, (high + low + close) / 3, by its
        // volume.
        cum_turnover += static_cast<double>(c.volume) * (c.high + c.low + c.close) / 3.0;
        c.vwap = std::round(cum_turnover / static_cast<double>(cum_volume) * 100.0) / 100.0;
        out.push_back(c);
    }
    return out;
}

std::vector<Candle> generate_option_session(const PaperMarket& market,
                                            const OptionContract& contract, Date day,
                                            const std::vector<Candle>& spot_session) {
    std::vector<Candle> out;
    out.reserve(spot_session.size());
    std::mt19937_64 rng(
        mix_seed(mix_seed(market.settings().seed, static_cast<std::uint64_t>(contract.id)),
                 day_number(day)));
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const auto& spec = market.universe().spec(contract.index);
    const bool call = contract.type == OptionType::CE;
    std::int64_t cum_volume = 0;
    double cum_turnover = 0;
    for (const auto& s : spot_session) {
        // The loop stops at the first minute after the contract's expiry day, so no candles are
        // made past expiry.
        if (india_date_of_ms(s.timestamp) > contract.expiry) break;
        // The close is quoted at the minute's last millisecond, so it is priced at the candle's
        // end rather than its start.
        const auto t_end = s.timestamp + 59'999;
        Candle c;
        c.timestamp = s.timestamp;
        c.open = market.quote(contract, s.open, s.timestamp).price;
        c.close = market.quote(contract, s.close, t_end).price;
        double at_high = market.quote(contract, s.high, s.timestamp).price;
        double at_low = market.quote(contract, s.low, s.timestamp).price;
        // A call is priced from the spot high and a put from the spot low for the candle's high,
        // and the reverse for its low. Taking open and close into the max and min keeps high and
        // low around both.
        c.high = std::max({c.open, c.close, call ? at_high : at_low});
        c.low = std::min({c.open, c.close, call ? at_low : at_high});
        double dist = (contract.strike - s.close) / spec.strike_step;
        // Activity falls with distance from the strike in strike steps: 0 steps gives 1 and 10
        // steps about 0.61. At the money, lots then range from about 121 to 525.
        double near = std::exp(-(dist * dist) / 200.0);
        auto lots = static_cast<std::int64_t>((5.0 + 400.0 * near) * (0.3 + uniform(rng)));
        c.volume = lots * contract.lot_size;
        cum_volume += c.volume;
        cum_turnover += static_cast<double>(c.volume) * (c.high + c.low + c.close) / 3.0;
        c.vwap = cum_volume > 0
                     ? std::round(cum_turnover / static_cast<double>(cum_volume) * 100.0) / 100.0
                     : 0.0;
        out.push_back(c);
    }
    return out;
}

std::vector<OiPoint> generate_oi_path(std::uint64_t seed, const OptionContract& contract,
                                      std::int64_t start_oi, Date day, std::int64_t until_ms,
                                      int step_minutes) {
    std::vector<OiPoint> out;
    std::mt19937_64 rng(mix_seed(seed ^ 0x0151ULL, static_cast<std::uint64_t>(contract.id)));
    std::normal_distribution<double> normal(0.0, 1.0);
    const std::int64_t open = india_ms(day, kSessionOpen);
    const std::int64_t close = india_ms(day, kSessionClose);
    const std::int64_t step = static_cast<std::int64_t>(std::max(1, step_minutes)) * 60'000;
    std::int64_t oi = start_oi;
    const double lots_scale =
        std::max(1.0, static_cast<double>(start_oi) / contract.lot_size / 400.0);
    // Points run from the open, one per step, up to min(until_ms, close) inclusive; an until_ms
    // before the open gives none. Each point holds the OI before that step's change, so the first
    // one is start_oi.
    for (std::int64_t t = open; t <= std::min(until_ms, close); t += step) {
        out.push_back(OiPoint{contract.id, t, oi});
        // The +0.3 bias makes OI drift upward on average, and it is floored at zero.
        auto lots = static_cast<std::int64_t>(std::round((normal(rng) + 0.3) * lots_scale));
        oi = std::max<std::int64_t>(0, oi + lots * contract.lot_size);
    }
    return out;
}

}  // namespace kz::md
