// The day roll: expired contracts settled and dropped, the master and the saved subscription
// pruned, the trading date moved at India midnight.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "events.hpp"
#include "handler_support.hpp"
#include "history_gen.hpp"
#include "service.hpp"

namespace kz::md {

using json = nlohmann::json;
using net::Request;
using net::Response;
using namespace support;

// Returns an empty string on success or the feed's error text. The text in why appears only in the
// log lines.
std::string MarketDataService::save_listed_master(std::int64_t now, const char* why) {
    std::array<double, 2> ref{};
    {
        // Only the two spot prices are read under the market lock; the possibly slow listing call
        // runs after it is released.
        std::lock_guard lock(market_mutex_);
        ref = {market_.spot(Index::Nifty).price, market_.spot(Index::Sensex).price};
    }
    // After the close of an expiry day that day's contracts are settled and no longer listed.
    const Date listing_day = SessionClock::listing_day(now);
    auto listed = feed_->list_master(ref, listing_day);
    if (!listed.error.empty()) {
        spdlog::error("instrument master not {}: {}", why, listed.error);
        return listed.error;
    }
    // The master is stored under now's India date even when listing_day is already the next day.
    store_.save_master(listed.contracts, india_date_of_ms(now));
    spdlog::info("instrument master {} for {}: {} instruments", why, to_iso(listing_day),
                 listed.contracts.size());
    return {};
}

void MarketDataService::prune_saved_subscription(std::int64_t now) {
    // A saved subscription outlives its expiries; the entries still listed are restored.
    std::lock_guard subscribing(subscribe_mutex_);
    auto saved = store_.load_subscription();
    // A missing or malformed saved subscription is left untouched.
    if (!saved || !saved->is_object() || !saved->contains("subscriptions") ||
        !(*saved)["subscriptions"].is_array())
        return;
    const Date listing_day = SessionClock::listing_day(now);
    json kept = json::array();
    std::size_t dropped = 0;
    for (const auto& entry : (*saved)["subscriptions"]) {
        std::optional<Date> expiry;
        if (entry.is_object() && entry.contains("expiry") && entry["expiry"].is_string())
            expiry = parse_expiry(entry["expiry"].get<std::string>());
        // After an expiry day's close, listing_day is the next date, so that day's entries are
        // dropped.
        if (expiry && *expiry < listing_day) {
            ++dropped;
            continue;
        }
        kept.push_back(entry);
    }
    // Nothing is written when no entry expired.
    if (dropped == 0) return;
    (*saved)["subscriptions"] = std::move(kept);
    store_.save_subscription(*saved);
    spdlog::info("saved subscription: {} expired entries removed", dropped);
}

std::vector<MarketDataService::Settlement> MarketDataService::roll_day(std::int64_t now) {
    std::vector<Settlement> settled;
    // Called on every tick: most calls end here without a lock.
    if (now < next_roll_ms_.load()) return settled;
    // Lock order here is roll, then market, then day. Other paths that take more than one of these
    // should keep the same order.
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
            const double intrinsic = leg.contract.type == OptionType::CE
                                         ? std::max(0.0, spot - leg.contract.strike)
                                         : std::max(0.0, leg.contract.strike - spot);
            leg.price = round2(intrinsic);
            leg.greeks = Greeks{};
            settled.push_back(Settlement{leg.contract.id, leg.price});
            settlements.push_back(events::option_delta(universe_.spec(leg.contract.index), leg));
            settled_expiries.insert(to_iso(leg.contract.expiry));
        }
        // The legs are replaced only when something expired, so a roll for the date alone keeps
        // the chain as it is.
        if (!settlements.empty()) market_.set_legs(live, now);
        {
            std::lock_guard day(day_mutex_);
            // The date only moves forward. A call with an earlier or equal date leaves today_ and
            // the day state alone.
            if (date > today_) {
                new_date = true;
                today_ = date;
                today_start_ms_ = india_ms(date, std::chrono::minutes(0));
                market_.roll_day(date);
                day_open_ = {market_.spot(Index::Nifty).price, market_.spot(Index::Sensex).price};
                // Packed by the writer thread, off the tick loop.
                pack_due_ = true;
            }
        }
        // The next roll is the earliest of the next India midnight and any live expiry's close.
        // For example, with legs expiring today and now before the close, it is today's close.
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
    // A call that neither settled nor changed the date stops here, so the master and subscription
    // are not touched.
    if (settlements.empty() && !new_date) return settled;

    // A new date always relists, and so does any stored master expiry that falls before the
    // listing day. Relisting happens only when a master was saved before.
    bool listed_expired = new_date;
    const Date listing_day = SessionClock::listing_day(now);
    for (const auto& spec : universe_.specs()) {
        for (Date d : store_.master_expiries(spec.name))
            listed_expired = listed_expired || d < listing_day;
    }
    if (store_.master_count() > 0 && listed_expired) save_listed_master(now, "rolled");
    prune_saved_subscription(now);
    // The settlement deltas go out after all locks are released, in one batch.
    if (channel_ && !settlements.empty()) {
        auto batch = std::make_shared<std::vector<net::SharedText>>();
        for (auto& text : settlements)
            batch->push_back(std::make_shared<const std::string>(std::move(text)));
        channel_->broadcast_batch(std::move(batch));
    }
    // This is set whenever contracts settled or the date moved.
    full_update_requested_ = true;
    return settled;
}

}  // namespace kz::md
