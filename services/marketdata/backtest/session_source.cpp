/*
 * Builds the trading days the backtest replays, either generated from the paper market model or
 * read from recorded ticks, each as a DaySession holding a strike table and its events in time
 * order. A generated day draws from random streams seeded by the settings seed, a per-index stream
 * number and the day number, so the same inputs rebuild the same opening level, spot path and
 * volumes. A recorded day finds an expiry's options through expiry_id_range and then reads the
 * spot and those options' ticks for that day. The expiry lists walk back from yesterday and are
 * reversed so they come out oldest first.
 */
#include "session_source.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace kz::md::backtest {

using market::Index;
using market::OptionType;

namespace {
constexpr std::int64_t kSpotStepMs = 5'000;
constexpr std::int64_t kOptionStepMs = 10'000;
// 252 trading days of 375 minutes each, used to turn one 5 s spot step into a fraction of a year
// for the price model.
constexpr double kTradingSecondsPerYear = 252.0 * 375.0 * 60.0;
// Seed streams of their own, apart from the live market's and the candle history's.
constexpr std::uint64_t kSpotStream = 7100;
constexpr std::uint64_t kOpenStream = 7200;
constexpr std::uint64_t kVolumeStream = 7300;

// Days since the epoch, so consecutive dates give consecutive seed inputs and each day gets a
// different stream.
std::uint64_t day_number(Date d) {
    return static_cast<std::uint64_t>(std::chrono::sys_days(d).time_since_epoch().count());
}
}  // namespace

std::vector<Date> generated_expiries(const market::Universe& u, Index i, Date today, int count) {
    std::vector<Date> out;
    // Walk back from yesterday; an expiry of today is still trading and not yet history.
    for (Date d = add_days(today, -1); static_cast<int>(out.size()) < count; d = add_days(d, -1)) {
        if (u.is_expiry_day(i, d)) out.push_back(d);
        if (std::chrono::sys_days(today) - std::chrono::sys_days(d) > std::chrono::days(400)) break;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

std::vector<Date> expiry_week_days(const market::Universe& u, Index i, Date expiry) {
    std::vector<Date> out;
    out.push_back(expiry);
    // A holiday of the index's exchange had no session, so none is generated or looked for.
    for (Date d = add_days(expiry, -1); !u.is_expiry_day(i, d); d = add_days(d, -1)) {
        if (u.is_trading_day(i, d)) out.push_back(d);
        if (out.size() > 10) break;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

DaySession generate_session(const MarketSettings& settings, const market::Universe& u, Index i,
                            Date expiry, Date day, int strikes_each_side) {
    const auto idx = static_cast<std::size_t>(i);
    const auto& spec = u.spec(i);
    DaySession s;
    s.day = day;

    // The day opens near the configured level, a little apart each day; within the day the
    // spot follows the paper market's geometric Brownian motion with its own trend.
    std::mt19937_64 open_rng(mix_seed(mix_seed(settings.seed, kOpenStream + idx), day_number(day)));
    std::normal_distribution<double> normal(0.0, 1.0);
    // The open is the start level times exp(0.03·z). For example, z = 1 puts it about 3.05% above
    // the configured level.
    const double open = settings.start_level[idx] * std::exp(0.03 * normal(open_rng));
    s.open_spot = std::round(open * 100.0) / 100.0;

    std::mt19937_64 rng(mix_seed(mix_seed(settings.seed, kSpotStream + idx), day_number(day)));
    const double vol = settings.spot_vol[idx];
    // 5 / 5,670,000 of a year, about 8.8e-7.
    const double dt = (kSpotStepMs / 1000.0) / kTradingSecondsPerYear;
    // One normal draw per day, scaled by 0.8, sets that day's yearly trend.
    const double drift = normal(rng) * 0.8;
    const std::int64_t open_ms = india_ms(day, kSessionOpen);
    const std::int64_t close_ms = india_ms(day, kSessionClose);
    std::vector<double> spot;
    spot.reserve(static_cast<std::size_t>((close_ms - open_ms) / kSpotStepMs) + 1);
    double level = s.open_spot;
    // The first sample is the open itself. Each step is an exact geometric Brownian motion move,
    // with the −½σ² term keeping the drift on the expected level.
    for (std::int64_t t = open_ms; t < close_ms; t += kSpotStepMs) {
        spot.push_back(level);
        level *= std::exp((drift - 0.5 * vol * vol) * dt + vol * std::sqrt(dt) * normal(rng));
    }

    // The table is centred on the opening ATM only and is never re-centred as the spot moves.
    // Strikes at or below zero are dropped, so a low level yields fewer rows.
    const double atm = u.atm_strike(i, s.open_spot);
    for (int k = -strikes_each_side; k <= strikes_each_side; ++k) {
        const double strike = atm + k * spec.strike_step;
        if (strike <= 0) continue;
        s.strikes.push_back({strike, u.option_id(i, expiry, strike, OptionType::CE),
                             u.option_id(i, expiry, strike, OptionType::PE)});
    }

    const PaperMarket pricer(settings, u, day);
    std::mt19937_64 vol_rng(
        mix_seed(mix_seed(settings.seed, kVolumeStream + idx), day_number(day)));
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    struct Leg {
        market::OptionContract contract;
        std::int64_t volume = 0;
        double turnover = 0;
        std::int64_t offset_ms = 0;
    };
    std::vector<Leg> legs;
    for (const auto& row : s.strikes) {
        for (auto t : {OptionType::CE, OptionType::PE}) {
            Leg leg{u.contract(i, expiry, row.strike, t)};
            // An id of 0 means the universe has no such contract, so the leg is never priced.
            if (leg.contract.id == 0) continue;
            // Calls and puts tick at different moments of each 10 s, as recorded feeds do.
            leg.offset_ms = t == OptionType::CE ? 0 : kSpotStepMs;
            legs.push_back(std::move(leg));
        }
    }

    s.events.reserve(spot.size() * (1 + legs.size() / 2));
    for (std::size_t k = 0; k < spot.size(); ++k) {
        const std::int64_t t = open_ms + static_cast<std::int64_t>(k) * kSpotStepMs;
        s.events.push_back({t, spec.spot_id, std::round(spot[k] * 100.0) / 100.0, 0, true});
        for (auto& leg : legs) {
            // (t − open) mod 10 s is 0 or 5000, so calls are priced on even spot steps and puts on
            // odd ones.
            if ((t - open_ms) % kOptionStepMs != leg.offset_ms) continue;
            const double price =
                market::round_to_tick(pricer.quote(leg.contract, spot[k], t).price);
            // Written as !(price > 0), this also drops a NaN quote.
            if (!(price > 0)) continue;
            const double dist = (leg.contract.strike - spot[k]) / spec.strike_step;
            // The weight falls with distance in strikes from the spot: 1 at the money, exp(−0.5) ≈
            // 0.61 five strikes away. With u < 1 this gives 1 to 20 lots; for example, near = 1
            // and u = 0.5 give 11.
            const double near = std::exp(-(dist * dist) / 50.0);
            // An LTP is a traded price: every tick is at least one lot traded.
            const auto lots = 1 + static_cast<std::int64_t>(20.0 * near * uniform(vol_rng));
            const std::int64_t qty = lots * leg.contract.lot_size;
            leg.volume += qty;
            leg.turnover += static_cast<double>(qty) * price;
            // The ATP is the running turnover over volume, rounded to paise. Volume is at least
            // one lot by this point.
            const double atp =
                leg.volume > 0
                    ? std::round(leg.turnover / static_cast<double>(leg.volume) * 100.0) / 100.0
                    : 0.0;
            // The tick is set 1 ms after the spot price it was priced from, so it sorts after that
            // spot event.
            s.events.push_back({t + 1, leg.contract.id, price, atp, false});
        }
    }
    return s;
}

std::pair<std::int64_t, std::int64_t> expiry_id_range(const market::Universe& u, Index i,
                                                      Date expiry) {
    // Ids grow with the expiry day, then the strike: the smallest id of the next day bounds
    // every option of this one.
    const double step = u.spec(i).strike_step;
    return {u.option_id(i, expiry, step, OptionType::CE),
            u.option_id(i, add_days(expiry, 1), step, OptionType::CE)};
}

std::vector<Date> recorded_expiries(RecordedTicks& store, const market::Universe& u, Index i,
                                    Date today, int weeks) {
    std::vector<Date> out;
    // Midnight India time of today, so a tick from today does not make an expiry count as past.
    const std::int64_t before = india_ms(today, std::chrono::minutes(0));
    for (Date d = add_days(today, -1);
         out.size() < static_cast<std::size_t>(weeks) * 2 &&
         std::chrono::sys_days(today) - std::chrono::sys_days(d) <= std::chrono::days(7 * weeks);
         d = add_days(d, -1)) {
        if (!u.is_expiry_day(i, d)) continue;
        const auto [lo, hi] = expiry_id_range(u, i, d);
        // option_id gives 0 for a contract the universe lacks; such a range, or an empty one, is
        // skipped.
        if (lo > 0 && hi > lo && store.any_before(lo, hi, before)) out.push_back(d);
    }
    std::reverse(out.begin(), out.end());
    return out;
}

std::optional<DaySession> recorded_session(RecordedTicks& store, const market::Universe& u, Index i,
                                           Date expiry, Date day) {
    const std::int64_t from = india_ms(day, std::chrono::minutes(0));
    // The day is taken as the 24 hours from midnight India time.
    const std::int64_t to = from + 86'400'000;
    const auto& spec = u.spec(i);
    std::vector<std::int64_t> wanted{spec.spot_id};
    std::map<double, StrikeRow> rows;
    const auto [lo, hi] = expiry_id_range(u, i, expiry);
    for (auto id : store.instruments(lo, hi, from, to)) {
        auto c = u.lookup(id);
        // Only ids that look up to this index and expiry are kept, whatever else falls in the
        // range.
        if (!c || c->index != i || c->expiry != expiry) continue;
        // Keyed by strike, the map merges each strike's CE and PE into one row and yields the
        // table in ascending strike order.
        auto& r = rows[c->strike];
        r.strike = c->strike;
        (c->type == OptionType::CE ? r.ce_id : r.pe_id) = id;
        wanted.push_back(id);
    }
    if (rows.empty()) return std::nullopt;
    DaySession s;
    s.day = day;
    for (auto& [strike, r] : rows) s.strikes.push_back(r);
    for (const auto& t : store.ticks(wanted, from, to)) {
        const bool is_spot = t.instrument_id == spec.spot_id;
        // The open is the first spot tick in the order the store returns.
        if (is_spot && s.open_spot == 0) s.open_spot = t.price;
        s.events.push_back({t.time_ms, t.instrument_id, t.price, t.atp, is_spot});
    }
    // A stable sort keeps the store's order among ticks with the same time.
    std::stable_sort(s.events.begin(), s.events.end(),
                     [](const DayEvent& a, const DayEvent& b) { return a.time_ms < b.time_ms; });
    if (s.open_spot == 0) return std::nullopt;  // no spot: the ITM+2 legs cannot be chosen
    return s;
}

}  // namespace kz::md::backtest
