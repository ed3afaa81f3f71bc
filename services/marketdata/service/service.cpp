// Construction and start-up: history for the days the charts need, the master and the saved
// subscription.
#include "service.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "events.hpp"
#include "handler_support.hpp"
#include "history_gen.hpp"

namespace kz::md {

using json = nlohmann::json;
using net::Request;
using net::Response;
using namespace support;

MarketDataService::MarketDataService(MarketSettings settings, market::Universe universe,
                                     const std::string& db_path, SessionMode session,
                                     std::function<std::int64_t()> clock,
                                     std::unique_ptr<MarketFeed> feed)
    : settings_(settings),
      universe_(universe),
      feed_(feed ? std::move(feed) : std::make_unique<PaperFeed>(universe)),
      session_(session, universe_),
      clock_(clock ? std::move(clock) : std::function<std::int64_t()>(&kz::now_ms)),
      store_(db_path),
      today_(india_date_of_ms(clock_())),
      today_start_ms_(india_ms(today_, std::chrono::minutes(0))),
      market_(settings, universe, today_) {}

Date MarketDataService::trading_date() const {
    std::lock_guard lock(day_mutex_);
    return today_;
}

MarketDataService::~MarketDataService() { stop(); }

// ---------------------------------------------------------------------------------------------
// Start-up: history, master, subscription

void MarketDataService::ensure_spot_session(const market::IndexSpec& spec, Date day) {
    if (store_.has_candle_day(spec.spot_id, day)) return;
    const auto open_ms = india_ms(day, kSessionOpen);
    auto ticks = store_.ticks(spec.spot_id, india_ms(day, std::chrono::minutes(0)),
                              india_ms(day, std::chrono::minutes(0)) + kDayMs, 1'000'000);
    std::vector<Candle> candles;
    if (!ticks.empty()) {
        candles = aggregate_ticks(ticks, 1);
    } else if (feed_->simulated()) {
        double open = store_.last_close_before(spec.spot_id, open_ms)
                          .value_or(settings_.start_level[static_cast<std::size_t>(spec.index)]);
        candles = generate_spot_session(settings_, spec.index, day, open);
    } else {
        return;  // a broker's history is fetched when a chart asks for it
    }
    store_.save_candle_day(spec.spot_id, day, candles);
}

void MarketDataService::ensure_option_session(const market::OptionContract& c, Date day) {
    if (day > c.expiry || store_.has_candle_day(c.id, day)) return;
    const auto& spec = universe_.spec(c.index);
    ensure_spot_session(spec, day);
    const auto start = india_ms(day, std::chrono::minutes(0));
    auto ticks = store_.ticks(c.id, start, start + kDayMs, 1'000'000);
    std::vector<Candle> candles;
    if (!ticks.empty()) {
        candles = aggregate_ticks(ticks, 1);
    } else if (feed_->simulated()) {
        auto spot = store_.candles(spec.spot_id, start, start + kDayMs);
        candles = generate_option_session(market_, c, day, spot);
    } else {
        return;
    }
    store_.save_candle_day(c.id, day, candles);
}

void MarketDataService::roll_old_ticks_into_candles() {
    // Ticks of earlier days become that day's one-minute candles, then go.
    auto ids = store_.tick_instruments_before(today_start_ms_);
    for (auto id : ids) {
        if (auto spec = universe_.find_spot(id)) {
            for (Date day : universe_.previous_trading_days(spec->index, today_, 10))
                ensure_spot_session(*spec, day);
        } else if (auto c = lookup_contract(id)) {
            for (Date day : universe_.previous_trading_days(c->index, today_, 10))
                ensure_option_session(*c, day);
        }
    }
    pack_earlier_ticks();
}

void MarketDataService::pack_earlier_ticks() {
    // Earlier days' ticks are kept, packed, for the retention period so that the backtest can
    // replay those sessions.
    std::int64_t today_start = 0;
    {
        std::lock_guard lock(day_mutex_);
        today_start = today_start_ms_;
    }
    try {
        const auto t0 = std::chrono::steady_clock::now();
        const auto packed = store_.pack_ticks_before(today_start);
        store_.delete_ticks_before(
            today_start - static_cast<std::int64_t>(settings_.tick_retention_days) * kDayMs);
        if (packed > 0)
            spdlog::info(
                "[STORAGE] packed {} ticks of earlier days in {:.2f} s", packed,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    } catch (const std::exception& e) {
        spdlog::error("[STORAGE] packing earlier ticks failed: {}", e.what());
    }
}

std::vector<Candle> MarketDataService::session_candles(std::int64_t id, Date day) {
    const auto start = india_ms(day, std::chrono::minutes(0));
    if (store_.has_candle_day(id, day)) return store_.candles(id, start, start + kDayMs);
    auto ticks = store_.ticks(id, start, start + kDayMs, 1'000'000);
    if (!ticks.empty()) return aggregate_ticks(ticks, 1);
    const auto* spec = universe_.find_spot(id);
    const auto contract = spec ? std::nullopt : lookup_contract(id);
    if (!spec && (!contract || day > contract->expiry)) return {};
    if (!feed_->simulated()) {
        // The broker's minute bars of a closed session do not change: kept once fetched.
        auto bars = feed_->session_history(id, contract ? &*contract : nullptr, day);
        if (!bars) return {};
        if (!bars->empty() && day < trading_date()) store_.save_candle_day(id, day, *bars);
        return std::move(*bars);
    }
    if (spec) {
        double open = store_.last_close_before(id, india_ms(day, kSessionOpen))
                          .value_or(settings_.start_level[static_cast<std::size_t>(spec->index)]);
        return generate_spot_session(settings_, spec->index, day, open);
    }
    auto spot = session_candles(universe_.spec(contract->index).spot_id, day);
    return generate_option_session(market_, *contract, day, spot);
}

std::optional<market::OptionContract> MarketDataService::lookup_contract(std::int64_t id) {
    {
        std::lock_guard lock(market_mutex_);
        if (const auto* leg = market_.find_leg(id)) return leg->contract;
    }
    if (auto c = store_.master_contract(id)) return c;
    // Paper ids spell out their contract, so one that left the master is still known. A
    // broker's ids mean nothing of the kind.
    if (feed_->simulated()) return universe_.lookup(id);
    return std::nullopt;
}

bool MarketDataService::is_trading_day_of(std::int64_t id, Date d) const {
    // A holiday had no session: no candles are made up for it.
    if (const auto* spec = universe_.find_spot(id)) return universe_.is_trading_day(spec->index, d);
    if (auto c = universe_.lookup(id)) return universe_.is_trading_day(c->index, d);
    return is_weekday(d);
}

bool MarketDataService::is_known_instrument(std::int64_t id) {
    if (universe_.find_spot(id)) return true;
    if (feed_->simulated() && !universe_.lookup(id)) return false;
    {
        std::lock_guard lock(market_mutex_);
        if (market_.find_leg(id)) return true;
    }
    return store_.master_contains(id) || store_.has_history(id);
}

void MarketDataService::prepare() {
    const auto started = std::chrono::steady_clock::now();
    roll_old_ticks_into_candles();
    if (feed_->simulated()) {
        for (const auto& spec : universe_.specs()) {
            for (Date day :
                 universe_.previous_trading_days(spec.index, today_, settings_.history_days)) {
                ensure_spot_session(spec, day);
            }
        }
    }

    // Today opens where the previous session closed; a restart resumes from the last tick.
    auto last_ticks = store_.last_ticks_since(today_start_ms_);
    for (const auto& spec : universe_.specs()) {
        const auto i = static_cast<std::size_t>(spec.index);
        // A broker's spot is unknown until its feed says; paper starts from its setting.
        day_open_[i] = store_.last_close_before(spec.spot_id, today_start_ms_)
                           .value_or(feed_->simulated() ? settings_.start_level[i] : 0.0);
        auto& spot = market_.spot_mut(spec.index);
        spot.price = day_open_[i];
        if (auto it = last_ticks.find(spec.spot_id); it != last_ticks.end()) {
            spot.price = it->second.price;
            spot.volume = it->second.total_traded_quantity;
            spot.turnover = it->second.average_traded_price * static_cast<double>(spot.volume);
        }
    }

    // A broker's master is downloaded once the service listens (see run_ticks): a slow or
    // absent broker must not hold up the start, and the stored master serves meanwhile.
    if (store_.master_count() > 0 && feed_->simulated()) {
        // Expiries roll: an earlier master may list a contract that has expired since.
        const Date listing_day = SessionClock::listing_day(clock_());
        bool stale = store_.master_date() != today_;
        for (const auto& spec : universe_.specs()) {
            for (Date d : store_.master_expiries(spec.name)) stale = stale || d < listing_day;
        }
        if (stale) save_listed_master(clock_(), "refreshed");
    }
    prune_saved_subscription(clock_());

    if (auto saved = store_.load_subscription()) {
        auto resolved = resolve_subscription(*saved);
        if (resolved.error.empty()) {
            apply_contracts(resolved.contracts, saved->value("subscribe_oi", false),
                            AskFeed::Later);
            spdlog::info("restored saved subscription: {} instruments", resolved.contracts.size());
        } else {
            spdlog::warn("saved subscription not restored: {}", resolved.error);
        }
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - started)
                  .count();
    spdlog::info("history ready in {} ms", ms);
}

}  // namespace kz::md
