/*
 * Replays one trading day of option and spot ticks through an EMA-over-VWAP crossover strategy on
 * one call leg and one put leg, producing the day's closed trades. Tracker builds one-minute
 * candles and a 9-period EMA for each instrument; on_tick updates every tracker, then passes the
 * watched legs' results to handle_leg. Each side waits for a confirmed crossover on a closed
 * candle, then for a pullback into a zone above the marked VWAP, then enters. An open trade exits
 * on an EMA-under-VWAP candle, the stop, tp2 or the force-close timer, and complete updates the
 * day's limit counters.
 */
#include "crossover_replay.hpp"

#include <cmath>

#include "kz/india_time.hpp"

namespace kz::md::backtest {

namespace {
constexpr int kEmaPeriod = 9;
// With period 9 the newest price weighs 0.2.
constexpr double kEmaK = 2.0 / (kEmaPeriod + 1);
constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kPullbackWindowMs = 15 * kMinuteMs;
constexpr std::int64_t kCooldownMs = 15 * kMinuteMs;
// Zone edges are sums of 0.05-tick prices; the slack lets 100.00 + 6 admit 106.00 however
// the sum rounds in binary.
constexpr double kPriceEpsilon = 1e-6;
// Entries are allowed from 09:15 through the whole 15:15 minute, in minutes of the India day,
// while force close falls at 15:15:00.
constexpr int kEntryFirstMinute = 9 * 60 + 15;
constexpr int kEntryLastMinute = 15 * 60 + 15;
constexpr std::chrono::minutes kForceClose{15 * 60 + 15};

// Floors toward minus infinity, unlike integer division: -1 ms gives -60000, not 0.
std::int64_t floor_minute(std::int64_t ms) {
    std::int64_t q = ms / kMinuteMs;
    if (ms % kMinuteMs < 0) --q;
    return q * kMinuteMs;
}

std::size_t at(Side s) { return static_cast<std::size_t>(s); }
}  // namespace

const char* side_name(Side s) { return s == Side::CE ? "CE" : "PE"; }

RiskParams RiskParams::defaults_for(const std::string& index_name) {
    RiskParams p;
    if (index_name == "SENSEX") {
        p.sl_points = 20;
        p.entry_tolerance = 15;
        p.sl_limit_buffer = 8;
        p.tp2_rr = 5;
    }
    return p;
}

// Rounds to the 0.05 tick, halves up: 100.02 is 2000.4 twentieths, plus 0.5 floored to 2000, so
// 100.00; 100.03 gives 100.05.
double round_to_tick_half_up(double value) { return std::floor(value * 20.0 + 0.5) / 20.0; }

// With entry 100 and the SENSEX values, the stop triggers at 80 with its limit at 72, and tp2 sits
// at 100 + 20 × 5 = 200.
Levels compute_levels(double entry, const RiskParams& p) {
    Levels l;
    l.sl_trigger = round_to_tick_half_up(entry - p.sl_points);
    l.sl_limit = round_to_tick_half_up(l.sl_trigger - p.sl_limit_buffer);
    l.tp1 = round_to_tick_half_up(entry + p.sl_points * p.tp1_rr);
    l.tp2 = round_to_tick_half_up(entry + p.sl_points * p.tp2_rr);
    return l;
}

std::optional<CrossoverReplay::TickResult> CrossoverReplay::Tracker::on_tick(double price,
                                                                             double atp,
                                                                             std::int64_t t) {
    // Non-positive or NaN prices yield no result, and on_tick then skips the tick.
    if (!(price > 0)) return std::nullopt;
    ltp = price;
    const double a = atp > 0 ? atp : 0;
    if (a > 0) vwap = a;
    const std::int64_t minute = floor_minute(t);
    TickResult r;
    if (current && current->minute == minute) {
        current->close = price;
        if (a > 0) current->vwap = a;
    } else {
        if (current) {
            ++closed_count;
            // The first nine closes are summed and their mean seeds the EMA at the ninth; later
            // closes use the exponential update. No Closed record is emitted before that seed.
            if (!closed_ema) {
                first_sum += current->close;
                if (closed_count >= kEmaPeriod) closed_ema = first_sum / kEmaPeriod;
            } else {
                closed_ema = current->close * kEmaK + *closed_ema * (1 - kEmaK);
            }
            if (closed_ema) {
                Closed c{*closed_ema, current->vwap > 0 ? current->vwap : vwap, current->close};
                last_closed = c;
                r.closed = c;
            }
        }
        current = Candle{minute, price, a};
    }
    // The live EMA treats the current price as if the forming candle closed now, so a crossing can
    // be seen within a minute.
    if (closed_ema) r.ema = price * kEmaK + *closed_ema * (1 - kEmaK);
    r.vwap = vwap;
    r.ltp = ltp;
    return r;
}

CrossoverReplay::CrossoverReplay(ReplayConfig config, std::vector<StrikeRow> strikes, double atm,
                                 std::int64_t day_ms)
    : cfg_(config), strikes_(std::move(strikes)), atm_(atm), now_(day_ms) {
    const Date day = india_date_of_ms(day_ms);
    force_close_ms_ = india_ms(day, kForceClose);
    session_end_ms_ = india_ms(day, kSessionClose);
    // The call leg is two strikes below ATM and the put leg two above: ATM 24000 with step 50
    // watches the 23900 CE and the 24100 PE.
    const auto* ce = row(atm - 2 * cfg_.strike_step);
    const auto* pe = row(atm + 2 * cfg_.strike_step);
    if (ce) watched_[0] = {ce->ce_id, ce->strike};
    if (pe) watched_[1] = {pe->pe_id, pe->strike};
}

const StrikeRow* CrossoverReplay::row(double strike) const {
    for (const auto& r : strikes_)
        if (std::abs(r.strike - strike) < 1e-9) return &r;
    return nullptr;
}

void CrossoverReplay::run_timers_until(std::int64_t t) {
    // Fires at most once; now_ is set to the due time so the exit is stamped at 15:15, priced at
    // the open leg's last traded price.
    if (eod_due_ && *eod_due_ <= t) {
        now_ = *eod_due_;
        eod_due_.reset();
        if (open_)
            complete(open_->after_tp1 ? "eod_after_tp1" : "eod",
                     tracker(open_->trade.instrument_id).ltp);
    }
}

void CrossoverReplay::on_spot(std::int64_t time_ms, double spot) {
    if (!(spot > 0)) return;
    run_timers_until(time_ms);
    now_ = time_ms;
    // The spot is rounded to the nearest strike step: 24037 with step 50 gives 24050.
    atm_ = std::round(spot / cfg_.strike_step) * cfg_.strike_step;
}

void CrossoverReplay::on_tick(const OptionTick& tick) {
    run_timers_until(tick.time_ms);
    now_ = tick.time_ms;
    ++ticks_seen_;
    // Every listed option keeps its candles, so that a leg chosen later in the day starts
    // with the day's history, as the terminal's seeding from stored candles gives it.
    auto r = tracker(tick.instrument_id).on_tick(tick.ltp, tick.atp, tick.time_ms);
    if (!r || !started()) return;
    for (Side side : {Side::CE, Side::PE}) {
        if (watched_[at(side)].id != tick.instrument_id) continue;
        handle_leg(side, *r);
        // Drift is checked only after a call-leg tick, and may switch either leg.
        if (side == Side::CE) check_drift();
    }
}

void CrossoverReplay::finish() { run_timers_until(session_end_ms_); }

void CrossoverReplay::handle_leg(Side side, const TickResult& r) {
    if (open_ && open_->side == side) mark_open_pnl(r.ltp);
    if (!r.ema || !(*r.ema > 0) || !(r.vwap > 0)) return;
    auto& s = sides_[at(side)];
    // closed_candle runs before the cooldown check, so the setup keeps following candles while the
    // side cools down; only the rest waits.
    if (s.cooldown_until && *s.cooldown_until <= now_) s.cooldown_until.reset();
    if (r.closed) closed_candle(side, *r.closed);
    if (s.cooldown_until && *s.cooldown_until > now_) return;
    // Once done_ is set there is no open trade, and no new entry happens for the day.
    if (done_) return;

    if (open_ && open_->side == side) {
        // Exit order: a closed candle with EMA under VWAP first, then the stop, then the tp1
        // partial or tp2. Exits fill at the tick's price, not at a level.
        if (r.closed && r.closed->vwap > 0 && r.closed->ema < r.closed->vwap) {
            complete(open_->after_tp1 ? "ema_exit_after_tp1" : "ema_exit", r.ltp);
            return;
        }
        const Levels& l = open_->trade.levels;
        if (r.ltp <= l.sl_trigger) {
            complete(open_->after_tp1 ? "sl_after_tp1" : "sl", r.ltp);
        } else if (!open_->after_tp1 && r.ltp >= l.tp1) {
            // Integer division rounds down: 75 held with tp1_exit_pct 50 sells 37 and keeps 38.
            const int sold = open_->held * cfg_.params.tp1_exit_pct / 100;
            open_->trade.tp1_qty = sold;
            open_->trade.tp1_exit_price = r.ltp;
            open_->trade.tp1_exit_ms = now_;
            open_->held -= sold;
            open_->after_tp1 = true;
        } else if (open_->after_tp1 && r.ltp >= l.tp2) {
            complete("tp2", r.ltp);
        }
        return;
    }

    if (s.phase == Phase::WaitingCrossover) {
        // Keeps the first tick at which the live EMA rose above VWAP, so the crossover time can
        // precede the confirming candle; a fall back clears it.
        if (*r.ema > r.vwap && !s.live_cross_ms)
            s.live_cross_ms = now_;
        else if (*r.ema <= r.vwap && s.live_cross_ms)
            s.live_cross_ms.reset();
    } else if (s.phase == Phase::WaitingPullback) {
        waiting_pullback(side, r);
    }
}

void CrossoverReplay::closed_candle(Side side, const Closed& c) {
    const double e = c.ema;
    const double v = c.vwap;
    if (!(e > 0) || !(v > 0)) return;
    auto& s = sides_[at(side)];
    if (s.phase == Phase::WaitingPullback && e <= v) {
        s = SideState{};
        return;
    }
    if (s.phase == Phase::WaitingReset) {
        if (e < v) {
            s.phase = Phase::WaitingCrossover;
            s.ready = true;
        }
        return;
    }
    if (s.phase != Phase::WaitingCrossover) return;
    // A leg must first close with EMA below VWAP before a crossing counts, so one already above
    // gives no signal.
    if (!s.ready) {
        if (e < v) s.ready = true;
        return;
    }
    if (e <= v) return;
    if (c.close < v) {  // a gap-up candle that closed under its VWAP: a false signal
        s = SideState{};
        return;
    }
    s.crossover_ms = s.live_cross_ms ? *s.live_cross_ms : now_;
    s.phase = Phase::WaitingPullback;
    s.marked_vwap = v;
}

void CrossoverReplay::waiting_pullback(Side side, const TickResult& r) {
    auto& s = sides_[at(side)];
    const double m = s.marked_vwap;
    const double p = r.ltp;
    // The pullback must come within 15 minutes of the crossover time.
    if (s.crossover_ms && now_ - *s.crossover_ms > kPullbackWindowMs) {
        s = SideState{};
        return;
    }
    const auto& P = cfg_.params;
    // A run of more than sl_points × runaway_rr above the mark drops the setup and demands a fresh
    // dip below VWAP.
    if (p > m + P.sl_points * P.runaway_rr + kPriceEpsilon) {
        s = SideState{};
        s.phase = Phase::WaitingReset;
        return;
    }
    // With mark 100 and entry_tolerance 15, prices from 100 to 115 qualify; outside that the setup
    // keeps waiting.
    if (p < m - kPriceEpsilon || p > m + P.entry_tolerance + kPriceEpsilon) return;
    if (*r.ema <= r.vwap) {
        s = SideState{};
        return;
    }
    // A closed gate leaves the setup waiting, so the next tick in the zone tries again.
    if (!gate_open()) return;
    enter(side, p);
}

bool CrossoverReplay::gate_open() const {
    if (open_) return false;
    // Trade-count, failure and full-target limits apply only under Limits::Actual; the time window
    // and one open trade apply to both.
    if (cfg_.limits == Limits::Actual) {
        const auto& P = cfg_.params;
        if (trade_count_ >= P.max_trades_per_day) return false;
        if (failures_ >= P.max_consecutive_failures) return false;
        if (full_target_) return false;
    }
    const int minute = india_minute_of_day(now_);
    return minute >= kEntryFirstMinute && minute <= kEntryLastMinute;
}

void CrossoverReplay::enter(Side side, double price) {
    auto& s = sides_[at(side)];
    OpenTrade o;
    o.side = side;
    Trade& t = o.trade;
    t.side = side;
    t.strike = watched_[at(side)].strike;
    t.instrument_id = watched_[at(side)].id;
    t.crossover_ms = s.crossover_ms.value_or(now_);
    t.marked_vwap = s.marked_vwap;
    t.entry_ms = now_;
    t.entry_price = price;
    t.levels = compute_levels(price, cfg_.params);
    t.qty = cfg_.params.lots * cfg_.lot_size;
    o.held = t.qty;
    s = SideState{};
    open_ = o;
    // Entered at or after the force-close time: the timer runs at once, at this tick.
    if (force_close_ms_ <= now_)
        complete("eod", price);
    else
        eod_due_ = force_close_ms_;
}

void CrossoverReplay::mark_open_pnl(double ltp) {
    if (!(ltp > 0) || !open_) return;
    const Trade& t = open_->trade;
    // Realised P&L is the tp1 partial's gain on the quantity sold; the rest is marked at ltp on
    // what is still held.
    const double realised =
        t.tp1_exit_price ? (*t.tp1_exit_price - t.entry_price) * t.tp1_qty : 0.0;
    const double pnl = realised + (ltp - t.entry_price) * open_->held;
    open_->trade.max_pnl_rs = std::max(open_->trade.max_pnl_rs, pnl);
    open_->trade.min_pnl_rs = std::min(open_->trade.min_pnl_rs, pnl);
}

void CrossoverReplay::complete(const std::string& reason, double exit_price) {
    if (!open_) return;
    eod_due_.reset();
    mark_open_pnl(exit_price);
    Trade t = open_->trade;
    const Side side = open_->side;
    t.exit_ms = now_;
    t.exit_price = exit_price;
    t.exit_reason = reason;
    const double realised =
        t.tp1_exit_price ? (*t.tp1_exit_price - t.entry_price) * t.tp1_qty : 0.0;
    t.pnl_rs = realised + (exit_price - t.entry_price) * open_->held;
    open_.reset();

    ++trade_count_;
    // Only plain sl and ema_exit count as failures; tp2 and eod reset the streak, and after-tp1
    // exits leave it unchanged.
    if (reason == "sl" || reason == "ema_exit") ++failures_;
    if (reason == "tp2" || reason == "eod") failures_ = 0;
    if (reason == "tp2") full_target_ = true;
    const bool stop_loss = reason == "sl" || reason == "sl_after_tp1";
    sides_[at(side)] = SideState{};
    if (stop_loss) sides_[at(side)].cooldown_until = now_ + kCooldownMs;
    // Checked after open_ is reset, so done_ marks a reached limit or a passed entry window.
    if (!gate_open()) done_ = true;
    trades_.push_back(std::move(t));
}

void CrossoverReplay::check_drift() {
    if (open_) return;
    const double step = cfg_.strike_step;
    const int tol = cfg_.params.strike_tolerance;
    const double expected_ce = atm_ - 2 * step;
    const double expected_pe = atm_ + 2 * step;
    // Drift in strike steps, positive when the watched strike is less in the money than expected.
    // With the CE at 23900, step 50 and ATM 23950, the expected 23850 gives +1 and switches; ATM
    // 24100 gives -2, switching only if strike_tolerance is below 2.
    const double ce_drift = (watched_[0].strike - expected_ce) / step;
    const double pe_drift = (expected_pe - watched_[1].strike) / step;
    const std::array<bool, 2> needs{ce_drift > 0 || ce_drift<-tol, pe_drift> 0 || pe_drift < -tol};
    const std::array<double, 2> expected{expected_ce, expected_pe};
    for (Side side : {Side::CE, Side::PE}) {
        const auto i = at(side);
        // A side waiting for its pullback keeps its strike: the setup belongs to that leg.
        if (!needs[i] || sides_[i].phase == Phase::WaitingPullback) continue;
        const auto* r = row(expected[i]);
        if (!r) continue;
        watched_[i] = {side == Side::CE ? r->ce_id : r->pe_id, r->strike};
        // The new leg starts from its candles of the day so far: not ready without an EMA,
        // waiting for a reset when its EMA already sits above the VWAP.
        SideState fresh;
        const auto& tr = tracker(watched_[i].id);
        if (tr.last_closed && tr.last_closed->vwap > 0) {
            if (tr.last_closed->ema > tr.last_closed->vwap)
                fresh.phase = Phase::WaitingReset;
            else
                fresh.ready = true;
        }
        sides_[i] = fresh;
    }
}

}  // namespace kz::md::backtest
