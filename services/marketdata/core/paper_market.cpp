/*
 * Runs the simulated market one step at a time on a single mt19937_64 seeded from the configured
 * seed and the session date. set_legs installs legs priced by quote with start_of_day_oi, and
 * keeps by_id_ as an index into legs_. step moves the open spots, reprices their legs, draws
 * trades, and on every oi_interval_ticks-th step moves open interest, returning the touched leg
 * indices. roll_day resets the day totals. Random draws are taken in a fixed order per step, so a
 * replay with the same seed, date, legs, open flags and step calls gives the same path.
 */
#include "paper_market.hpp"

#include <algorithm>
#include <cmath>

namespace kz::md {

namespace {
// A calendar year in ms, used for option time to expiry; spot diffusion uses the trading year
// below.
constexpr double kMsPerYear = 365.0 * 86'400'000.0;
// A trading year of 252 sessions of 6¼ hours, for the spot's diffusion.
constexpr double kTradingMsPerYear = 252.0 * 6.25 * 3'600'000.0;
}  // namespace

std::uint64_t mix_seed(std::uint64_t a, std::uint64_t b) {
    // Adding b+1 times the constant means b = 0 still shifts a; the two xor-shift-multiply rounds
    // then spread every input bit over the output.
    std::uint64_t z = a + 0x9e3779b97f4a7c15ULL * (b + 1);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Each key falls back to the default already in s, and out-of-range values are clamped rather than
// rejected: for example, a tick_interval_ms of 1 becomes 5.
MarketSettings MarketSettings::from_config(const IniConfig& cfg) {
    MarketSettings s;
    const char* sec = "paper_market";
    s.seed = static_cast<std::uint64_t>(cfg.get_int(sec, "seed", static_cast<long long>(s.seed)));
    s.start_level[0] = cfg.get_double(sec, "nifty_start", s.start_level[0]);
    s.start_level[1] = cfg.get_double(sec, "sensex_start", s.start_level[1]);
    s.spot_vol[0] = cfg.get_double(sec, "nifty_volatility", s.spot_vol[0]);
    s.spot_vol[1] = cfg.get_double(sec, "sensex_volatility", s.spot_vol[1]);
    s.smile[0].atm_iv = cfg.get_double(sec, "nifty_atm_iv", s.smile[0].atm_iv);
    s.smile[1].atm_iv = cfg.get_double(sec, "sensex_atm_iv", s.smile[1].atm_iv);
    // Both indices get the same smile_skew and smile_curvature; only the ATM IV is set per index.
    for (auto& sm : s.smile) {
        sm.skew = cfg.get_double(sec, "smile_skew", sm.skew);
        sm.curvature = cfg.get_double(sec, "smile_curvature", sm.curvature);
    }
    s.risk_free_rate = cfg.get_double(sec, "risk_free_rate", s.risk_free_rate);
    s.tick_interval_ms = static_cast<int>(
        std::clamp(cfg.get_int(sec, "tick_interval_ms", s.tick_interval_ms), 5LL, 60'000LL));
    s.firehose = cfg.get_bool(sec, "firehose", s.firehose);
    s.firehose_interval_ms = static_cast<int>(
        std::clamp(cfg.get_int(sec, "firehose_interval_ms", s.firehose_interval_ms), 1LL, 1000LL));
    s.trade_probability =
        std::clamp(cfg.get_double(sec, "trade_probability", s.trade_probability), 0.0, 1.0);
    s.full_update_interval_ms = static_cast<int>(std::clamp(
        cfg.get_int(sec, "full_update_interval_ms", s.full_update_interval_ms), 200LL, 600'000LL));
    s.ping_interval_ms = static_cast<int>(
        std::clamp(cfg.get_int(sec, "ping_interval_ms", s.ping_interval_ms), 100LL, 600'000LL));
    s.history_days =
        static_cast<int>(std::clamp(cfg.get_int(sec, "history_days", s.history_days), 1LL, 30LL));
    s.tick_store_interval_ms = static_cast<int>(std::clamp(
        cfg.get_int(sec, "tick_store_interval_ms", s.tick_store_interval_ms), 0LL, 600'000LL));
    // Read from the [marketdata] section, not [paper_market].
    s.tick_retention_days = static_cast<int>(
        std::clamp(cfg.get_int("marketdata", "tick_retention_days", s.tick_retention_days), 0LL,
                   3650LL));
    // A zero or negative start would stay at zero, or have the wrong sign, under the
    // multiplicative step below.
    for (double& v : s.start_level) v = std::max(v, 100.0);
    return s;
}

double years_to_expiry(Date expiry, std::int64_t now_ms) {
    auto close = india_ms(expiry, kSessionClose);
    // Example: at 09:15 on expiry day, 22,500,000 ms remain, which is about 0.000713 years.
    return std::max(0.0, static_cast<double>(close - now_ms) / kMsPerYear);
}

PaperMarket::PaperMarket(MarketSettings settings, market::Universe universe, Date today)
    : settings_(settings),
      universe_(std::move(universe)),
      today_(today),
      rng_(mix_seed(settings.seed, static_cast<std::uint64_t>(
                                       std::chrono::sys_days(today).time_since_epoch().count()))) {
    for (std::size_t i = 0; i < 2; ++i) {
        spots_[i].price = settings_.start_level[i];
        spot_at_last_oi_[i] = spots_[i].price;
    }
}

Quote PaperMarket::quote(const OptionContract& c, double spot, std::int64_t now_ms) const {
    const auto idx = static_cast<std::size_t>(c.index);
    double years = years_to_expiry(c.expiry, now_ms);
    // A few minutes of time value remain up to the close of expiry day.
    years = std::max(years, 5.0 / (365.0 * 1440.0));
    double iv = smile_iv(settings_.smile[idx], spot, c.strike);
    auto q = black_scholes(c.type == OptionType::CE ? Right::Call : Right::Put, spot, c.strike,
                           years, iv, settings_.risk_free_rate);
    // Rounded to the exchange tick and never below one tick, so a far-OTM quote is never zero.
    q.price = std::max(market::kTickSize, market::round_to_tick(q.price));
    return q;
}

std::int64_t PaperMarket::start_of_day_oi(const OptionContract& c, double reference_spot) const {
    const auto& spec = universe_.spec(c.index);
    double dist = (c.strike - reference_spot) / spec.strike_step;
    // Writers crowd out-of-the-money strikes: calls above the spot, puts below it.
    double otm = c.type == OptionType::CE ? dist : -dist;
    // Gaussian in strike steps with sigma 12 (2·144 = 2σ²), and the in-the-money side is scaled by
    // 0.55. Example: a CE two steps above spot gives exp(-4/288) ≈ 0.986.
    double shape = std::exp(-(dist * dist) / (2.0 * 144.0)) * (otm >= 0 ? 1.0 : 0.55);
    int weeks_out = static_cast<int>(
        (std::chrono::sys_days(c.expiry) - std::chrono::sys_days(today_)).count() / 7);
    double expiry_factor = 1.0 / (1.0 + 0.6 * std::max(0, weeks_out));
    std::uint64_t h = mix_seed(settings_.seed, static_cast<std::uint64_t>(c.id));
    // Hashing the id gives noise from 0.7 up to 1.2994 without touching rng_, so adding legs does
    // not shift the random path.
    double noise = 0.7 + 0.6 * static_cast<double>(h % 1000) / 1000.0;
    double base_lots = c.index == Index::Nifty ? 120'000.0 : 60'000.0;
    // The +10 gives every contract at least 10 lots; weeks_out above is integer weeks, so this
    // week's expiry keeps factor 1.
    auto lots = static_cast<std::int64_t>(base_lots * shape * expiry_factor * noise) + 10;
    return lots * spec.lot_size;
}

double PaperMarket::nearness(const LegState& leg) const {
    const auto& spec = universe_.spec(leg.contract.index);
    double dist = (leg.contract.strike - spot(leg.contract.index).price) / spec.strike_step;
    // Gaussian with sigma 10 strike steps: 1 at the money, about 0.61 ten steps away, about 0.14
    // at twenty.
    return std::exp(-(dist * dist) / (2.0 * 100.0));
}

void PaperMarket::reprice(LegState& leg, std::int64_t now_ms) {
    auto q = quote(leg.contract, spot(leg.contract.index).price, now_ms);
    leg.price = q.price;
    leg.greeks = q.greeks;
}

void PaperMarket::set_legs(const std::vector<OptionContract>& contracts, std::int64_t now_ms) {
    std::vector<LegState> next;
    next.reserve(contracts.size());
    for (const auto& c : contracts) {
        // The lookup must run against the old by_id_ before legs_ is replaced; a kept leg is
        // copied whole, with its price, OI and day totals.
        if (auto* old = find_leg(c.id)) {
            next.push_back(*old);
            continue;
        }
        LegState leg;
        leg.contract = c;
        leg.oi = leg.oi_baseline = start_of_day_oi(c, spot(c.index).price);
        reprice(leg, now_ms);
        next.push_back(std::move(leg));
    }
    legs_ = std::move(next);
    by_id_.clear();
    // Indices change with every call, so by_id_ is rebuilt, and pointers from find_leg taken
    // earlier no longer refer into legs_. A new id listed twice gives two legs, and by_id_ points
    // at the later one.
    for (std::size_t i = 0; i < legs_.size(); ++i) by_id_[legs_[i].contract.id] = i;
}

LegState* PaperMarket::find_leg(std::int64_t id) {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : &legs_[it->second];
}

void PaperMarket::roll_day(Date today) {
    today_ = today;
    for (auto& s : spots_) {
        s.volume = 0;
        s.turnover = 0;
        s.last_qty = 0;
    }
    for (auto& leg : legs_) {
        leg.volume = 0;
        leg.turnover = 0;
        leg.last_qty = 0;
        leg.unstored_qty = 0;
        // Price and OI carry over; the new baseline is the OI at the roll, and today_ now sets
        // weeks_out for legs added later.
        leg.oi_baseline = leg.oi;
    }
}

StepResult PaperMarket::step(std::int64_t now_ms, std::array<bool, 2> open) {
    StepResult out;
    // Counts every call, even with both indices closed, and the OI cadence below counts from it.
    ++steps_;
    // Example: 500 ms / 5,670,000,000 ms ≈ 8.8e-8 years per step.
    const double dt = settings_.effective_interval_ms() / kTradingMsPerYear;
    for (std::size_t i = 0; i < 2; ++i) {
        if (!open[i]) continue;
        auto& s = spots_[i];
        const double vol = settings_.spot_vol[i];
        // The -½σ²dt term keeps the expected price unchanged by the step.
        s.price *= std::exp(-0.5 * vol * vol * dt + vol * std::sqrt(dt) * normal_(rng_));
        s.price = std::round(s.price * 100.0) / 100.0;
        // The index itself does not trade; its volume is a stand-in for the market's.
        s.last_qty = 25 * (1 + static_cast<std::int64_t>(uniform_(rng_) * 400));
        s.volume += s.last_qty;
        s.turnover += static_cast<double>(s.last_qty) * s.price;
    }

    const bool oi_step = settings_.oi_interval_ticks > 0 &&
                         steps_ % static_cast<std::uint64_t>(settings_.oi_interval_ticks) == 0;
    std::array<double, 2> spot_return{};
    if (oi_step) {
        for (std::size_t i = 0; i < 2; ++i) {
            // Log return since the previous OI step. It is taken for a closed index too, and is
            // then zero unless set_spot moved it.
            spot_return[i] = std::log(spots_[i].price / spot_at_last_oi_[i]);
            spot_at_last_oi_[i] = spots_[i].price;
        }
    }

    for (std::size_t k = 0; k < legs_.size(); ++k) {
        auto& leg = legs_[k];
        if (!open[static_cast<std::size_t>(leg.contract.index)]) continue;
        const double before = leg.price;
        reprice(leg, now_ms);
        // Outside firehose mode, only legs whose rounded price moved are reported.
        if (settings_.firehose || leg.price != before) out.repriced.push_back(k);

        const double near = nearness(leg);
        // At the money a leg trades with probability trade_probability; far from it, 0.15 of that.
        if (uniform_(rng_) < settings_.trade_probability * (0.15 + 0.85 * near)) {
            const auto lot = leg.contract.lot_size;
            auto lots =
                1 + static_cast<std::int64_t>(-std::log(1.0 - uniform_(rng_)) * (1.0 + 8.0 * near));
            leg.last_qty = lots * lot;
            leg.volume += leg.last_qty;
            leg.turnover += static_cast<double>(leg.last_qty) * leg.price;
            leg.unstored_qty += leg.last_qty;
            leg.last_trade_ms = now_ms;
            out.traded.push_back(k);
        }

        if (oi_step && uniform_(rng_) < 0.5) {
            const auto idx = static_cast<std::size_t>(leg.contract.index);
            // Writers sell into strength on calls and cover puts, and the reverse on a fall.
            double drift = (leg.contract.type == OptionType::CE ? -1.0 : 1.0) * spot_return[idx] *
                               4000.0 * near +
                           0.4 * near;
            double lots = std::round(drift + normal_(rng_) * (0.5 + 4.0 * near));
            if (lots != 0) {
                // OI is floored at zero, and a leg is reported only when the rounded lot change is
                // non-zero.
                leg.oi = std::max<std::int64_t>(
                    0, leg.oi + static_cast<std::int64_t>(lots) * leg.contract.lot_size);
                out.oi_changed.push_back(k);
            }
        }
    }
    return out;
}

}  // namespace kz::md
