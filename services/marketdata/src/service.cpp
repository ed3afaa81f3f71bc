/*
 * Runs the market data service over its market model. It builds past sessions into one-minute
 * candles, keeps the instrument master and saved subscription in step with expiries, turns
 * subscriptions into streamed legs, and serves HTTP routes for the chain, candles, ticks, CPR and
 * OI. After construction, prepare runs, then start launches two threads: a tick thread that steps
 * the market and broadcasts events to WebSocket clients, and a writer thread that stores the
 * queued ticks and OI. stop, or the destructor, ends both. Threads and handlers share the market
 * under market_mutex_, the trading date under day_mutex_, queued rows under pending_mutex_ and
 * clients under clients_mutex_. roll_day, called each tick, settles expiries and moves the date.
 */
#include "service.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "events.hpp"
#include "history_gen.hpp"

namespace kz::md {

using json = nlohmann::json;
using net::Request;
using net::Response;

namespace {

// Entries allowed in one subscribe request; checked before any store lookup.
constexpr std::size_t kMaxSubscriptionEntries = 64;
// "/ws?batch=1": one tick's option deltas arrive as one option_chain_deltas message.
constexpr std::string_view kBatchQuery = "batch";
// Total legs a subscription may resolve to, counted after deduplication.
constexpr std::size_t kMaxStreamedLegs = 8000;
// Bounds end minus start in days, so one request can span 32 calendar days: 1 January to 1
// February gives 31 and passes.
constexpr int kMaxOhlcDays = 31;
// Most tick rows one chart_ticks reply carries.
constexpr std::size_t kMaxTicksPerResponse = 50'000;
constexpr std::int64_t kDayMs = 86'400'000;

// Errors carry both names: the market data client reads `error`, the common layer `message`.
Response error(unsigned status, const std::string& text) {
    return Response::json({{"success", false}, {"error", text}, {"message", text}}, status);
}

// Accepts 1 to 12 ASCII digits, so the largest value, 999,999,999,999, fits in int64 without
// overflow. Empty text, a sign or any other character gives nullopt. Leading zeros are accepted,
// "007" giving 7.
std::optional<std::int64_t> parse_id(const std::string& text) {
    if (text.empty() || text.size() > 12) return std::nullopt;
    std::int64_t v = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// std::round rounds halves away from zero. 101.236 becomes 10123.6, rounds to 10124, and gives
// 101.24.
double round2(double v) { return std::round(v * 100.0) / 100.0; }

// vwap is null unless it is positive.
json candle_json(const Candle& c) {
    json j = {{"timestamp", c.timestamp}, {"open", round2(c.open)},   {"high", round2(c.high)},
              {"low", round2(c.low)},     {"close", round2(c.close)}, {"volume", c.volume}};
    j["vwap"] = c.vwap > 0 ? json(round2(c.vwap)) : json(nullptr);
    return j;
}

// Hours and minutes come from india_minute_of_day, and seconds from ms shifted by kIndiaOffset. A
// local time 47,500 ms into its minute gives 47 seconds.
std::string india_clock_text(std::int64_t ms) {
    int minute = india_minute_of_day(ms);
    auto local_ms =
        (ms + std::chrono::duration_cast<std::chrono::milliseconds>(kIndiaOffset).count());
    int seconds = static_cast<int>((local_ms / 1000) % 60);
    return fmt::format("{:02}:{:02}:{:02}", minute / 60, minute % 60, seconds);
}

}  // namespace

// today_ is read from clock_(), and today_start_ms_ from today_, so both rely on clock_ and today_
// being initialised before them. An empty clock falls back to kz::now_ms, and session_ is given
// the member universe_.
MarketDataService::MarketDataService(MarketSettings settings, market::Universe universe,
                                     const std::string& db_path, SessionMode session,
                                     std::function<std::int64_t()> clock)
    : settings_(settings),
      universe_(universe),
      session_(session, universe_),
      clock_(clock ? std::move(clock) : std::function<std::int64_t()>(&kz::now_ms)),
      store_(db_path),
      today_(india_date_of_ms(clock_())),
      today_start_ms_(india_ms(today_, std::chrono::minutes(0))),
      market_(settings, universe, today_) {}

// Locked because roll_day moves today_ forward on the tick thread.
Date MarketDataService::trading_date() const {
    std::lock_guard lock(day_mutex_);
    return today_;
}

// Stops and joins both threads before any member is destroyed.
MarketDataService::~MarketDataService() { stop(); }

// ---------------------------------------------------------------------------------------------
// Start-up: history, master, subscription

void MarketDataService::ensure_spot_session(const market::IndexSpec& spec, Date day) {
    // A day already stored as candles returns at once. Otherwise that day's ticks are aggregated
    // into one-minute candles. With no ticks, a session is generated from the last close before
    // the open, falling back to the configured start level. The result is saved, so the next call
    // returns early.
    if (store_.has_candle_day(spec.spot_id, day)) return;
    const auto open_ms = india_ms(day, kSessionOpen);
    auto ticks = store_.ticks(spec.spot_id, india_ms(day, std::chrono::minutes(0)),
                              india_ms(day, std::chrono::minutes(0)) + kDayMs, 1'000'000);
    std::vector<Candle> candles;
    if (!ticks.empty()) {
        candles = aggregate_ticks(ticks, 1);
    } else {
        double open = store_.last_close_before(spec.spot_id, open_ms)
                          .value_or(settings_.start_level[static_cast<std::size_t>(spec.index)]);
        candles = generate_spot_session(settings_, spec.index, day, open);
    }
    store_.save_candle_day(spec.spot_id, day, candles);
}

void MarketDataService::ensure_option_session(const market::OptionContract& c, Date day) {
    // Nothing is built for a day after the option's expiry. The spot session is ensured first
    // because a generated option session is derived from the stored spot candles.
    if (day > c.expiry || store_.has_candle_day(c.id, day)) return;
    const auto& spec = universe_.spec(c.index);
    ensure_spot_session(spec, day);
    const auto start = india_ms(day, std::chrono::minutes(0));
    auto ticks = store_.ticks(c.id, start, start + kDayMs, 1'000'000);
    std::vector<Candle> candles;
    if (!ticks.empty()) {
        candles = aggregate_ticks(ticks, 1);
    } else {
        // Read back from the store, where ensure_spot_session has just put them.
        auto spot = store_.candles(spec.spot_id, start, start + kDayMs);
        candles = generate_option_session(market_, c, day, spot);
    }
    store_.save_candle_day(c.id, day, candles);
}

// For each instrument with ticks before today, ensures candles for up to 10 previous trading days
// of its index. Ids that neither the spot lookup nor the contract lookup knows are left alone. The
// earlier ticks are then packed.
void MarketDataService::roll_old_ticks_into_candles() {
    // Ticks of earlier days become that day's one-minute candles, then go.
    auto ids = store_.tick_instruments_before(today_start_ms_);
    for (auto id : ids) {
        if (auto spec = universe_.find_spot(id)) {
            for (Date day : universe_.previous_trading_days(spec->index, today_, 10))
                ensure_spot_session(*spec, day);
        } else if (auto c = universe_.lookup(id)) {
            for (Date day : universe_.previous_trading_days(c->index, today_, 10))
                ensure_option_session(*c, day);
        }
    }
    pack_earlier_ticks();
}

// Packs every tick before today's start, then deletes those older than the retention period. With
// 5 retention days, ticks before today_start minus 5 × 86,400,000 ms go. Runs from prepare and
// from the writer thread after a day roll. A store failure is logged, not thrown.
void MarketDataService::pack_earlier_ticks() {
    // Earlier days' ticks are kept, packed, for the retention period so that the backtest can
    // replay those sessions.
    std::int64_t today_start = 0;
    {
        std::lock_guard lock(day_mutex_);
        // Read under day_mutex_ because roll_day may move it.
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

// Returns one day's candles without storing anything: stored candles first, then that day's ticks,
// then a generated session. A spot id generates from the last close before the open. An option id
// generates from its index's spot session, got by calling this method with the spot id. An unknown
// id or a day after expiry gives an empty list.
std::vector<Candle> MarketDataService::session_candles(std::int64_t id, Date day) {
    const auto start = india_ms(day, std::chrono::minutes(0));
    if (store_.has_candle_day(id, day)) return store_.candles(id, start, start + kDayMs);
    auto ticks = store_.ticks(id, start, start + kDayMs, 1'000'000);
    if (!ticks.empty()) return aggregate_ticks(ticks, 1);
    if (const auto* spec = universe_.find_spot(id)) {
        double open = store_.last_close_before(id, india_ms(day, kSessionOpen))
                          .value_or(settings_.start_level[static_cast<std::size_t>(spec->index)]);
        return generate_spot_session(settings_, spec->index, day, open);
    }
    auto c = universe_.lookup(id);
    if (!c || day > c->expiry) return {};
    auto spot = session_candles(universe_.spec(c->index).spot_id, day);
    return generate_option_session(market_, *c, day, spot);
}

// Ids known to neither lookup fall back to weekdays.
bool MarketDataService::is_trading_day_of(std::int64_t id, Date d) const {
    // A holiday had no session: no candles are made up for it.
    if (const auto* spec = universe_.find_spot(id)) return universe_.is_trading_day(spec->index, d);
    if (auto c = universe_.lookup(id)) return universe_.is_trading_day(c->index, d);
    return is_weekday(d);
}

// Spot ids are always known. An id the universe cannot look up is refused before the market lock
// or the store is touched. Any other id must be streamed now, listed in the master, or have stored
// history.
bool MarketDataService::is_known_instrument(std::int64_t id) {
    if (universe_.find_spot(id)) return true;
    if (!universe_.lookup(id)) return false;
    {
        std::lock_guard lock(market_mutex_);
        if (market_.find_leg(id)) return true;
    }
    return store_.master_contains(id) || store_.has_history(id);
}

// The master is built around the current spots, read under market_mutex_, and saved under the
// calendar date of now.
void MarketDataService::refresh_master(std::int64_t now, const char* why) {
    std::array<double, 2> ref{};
    {
        std::lock_guard lock(market_mutex_);
        ref = {market_.spot(Index::Nifty).price, market_.spot(Index::Sensex).price};
    }
    auto contracts = master_contracts(ref[0], ref[1]);
    store_.save_master(contracts, india_date_of_ms(now));
    spdlog::info("instrument master {} for {}: {} instruments", why,
                 to_iso(SessionClock::listing_day(now)), contracts.size());
}

void MarketDataService::prune_saved_subscription(std::int64_t now) {
    // A saved subscription outlives its expiries; the entries still listed are restored.
    std::lock_guard subscribing(subscribe_mutex_);
    // A missing or malformed record is left as it is.
    auto saved = store_.load_subscription();
    if (!saved || !saved->is_object() || !saved->contains("subscriptions") ||
        !(*saved)["subscriptions"].is_array())
        return;
    const Date listing_day = SessionClock::listing_day(now);
    json kept = json::array();
    std::size_t dropped = 0;
    for (const auto& entry : (*saved)["subscriptions"]) {
        std::optional<Date> expiry;
        // An entry whose expiry is missing or does not parse is kept; only a parsed expiry before
        // the listing day drops it.
        if (entry.is_object() && entry.contains("expiry") && entry["expiry"].is_string())
            expiry = parse_expiry(entry["expiry"].get<std::string>());
        if (expiry && *expiry < listing_day) {
            ++dropped;
            continue;
        }
        kept.push_back(entry);
    }
    // Nothing dropped means nothing is written.
    if (dropped == 0) return;
    (*saved)["subscriptions"] = std::move(kept);
    store_.save_subscription(*saved);
    spdlog::info("saved subscription: {} expired entries removed", dropped);
}

// Runs at the top of every tick. Under roll_mutex_ it settles legs past their expiry at intrinsic
// value and removes them. It moves the trading date forward when the calendar date has passed it,
// and sets the next deadline. After the market lock is released it refreshes the master when
// needed, prunes the saved subscription, broadcasts the settlement deltas and requests a full
// chain. Returns the settlements, empty when nothing expired.
std::vector<MarketDataService::Settlement> MarketDataService::roll_day(std::int64_t now) {
    std::vector<Settlement> settled;
    // Called on every tick: most calls end here without a lock.
    if (now < next_roll_ms_.load()) return settled;
    // Two rolls never run together.
    std::lock_guard rolling(roll_mutex_);
    const Date date = india_date_of_ms(now);
    std::vector<std::string> settlements;
    std::set<std::string> settled_expiries;
    bool new_date = false;
    {
        std::lock_guard lock(market_mutex_);
        std::vector<market::OptionContract> live;
        for (auto& leg : market_.legs()) {
            if (!SessionClock::is_expired(leg.contract.expiry, now)) {
                live.push_back(leg.contract);
                continue;
            }
            // The exchange settles an expired option at its intrinsic value against the
            // underlying's last price; that is the last price the stream carries for it.
            const double spot = market_.spot(leg.contract.index).price;
            // A CE at strike 22,000 with the spot at 22,137.5 settles at 137.5, and the PE at the
            // same strike at 0.
            const double intrinsic = leg.contract.type == OptionType::CE
                                         ? std::max(0.0, spot - leg.contract.strike)
                                         : std::max(0.0, leg.contract.strike - spot);
            leg.price = round2(intrinsic);
            leg.greeks = Greeks{};
            settled.push_back(Settlement{leg.contract.id, leg.price});
            // The settled price is written into the leg first, so this delta carries it to clients
            // as that leg's last event.
            settlements.push_back(events::option_delta(universe_.spec(leg.contract.index), leg));
            settled_expiries.insert(to_iso(leg.contract.expiry));
        }
        // Only a roll that settled something rebuilds the legs, from the ones still live.
        if (!settlements.empty()) market_.set_legs(live, now);
        {
            std::lock_guard day(day_mutex_);
            // Only a later date rolls; a clock that goes back leaves today_ as it is.
            if (date > today_) {
                new_date = true;
                today_ = date;
                today_start_ms_ = india_ms(date, std::chrono::minutes(0));
                market_.roll_day(date);
                // Recorded after market_.roll_day, so apply_contracts sets baselines at the spot
                // the market holds for the new day.
                day_open_ = {market_.spot(Index::Nifty).price, market_.spot(Index::Sensex).price};
                // Packed by the writer thread, off the tick loop.
                pack_due_ = true;
            }
        }
        // The next roll is due at the earlier of next midnight and the close of the soonest live
        // expiry.
        std::int64_t next = india_ms(add_days(date, 1), std::chrono::minutes(0));
        for (const auto& c : live) next = std::min(next, SessionClock::close_ms(c.expiry));
        next_roll_ms_ = next;
    }
    if (!settlements.empty()) {
        std::string list;
        for (const auto& e : settled_expiries) list += (list.empty() ? "" : ", ") + e;
        spdlog::info("expiry {} settled: {} contracts at intrinsic value, removed from the chain",
                     list, settlements.size());
    }
    if (new_date) spdlog::info("new trading date {}", to_iso(date));
    // A roll that neither settled anything nor changed the date stops here, before any store
    // access.
    if (settlements.empty() && !new_date) return settled;

    // A new date refreshes the master even when every listed expiry is still current.
    bool listed_expired = new_date;
    const Date listing_day = SessionClock::listing_day(now);
    for (const auto& spec : universe_.specs()) {
        for (Date d : store_.master_expiries(spec.name))
            listed_expired = listed_expired || d < listing_day;
    }
    if (store_.master_count() > 0 && listed_expired) refresh_master(now, "rolled");
    prune_saved_subscription(now);
    // The settlements go out as their own plain batch, ahead of the full chain that the flag below
    // asks for.
    if (channel_ && !settlements.empty()) {
        auto batch = std::make_shared<std::vector<net::SharedText>>();
        for (auto& text : settlements)
            batch->push_back(std::make_shared<const std::string>(std::move(text)));
        channel_->broadcast_batch(std::move(batch));
    }
    full_update_requested_ = true;
    return settled;
}

// Lists a contract for every expiry the universe gives from the listing day, every strike around
// that index's reference spot, and both option types. Contracts with id 0 are skipped.
std::vector<market::OptionContract> MarketDataService::master_contracts(double nifty_ref,
                                                                        double sensex_ref) {
    // After the close of an expiry day that day's contracts are settled and no longer listed.
    const Date listing_day = SessionClock::listing_day(clock_());
    std::vector<market::OptionContract> out;
    for (const auto& spec : universe_.specs()) {
        double ref = spec.index == Index::Nifty ? nifty_ref : sensex_ref;
        for (Date expiry : universe_.expiries(spec.index, listing_day)) {
            for (double strike : universe_.strikes(spec.index, ref)) {
                for (auto t : {OptionType::CE, OptionType::PE}) {
                    auto c = universe_.contract(spec.index, expiry, strike, t);
                    if (c.id != 0) out.push_back(std::move(c));
                }
            }
        }
    }
    return out;
}

// Prepares history, the master and the subscription before streaming. It reads today_ and
// today_start_ms_, and sets spots through spot_mut, without their mutexes, so it has to finish
// before start launches the threads. First earlier ticks become candles and past spot sessions are
// ensured. Then spots are restored, the master is refreshed and the subscription pruned. Only then
// is the saved subscription applied.
void MarketDataService::prepare() {
    const auto started = std::chrono::steady_clock::now();
    roll_old_ticks_into_candles();
    for (const auto& spec : universe_.specs()) {
        for (Date day :
             universe_.previous_trading_days(spec.index, today_, settings_.history_days)) {
            ensure_spot_session(spec, day);
        }
    }

    // Today opens where the previous session closed; a restart resumes from the last tick.
    auto last_ticks = store_.last_ticks_since(today_start_ms_);
    for (const auto& spec : universe_.specs()) {
        const auto i = static_cast<std::size_t>(spec.index);
        // The day's open is the last close before midnight, or the configured start level when
        // nothing is stored.
        day_open_[i] = store_.last_close_before(spec.spot_id, today_start_ms_)
                           .value_or(settings_.start_level[i]);
        auto& spot = market_.spot_mut(spec.index);
        spot.price = day_open_[i];
        if (auto it = last_ticks.find(spec.spot_id); it != last_ticks.end()) {
            spot.price = it->second.price;
            spot.volume = it->second.total_traded_quantity;
            // Turnover is rebuilt as average traded price times volume.
            spot.turnover = it->second.average_traded_price * static_cast<double>(spot.volume);
        }
    }

    if (store_.master_count() > 0) {
        // Expiries roll: an earlier master may list a contract that has expired since.
        const Date listing_day = SessionClock::listing_day(clock_());
        // Stale when the master was saved on another date, or when any listed expiry is already
        // before the listing day.
        bool stale = store_.master_date() != today_;
        for (const auto& spec : universe_.specs()) {
            for (Date d : store_.master_expiries(spec.name)) stale = stale || d < listing_day;
        }
        if (stale) refresh_master(clock_(), "refreshed");
    }
    // Pruned before loading, so expired entries do not fail resolve_subscription below.
    prune_saved_subscription(clock_());

    if (auto saved = store_.load_subscription()) {
        // The saved record is checked like a request body. An error, such as an expiry the
        // refreshed master no longer lists, is only logged, and nothing is streamed.
        auto resolved = resolve_subscription(*saved);
        if (resolved.error.empty()) {
            apply_contracts(resolved.contracts, saved->value("subscribe_oi", false));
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

// Resolves a subscription body into contracts built by the universe. Each entry's underlying,
// expiry and strike range are checked in turn, and the first failure ends the call. Each listed
// strike in range adds a CE and a PE contract, deduplicated by id. A total above kMaxStreamedLegs
// is cleared and reported as an error.
MarketDataService::SubscriptionResult MarketDataService::resolve_subscription(const json& body) {
    SubscriptionResult out;
    if (!body.is_object() || !body.contains("subscriptions") || !body["subscriptions"].is_array()) {
        out.error = "Body must be an object with a 'subscriptions' list";
        return out;
    }
    // subscribe_oi, if present, must be a JSON boolean.
    if (body.contains("subscribe_oi") && !body["subscribe_oi"].is_boolean()) {
        out.error = "'subscribe_oi' must be true or false";
        return out;
    }
    const auto& list = body["subscriptions"];
    if (list.empty()) {
        out.error = "No subscriptions given";
        return out;
    }
    if (list.size() > kMaxSubscriptionEntries) {
        out.error = "Too many subscriptions";
        return out;
    }
    std::set<std::int64_t> seen;
    for (const auto& s : list) {
        if (!s.is_object() || !s.contains("underlying") || !s["underlying"].is_string() ||
            !s.contains("expiry") || !s["expiry"].is_string() || !s.contains("strike_min") ||
            !s["strike_min"].is_number() || !s.contains("strike_max") ||
            !s["strike_max"].is_number()) {
            out.error =
                "Each subscription needs underlying, expiry (text), strike_min and strike_max "
                "(numbers)";
            return out;
        }
        const auto* spec = universe_.find(s["underlying"].get<std::string>());
        if (!spec) {
            out.error = "Unknown underlying";
            return out;
        }
        auto expiry = parse_expiry(s["expiry"].get<std::string>());
        if (!expiry) {
            out.error = "Expiry must be DD:MM:YYYY or YYYY-MM-DD";
            return out;
        }
        double lo = s["strike_min"].get<double>();
        double hi = s["strike_max"].get<double>();
        // NaN and infinities fail isfinite; equal bounds select at most one strike.
        if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) {
            out.error = "strike_min must not exceed strike_max";
            return out;
        }
        // An expiry not listed for that underlying fails the whole request.
        if (!store_.master_strike_range(spec->name, *expiry)) {
            out.error =
                "Expiry " + s["expiry"].get<std::string>() + " is not in the instrument master";
            return out;
        }
        for (double strike : store_.master_strikes(spec->name, *expiry, lo, hi)) {
            for (auto t : {OptionType::CE, OptionType::PE}) {
                auto c = universe_.contract(spec->index, *expiry, strike, t);
                // Id 0 is skipped, and seen drops a contract an earlier entry already added.
                if (c.id != 0 && seen.insert(c.id).second) out.contracts.push_back(std::move(c));
            }
        }
    }
    // The cap applies to the total after deduplication.
    if (out.contracts.size() > kMaxStreamedLegs) {
        out.error = "Subscription too large";
        out.contracts.clear();
    }
    return out;
}

// Makes the contracts the streamed legs. With market_mutex_ held, the spots are set to the day's
// open so set_legs fixes new legs' baselines there, and are then restored. Each new leg takes
// today's stored OI or a generated path, resumes volume from the last stored tick, and is priced
// at the current spot. Outside the lock the baselines and generated OI are stored and a full chain
// update is requested.
void MarketDataService::apply_contracts(const std::vector<market::OptionContract>& contracts,
                                        bool subscribe_oi) {
    const auto now = clock_();
    const Date today = trading_date();
    const auto today_start = india_ms(today, std::chrono::minutes(0));
    const auto open_ms = india_ms(today, kSessionOpen);
    // The store is read before market_mutex_ is taken.
    auto last_oi = store_.last_oi_since(today_start);
    auto last_ticks = store_.last_ticks_since(today_start);
    std::vector<BaselineEntry> baseline;
    std::vector<OiPoint> generated_oi;
    {
        std::lock_guard lock(market_mutex_);
        // Start-of-day open interest is fixed by the session's opening spot, not by when the
        // subscription happened.
        std::array<double, 2> current{market_.spot(Index::Nifty).price,
                                      market_.spot(Index::Sensex).price};
        market_.set_spot(Index::Nifty, day_open_[0]);
        market_.set_spot(Index::Sensex, day_open_[1]);
        // Ids streamed before this call; those legs skip every step below.
        std::set<std::int64_t> existing;
        for (const auto& leg : market_.legs()) existing.insert(leg.contract.id);
        market_.set_legs(contracts, open_ms);
        for (auto& leg : market_.legs()) {
            if (existing.count(leg.contract.id)) continue;
            // Each new leg's baseline row records its OI baseline and price at open_ms.
            baseline.push_back(BaselineEntry{leg.contract.id, to_iso(leg.contract.expiry),
                                             leg.oi_baseline, leg.price, open_ms});
        }
        market_.set_spot(Index::Nifty, current[0]);
        market_.set_spot(Index::Sensex, current[1]);
        for (auto& leg : market_.legs()) {
            if (existing.count(leg.contract.id)) continue;
            if (auto it = last_oi.find(leg.contract.id); it != last_oi.end()) {
                leg.oi = it->second;
            } else {
                auto path = generate_oi_path(settings_.seed, leg.contract, leg.oi_baseline, today,
                                             now, settings_.oi_history_step_minutes);
                if (!path.empty()) leg.oi = path.back().oi;
                generated_oi.insert(generated_oi.end(), path.begin(), path.end());
            }
            if (auto it = last_ticks.find(leg.contract.id); it != last_ticks.end()) {
                leg.volume = it->second.total_traded_quantity;
                // Turnover is rebuilt from the average traded price: 1,500 at 12.40 gives 18,600.
                leg.turnover = it->second.average_traded_price * static_cast<double>(leg.volume);
            }
            // Priced at the restored current spot.
            auto q = market_.quote(leg.contract, market_.spot(leg.contract.index).price, now);
            leg.price = q.price;
            leg.greeks = q.greeks;
        }
        // Set under market_mutex_, which the tick loop holds when reading it.
        subscribe_oi_ = subscribe_oi;
    }
    next_roll_ms_ = 0;  // the new legs may expire sooner
    // If today's baseline is already stored it is kept.
    store_.save_baseline_if_absent(today, baseline);
    if (!generated_oi.empty()) {
        store_.append_oi(generated_oi);
        spdlog::info("[STORAGE] Saved {} OI records in batch", generated_oi.size());
    }
    full_update_requested_ = true;
}

// ---------------------------------------------------------------------------------------------
// Stream

net::WsHandlers MarketDataService::stream_handlers() {
    // On open, registers the client under clients_mutex_, counting those with batch=1. It then
    // sends a connected status, the market status, and the whole chain when legs exist. On close,
    // removes the client and undoes the count. Client messages are ignored.
    return net::WsHandlers{
        .on_open =
            [this](const std::shared_ptr<net::WsConnection>& conn) {
                {
                    // Only the value "1" asks for framing.
                    const bool batched = conn->query_value(std::string(kBatchQuery)) == "1";
                    std::lock_guard lock(clients_mutex_);
                    clients_[conn->id()] = StreamClient{conn, batched};
                    if (batched) ++batched_count_;
                }
                conn->send(events::status(true));
                conn->send(events::market_status(true));
                // Sent after clients_mutex_ is released; streamed_legs and full_chain each take
                // market_mutex_ themselves.
                if (streamed_legs() > 0) {
                    conn->send(events::wrap("option_chain_update", full_chain()));
                }
            },
        .on_message = [](const std::shared_ptr<net::WsConnection>&, std::string_view) {},
        .on_close =
            [this](std::uint64_t id) {
                std::lock_guard lock(clients_mutex_);
                auto it = clients_.find(id);
                // An unknown or already removed id leaves the count unchanged.
                if (it == clients_.end()) return;
                if (it->second.batched) --batched_count_;
                clients_.erase(it);
            },
    };
}

// Publishes one tick's batch. With no client asking for framing, or fewer than two deltas in
// [delta_begin, delta_end), the batch is broadcast unchanged. Otherwise a framed copy replaces the
// delta range with one list message from events::option_deltas. Each client gets the framed or the
// plain vector by pointer.
void MarketDataService::publish_tick(std::shared_ptr<std::vector<net::SharedText>> batch,
                                     std::size_t delta_begin, std::size_t delta_end) {
    if (!channel_ || batch->empty()) return;
    std::vector<std::pair<std::shared_ptr<net::WsConnection>, bool>> clients;
    {
        std::lock_guard lock(clients_mutex_);
        // The client snapshot is taken only when framing is possible, and sends happen after the
        // lock is released.
        if (batched_count_ > 0 && delta_end - delta_begin >= 2) {
            clients.reserve(clients_.size());
            for (const auto& [id, client] : clients_) {
                // Expired connections are left out of this tick.
                if (auto conn = client.conn.lock())
                    clients.emplace_back(std::move(conn), client.batched);
            }
        }
    }
    if (clients.empty()) {
        channel_->broadcast_batch(std::move(batch));
        return;
    }
    // The deltas of a tick are one run in the batch; their one message takes the run's place,
    // so every other event keeps its order relative to them.
    auto framed = std::make_shared<std::vector<net::SharedText>>();
    // One message replaces the run, so 12 events with 5 deltas reserve 12 − 5 + 1 = 8 slots.
    framed->reserve(batch->size() - (delta_end - delta_begin) + 1);
    framed->insert(framed->end(), batch->begin(), batch->begin() + delta_begin);
    framed->push_back(std::make_shared<const std::string>(
        events::option_deltas(std::span(batch->data() + delta_begin, delta_end - delta_begin))));
    framed->insert(framed->end(), batch->begin() + delta_end, batch->end());
    // Plain clients get the original batch. Both vectors are shared, each built once per tick.
    std::shared_ptr<const std::vector<net::SharedText>> plain = std::move(batch);
    for (const auto& [conn, wants_batch] : clients) conn->send_batch(wants_batch ? framed : plain);
}

// Sets the channel and running_ before launching the tick and writer threads, so both loops see
// them from their first step.
void MarketDataService::start(std::shared_ptr<net::WsChannel> channel) {
    channel_ = std::move(channel);
    running_ = true;
    tick_thread_ = std::thread([this] { run_ticks(); });
    writer_thread_ = std::thread([this] { run_writer(); });
}

void MarketDataService::stop() {
    // The exchange lets stop run only once. The notify wakes both threads from their timed waits.
    if (!running_.exchange(false)) return;
    wake_.notify_all();
    if (tick_thread_.joinable()) tick_thread_.join();
    if (writer_thread_.joinable()) writer_thread_.join();
}

// Steps the market on one thread, once per interval. Each step rolls the day, finds which sessions
// are open, steps the market, and builds spot, delta, touchline and OI messages. It adds the
// periodic chain and ping, publishes, then queues stored ticks and OI samples for the writer.
void MarketDataService::run_ticks() {
    using clock = std::chrono::steady_clock;
    const auto interval = std::chrono::milliseconds(settings_.effective_interval_ms());
    auto next = clock::now();
    auto last_full = clock::now();
    auto last_ping = clock::now();
    auto last_oi_sample = clock::now();
    std::uint64_t sent = 0;
    while (running_) {
        auto batch = std::make_shared<std::vector<net::SharedText>>();
        std::vector<StoredTick> ticks;
        std::vector<OiPoint> oi_points;
        std::size_t delta_begin = 0, delta_end = 0;
        const auto now = clock_();
        roll_day(now);
        const std::array<bool, 2> open{session_.is_open(Index::Nifty, now),
                                       session_.is_open(Index::Sensex, now)};
        // With every session closed, the market is not stepped at all.
        const bool any_open = open[0] || open[1];
        // At most one OI sample per minute of steady time, and only while a session is open.
        const bool sample_oi = any_open && clock::now() - last_oi_sample >= std::chrono::minutes(1);
        if (sample_oi) last_oi_sample = clock::now();
        if (any_open) {
            std::lock_guard lock(market_mutex_);
            // market_mutex_ is held through the step. The result lists positions in
            // market_.legs().
            auto result = market_.step(now, open);
            for (const auto& spec : universe_.specs()) {
                // A closed index sends no spot and stores no tick.
                if (!open[static_cast<std::size_t>(spec.index)]) continue;
                const auto& s = market_.spot(spec.index);
                batch->push_back(
                    std::make_shared<const std::string>(events::spot_update(spec, s.price)));
                batch->push_back(
                    std::make_shared<const std::string>(events::spot_touchline(spec, s, now)));
                ticks.push_back(StoredTick{
                    spec.spot_id, TickRow{now, s.price, s.last_qty, s.volume, round2(s.vwap())}});
            }
            auto& legs = market_.legs();
            // Deltas begin after the spot messages, so publish_tick frames just the deltas.
            delta_begin = batch->size();
            for (auto k : result.repriced) {
                const auto& leg = legs[k];
                batch->push_back(std::make_shared<const std::string>(
                    events::option_delta(universe_.spec(leg.contract.index), leg)));
            }
            delta_end = batch->size();
            for (auto k : result.traded) {
                auto& leg = legs[k];
                batch->push_back(
                    std::make_shared<const std::string>(events::option_touchline(leg, now)));
                // A row is stored at most once per tick_store_interval_ms for each leg. When a row
                // is queued, unstored_qty is zeroed and last_stored_ms moved to now.
                if (now - leg.last_stored_ms >= settings_.tick_store_interval_ms) {
                    ticks.push_back(StoredTick{
                        leg.contract.id,
                        TickRow{now, leg.price, leg.unstored_qty, leg.volume, round2(leg.vwap())}});
                    leg.unstored_qty = 0;
                    leg.last_stored_ms = now;
                }
            }
            // Changed OI goes out only when the subscription asked for it.
            if (subscribe_oi_) {
                for (auto k : result.oi_changed) {
                    const auto& leg = legs[k];
                    batch->push_back(std::make_shared<const std::string>(
                        events::oi_update(universe_.spec(leg.contract.index), leg)));
                }
            }
            // The sample takes every leg's OI, changed or not.
            if (sample_oi) {
                for (const auto& leg : legs)
                    oi_points.push_back(OiPoint{leg.contract.id, now, leg.oi});
            }
        }
        // Outside the session the chain stands still: only a roll or a new subscription
        // sends it again.
        if (full_update_requested_.exchange(false) ||
            (any_open && clock::now() - last_full >=
                             std::chrono::milliseconds(settings_.full_update_interval_ms))) {
            // A requested update resets the periodic timer too.
            last_full = clock::now();
            // Both calls take market_mutex_ on their own, after the step's lock has been released.
            if (streamed_legs() > 0) {
                batch->push_back(std::make_shared<const std::string>(
                    events::wrap("option_chain_update", full_chain())));
            }
        }
        // Pings continue while sessions are closed.
        if (clock::now() - last_ping >= std::chrono::milliseconds(settings_.ping_interval_ms)) {
            last_ping = clock::now();
            batch->push_back(std::make_shared<const std::string>(events::ping()));
        }
        sent += batch->size();
        publish_tick(std::move(batch), delta_begin, delta_end);
        {
            std::lock_guard lock(pending_mutex_);
            // The writer drains these about once a second.
            pending_ticks_.insert(pending_ticks_.end(), ticks.begin(), ticks.end());
            pending_oi_.insert(pending_oi_.end(), oi_points.begin(), oi_points.end());
        }

        // Deadlines step from the previous deadline, so with a 100 ms interval a 30 ms step waits
        // 70 ms. After a stall of over a second the loop restarts from now.
        next += interval;
        auto now_steady = clock::now();
        // After a stall (a suspended laptop), carry on from now instead of catching up.
        if (now_steady - next > std::chrono::seconds(1)) next = now_steady;
        std::unique_lock lock(wake_mutex_);
        // stop ends the wait at once through the predicate.
        wake_.wait_until(lock, next, [this] { return !running_.load(); });
    }
    spdlog::info("tick loop stopped after {} steps, {} events", market_.steps(), sent);
}

// Writes queued ticks and OI. flush swaps the pending vectors out under pending_mutex_ and writes
// after releasing it, so the tick loop never waits on the store. The loop wakes at least once a
// second and packs earlier ticks after a day roll. The last flush writes what was queued before
// stop.
void MarketDataService::run_writer() {
    auto flush = [this] {
        std::vector<StoredTick> ticks;
        std::vector<OiPoint> oi;
        {
            std::lock_guard lock(pending_mutex_);
            ticks.swap(pending_ticks_);
            oi.swap(pending_oi_);
        }
        try {
            store_.append_ticks(ticks);
            if (!oi.empty()) {
                store_.append_oi(oi);
                spdlog::info("[STORAGE] Saved {} OI records in batch", oi.size());
            }
        } catch (const std::exception& e) {
            // Rows from a failed write are not queued again.
            spdlog::error("[STORAGE] write failed: {}", e.what());
        }
    };
    while (running_) {
        {
            std::unique_lock lock(wake_mutex_);
            wake_.wait_for(lock, std::chrono::seconds(1), [this] { return !running_.load(); });
        }
        flush();
        // The exchange clears the request as it reads it, so each roll packs once.
        if (pack_due_.exchange(false)) pack_earlier_ticks();
    }
    flush();
}

// ---------------------------------------------------------------------------------------------
// Chains

std::size_t MarketDataService::streamed_legs() {
    // Locked because the legs are replaced under market_mutex_.
    std::lock_guard lock(market_mutex_);
    return market_.legs().size();
}

json MarketDataService::full_chain() {
    // full_chain_locked needs market_mutex_ held by its caller.
    std::lock_guard lock(market_mutex_);
    return full_chain_locked(clock_());
}

// Builds the chain under the caller's market_mutex_. Legs are grouped by index, ISO expiry text
// and strike into rows of CE and PE pointers. The maps order expiries by their YYYY-MM-DD text,
// which is date order, and strikes ascending. The pointers point into market_.legs() and must not
// outlive the lock.
json MarketDataService::full_chain_locked(std::int64_t now) {
    struct Row {
        const LegState* ce = nullptr;
        const LegState* pe = nullptr;
    };
    // index -> expiry -> strike -> row
    std::array<std::map<std::string, std::map<double, Row>>, 2> chains;
    for (const auto& leg : market_.legs()) {
        auto& row = chains[static_cast<std::size_t>(leg.contract.index)]
                          [to_iso(leg.contract.expiry)][leg.contract.strike];
        (leg.contract.type == OptionType::CE ? row.ce : row.pe) = &leg;
    }
    json out = {{"nifty_spot", round2(market_.spot(Index::Nifty).price)},
                {"sensex_spot", round2(market_.spot(Index::Sensex).price)}};
    for (std::size_t i = 0; i < 2; ++i) {
        json by_expiry = json::object();
        for (const auto& [expiry, rows] : chains[i]) {
            json list = json::array();
            for (const auto& [strike, row] : rows) {
                json r = {{"strike", strike}};
                double straddle = 0;
                for (auto [leg, prefix] : {std::pair{row.ce, "ce"}, std::pair{row.pe, "pe"}}) {
                    const std::string p = prefix;
                    // A missing side gets a null id, zeros and no greeks key.
                    if (!leg) {
                        r[p + "_id"] = nullptr;
                        r[p + "_price"] = 0;
                        r[p + "_oi"] = 0;
                        r[p + "_oi_change"] = 0;
                        continue;
                    }
                    r[p + "_id"] = leg->contract.id;
                    r[p + "_price"] = round2(leg->price);
                    r[p + "_oi"] = leg->oi;
                    // Negative when OI has fallen below the baseline.
                    r[p + "_oi_change"] = leg->oi - leg->oi_baseline;
                    r[p + "_greeks"] = events::greeks_json(leg->greeks);
                    straddle += leg->price;
                }
                // Rounded once after summing: 101.23 and 98.12 give 199.35. One side alone gives
                // its own price.
                r["straddle"] = round2(straddle);
                list.push_back(std::move(r));
            }
            by_expiry[expiry] = std::move(list);
        }
        out[i == 0 ? "nifty_option_chains" : "sensex_option_chains"] = std::move(by_expiry);
    }
    // HH:MM:SS text of now, not milliseconds.
    out["timestamp"] = india_clock_text(now);
    // This chain always reports Connected.
    out["marketdata_status"] = "Connected";
    return out;
}

// ---------------------------------------------------------------------------------------------
// Handlers

void MarketDataService::add_routes(net::Router& router) {
    // Wraps a member handler in a lambda that holds this, so the service must outlive the router.
    auto bind = [this](Response (MarketDataService::*fn)(const Request&)) {
        return [this, fn](const Request& r) { return (this->*fn)(r); };
    };
    router.get("/status", bind(&MarketDataService::handle_status));
    router.post("/generate_master", bind(&MarketDataService::handle_generate_master));
    router.get("/master/underlyings", bind(&MarketDataService::handle_underlyings));
    router.get("/master/expiries", bind(&MarketDataService::handle_expiries));
    router.get("/master/strikes", bind(&MarketDataService::handle_strikes));
    router.get("/master/saved_subscription", bind(&MarketDataService::handle_saved_subscription));
    router.post("/subscribe_instruments", bind(&MarketDataService::handle_subscribe));
    router.get("/data", bind(&MarketDataService::handle_data));
    router.get("/get_ohlc/{id}", bind(&MarketDataService::handle_ohlc));
    router.get("/get_chart_ticks/{id}", bind(&MarketDataService::handle_chart_ticks));
    router.get("/cpr/{index}", bind(&MarketDataService::handle_cpr));
    router.get("/oi_snapshot/{index}", bind(&MarketDataService::handle_oi_snapshot));
    router.get("/oi_history/{index}", bind(&MarketDataService::handle_oi_history));
    router.get("/oi_baseline/{index}", bind(&MarketDataService::handle_oi_baseline));
}

// ready needs both a stored master and at least one streamed leg. market_open is true when either
// index's session is open.
Response MarketDataService::handle_status(const Request&) {
    const auto master = store_.master_count();
    const auto legs = streamed_legs();
    return Response::json({{"success", true},
                           {"ready", master > 0 && legs > 0},
                           {"market_status", "Connected"},
                           {"connected", true},
                           {"backend", "paper"},
                           {"session", std::string(to_string(session_.mode()))},
                           {"market_open", session_.is_open(Index::Nifty, clock_()) ||
                                               session_.is_open(Index::Sensex, clock_())},
                           {"trading_date", to_iso(trading_date())},
                           {"master_instruments", master},
                           {"subscribed_instruments", legs}});
}

// Builds the master around the current spots, read under market_mutex_, and saves it under the
// trading date.
Response MarketDataService::handle_generate_master(const Request&) {
    std::array<double, 2> ref{};
    {
        std::lock_guard lock(market_mutex_);
        ref = {market_.spot(Index::Nifty).price, market_.spot(Index::Sensex).price};
    }
    auto contracts = master_contracts(ref[0], ref[1]);
    store_.save_master(contracts, trading_date());
    spdlog::info("instrument master generated: {} instruments", contracts.size());
    return Response::json({{"success", true},
                           {"count", contracts.size()},
                           {"message", fmt::format("Saved {} instruments", contracts.size())}});
}

Response MarketDataService::handle_underlyings(const Request&) {
    return Response::json({{"success", true}, {"underlyings", store_.master_underlyings()}});
}

Response MarketDataService::handle_expiries(const Request& r) {
    auto underlying = r.query_value("underlying");
    if (!underlying) return error(400, "Query parameter 'underlying' is required");
    const auto* spec = universe_.find(*underlying);
    if (!spec) return error(400, "Unknown underlying");
    json list = json::array();
    for (Date d : store_.master_expiries(spec->name)) list.push_back(to_colon_dmy(d));
    return Response::json({{"success", true}, {"expiries", list}});
}

// Both values are required. The reply carries the stored master's bounds for the expiry and the
// index's strike step.
Response MarketDataService::handle_strikes(const Request& r) {
    auto underlying = r.query_value("underlying");
    auto expiry_text = r.query_value("expiry");
    if (!underlying || !expiry_text) {
        return error(400, "Query parameters 'underlying' and 'expiry' are required");
    }
    const auto* spec = universe_.find(*underlying);
    if (!spec) return error(400, "Unknown underlying");
    auto expiry = parse_expiry(*expiry_text);
    if (!expiry) return error(400, "Expiry must be DD:MM:YYYY or YYYY-MM-DD");
    auto range = store_.master_strike_range(spec->name, *expiry);
    if (!range) return error(404, "No instruments for that expiry");
    return Response::json({{"success", true},
                           {"min", range->first},
                           {"max", range->second},
                           {"step", spec->strike_step}});
}

// Returns saved false when no record is stored.
Response MarketDataService::handle_saved_subscription(const Request&) {
    auto saved = store_.load_subscription();
    if (!saved) return Response::json({{"success", true}, {"saved", false}});
    json out = {{"success", true},
                {"saved", true},
                {"subscriptions", (*saved)["subscriptions"]},
                {"subscribe_oi", saved->value("subscribe_oi", false)}};
    const auto& list = (*saved)["subscriptions"];
    // With a single entry, its fields are also copied to the top level of the reply.
    if (list.size() == 1) {
        for (const char* key : {"underlying", "expiry", "strike_min", "strike_max"}) {
            out[key] = list[0][key];
        }
    }
    return Response::json(out);
}

// Parses without exceptions, needs a stored master, and holds subscribe_mutex_ so it cannot run
// alongside another subscribe or prune_saved_subscription. Only the four known fields of each
// entry are saved, and only after the contracts have been applied.
Response MarketDataService::handle_subscribe(const Request& r) {
    auto body = json::parse(r.body, nullptr, false);
    if (body.is_discarded()) return error(400, "Body is not valid JSON");
    if (store_.master_count() == 0) return error(409, "Generate the instrument master first");
    std::lock_guard subscribing(subscribe_mutex_);
    auto resolved = resolve_subscription(body);
    if (!resolved.error.empty()) return error(400, resolved.error);
    if (resolved.contracts.empty()) return error(400, "No instruments in the given strike ranges");
    const bool subscribe_oi = body.value("subscribe_oi", false);
    // Keep only the fields we understand, so the stored record stays small and well-formed.
    json saved = {{"subscriptions", json::array()}, {"subscribe_oi", subscribe_oi}};
    // resolve_subscription has already checked every entry's four fields.
    for (const auto& s : body["subscriptions"]) {
        saved["subscriptions"].push_back({{"underlying", s["underlying"]},
                                          {"expiry", s["expiry"]},
                                          {"strike_min", s["strike_min"]},
                                          {"strike_max", s["strike_max"]}});
    }
    apply_contracts(resolved.contracts, subscribe_oi);
    store_.save_subscription(saved);
    spdlog::info("subscribed {} instruments (OI {})", resolved.contracts.size(),
                 subscribe_oi ? "on" : "off");
    return Response::json(
        {{"success", true},
         {"count", resolved.contracts.size()},
         {"message", fmt::format("Subscribed {} instruments", resolved.contracts.size())}});
}

Response MarketDataService::handle_data(const Request&) {
    auto chain = full_chain();
    chain["success"] = true;
    return Response::json(chain);
}

// Returns candles for an id between two dates. The input is checked first (digits, ISO dates in
// order, at most 31 days apart, interval 1 to 375), then the id. Days run from the later of start
// and 45 days before today to the earlier of end and today. Today comes from its ticks, earlier
// trading days from session_candles, and the whole list is merged to the interval.
Response MarketDataService::handle_ohlc(const Request& r) {
    auto id = parse_id(r.param("id").value_or(""));
    if (!id) return error(400, "Instrument id must be digits");
    auto start = parse_iso(r.query_value("start_date").value_or(""));
    auto end = parse_iso(r.query_value("end_date").value_or(""));
    if (!start || !end) return error(400, "start_date and end_date must be YYYY-MM-DD");
    if (*start > *end) return error(400, "start_date is after end_date");
    if ((std::chrono::sys_days(*end) - std::chrono::sys_days(*start)).count() > kMaxOhlcDays) {
        return error(400, "At most 31 days per request");
    }
    int interval = 1;
    if (auto iv = r.query_value("interval")) {
        auto parsed = parse_id(*iv);
        // parse_id also rejects a sign, so "-5" fails the range check as not parsed.
        if (!parsed || *parsed < 1 || *parsed > 375)
            return error(400, "interval must be 1 to 375 minutes");
        interval = static_cast<int>(*parsed);
    }
    if (!is_known_instrument(*id)) return error(404, "Unknown instrument");

    std::vector<Candle> candles;
    const Date today = trading_date();
    // Parts of a range older than this give no candles and no error.
    const Date oldest = add_days(today, -45);
    for (Date d = std::max(*start, oldest); d <= std::min(*end, today); d = add_days(d, 1)) {
        const auto day_start = india_ms(d, std::chrono::minutes(0));
        if (d == today) {
            // Today is always built from its ticks, up to 2,000,000, never from stored or
            // generated candles.
            auto ticks = store_.ticks(*id, day_start, day_start + kDayMs, 2'000'000);
            auto today_candles = aggregate_ticks(ticks, 1);
            candles.insert(candles.end(), today_candles.begin(), today_candles.end());
            continue;
        }
        // Days that are not trading days for the instrument's index give no candles.
        if (!is_trading_day_of(*id, d)) continue;
        auto day_candles = session_candles(*id, d);
        candles.insert(candles.end(), day_candles.begin(), day_candles.end());
    }
    // Merges the one-minute candles into interval-minute candles.
    candles = merge_candles(candles, interval);
    json data = json::array();
    for (const auto& c : candles) data.push_back(candle_json(c));
    return Response::json({{"success", true}, {"instrument_id", *id}, {"data", std::move(data)}});
}

// Returns one day's stored ticks for an id, capped at kMaxTicksPerResponse rows. The day is the
// trading date unless date is given. A day with no ticks gives an empty list.
Response MarketDataService::handle_chart_ticks(const Request& r) {
    auto id = parse_id(r.param("id").value_or(""));
    if (!id) return error(400, "Instrument id must be digits");
    Date day = trading_date();
    if (auto text = r.query_value("date")) {
        auto d = parse_iso(*text);
        if (!d) return error(400, "date must be YYYY-MM-DD");
        day = *d;
    }
    if (!is_known_instrument(*id)) return error(404, "Unknown instrument");
    const auto start = india_ms(day, std::chrono::minutes(0));
    json data = json::array();
    for (const auto& t : store_.ticks(*id, start, start + kDayMs, kMaxTicksPerResponse)) {
        data.push_back({{"timestamp", t.timestamp},
                        {"price", round2(t.price)},
                        {"qty", t.qty},
                        {"total_traded_quantity", t.total_traded_quantity},
                        {"average_traded_price", round2(t.average_traded_price)}});
    }
    return Response::json({{"success", true}, {"instrument_id", *id}, {"data", std::move(data)}});
}

namespace {
// Lowercases the path value and accepts the spec only if its key equals that text, so a spec found
// by any other text is refused.
const market::IndexSpec* index_param(const market::Universe& u, const Request& r) {
    auto text = r.param("index").value_or("");
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto* spec = u.find(lower);
    return spec && spec->key == lower ? spec : nullptr;
}
}  // namespace

// Computes CPR levels from the high, low and close of the index's previous trading day. Returns
// 404 when there is no previous day, or when session_ohlc gives nothing for its candles.
Response MarketDataService::handle_cpr(const Request& r) {
    const auto* spec = index_param(universe_, r);
    if (!spec) return error(400, "Index must be nifty or sensex");
    // The previous session is the exchange's last trading day, not merely the last weekday.
    const auto before = universe_.previous_trading_days(spec->index, trading_date(), 1);
    if (before.empty()) return error(404, "No previous session");
    const Date prev = before.front();
    auto ohlc = session_ohlc(session_candles(spec->spot_id, prev));
    if (!ohlc) return error(404, "No previous session");
    auto c = compute_cpr(ohlc->high, ohlc->low, ohlc->close);
    return Response::json({{"success", true},
                           {"index", spec->key},
                           {"date", to_iso(prev)},
                           {"previous",
                            {{"high", round2(ohlc->high)},
                             {"low", round2(ohlc->low)},
                             {"close", round2(ohlc->close)}}},
                           {"cpr",
                            {{"pp", round2(c.pp)},
                             {"tc", round2(c.tc)},
                             {"bc", round2(c.bc)},
                             {"r1", round2(c.r1)},
                             {"r2", round2(c.r2)},
                             {"r3", round2(c.r3)},
                             {"s1", round2(c.s1)},
                             {"s2", round2(c.s2)},
                             {"s3", round2(c.s3)}}}});
}

// Reports each streamed leg of the index, keyed by its id as text, with OI, change since baseline
// and price. Every entry is stamped with the same now. market_mutex_ is held for the whole loop.
Response MarketDataService::handle_oi_snapshot(const Request& r) {
    const auto* spec = index_param(universe_, r);
    if (!spec) return error(400, "Index must be nifty or sensex");
    json data = json::object();
    const auto now = clock_();
    std::lock_guard lock(market_mutex_);
    for (const auto& leg : market_.legs()) {
        if (leg.contract.index != spec->index) continue;
        data[std::to_string(leg.contract.id)] = {
            {"oi", leg.oi},
            {"oi_change", leg.oi - leg.oi_baseline},
            {"ltp", round2(leg.price)},
            {"strike", leg.contract.strike},
            {"option_type", market::to_string(leg.contract.type)},
            {"expiry", to_iso(leg.contract.expiry)},
            {"timestamp", now}};
    }
    return Response::json({{"success", true}, {"data", std::move(data)}});
}

// Collects the index's streamed legs under market_mutex_, then reads their OI points since today's
// midnight from the store after releasing it. instruments describes each id even when no point was
// stored.
Response MarketDataService::handle_oi_history(const Request& r) {
    const auto* spec = index_param(universe_, r);
    if (!spec) return error(400, "Index must be nifty or sensex");
    std::vector<std::int64_t> ids;
    json instruments = json::object();
    {
        std::lock_guard lock(market_mutex_);
        for (const auto& leg : market_.legs()) {
            if (leg.contract.index != spec->index) continue;
            ids.push_back(leg.contract.id);
            instruments[std::to_string(leg.contract.id)] = {
                {"strike", leg.contract.strike},
                {"option_type", market::to_string(leg.contract.type)},
                {"expiry", to_iso(leg.contract.expiry)},
                {"trading_symbol", leg.contract.trading_symbol}};
        }
    }
    json data = json::object();
    const auto today_start = india_ms(trading_date(), std::chrono::minutes(0));
    for (const auto& [id, points] : store_.oi_history(ids, today_start)) {
        json list = json::array();
        for (const auto& p : points) list.push_back({{"time", p.time}, {"oi", p.oi}});
        data[std::to_string(id)] = std::move(list);
    }
    return Response::json(
        {{"success", true}, {"data", std::move(data)}, {"instruments", std::move(instruments)}});
}

// Lists today's stored baseline for the index, grouped by expiry and then by id. Ids the universe
// cannot look up are skipped.
Response MarketDataService::handle_oi_baseline(const Request& r) {
    const auto* spec = index_param(universe_, r);
    if (!spec) return error(400, "Index must be nifty or sensex");
    json baseline = json::object();
    const Date today = trading_date();
    for (const auto& e : store_.baseline(today)) {
        auto c = universe_.lookup(e.instrument_id);
        if (!c || c->index != spec->index) continue;
        baseline[e.expiry][std::to_string(e.instrument_id)] = {
            {"oi", e.oi}, {"ltp", round2(e.ltp)}, {"timestamp", e.timestamp}};
    }
    return Response::json({{"success", true}, {"date", to_iso(today)}, {"baseline", baseline}});
}

}  // namespace kz::md
