// The master and subscription endpoints, and how a subscription request becomes the streamed legs.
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

// Turns a request body into the contracts to stream. Each entry names an underlying, an expiry and
// a strike range, and every listed strike in that range adds a CE and a PE contract. The first
// invalid entry ends the call with an error. Contracts are deduplicated by id across entries, and
// a total above kMaxStreamedLegs clears them and reports an error.
MarketDataService::SubscriptionResult MarketDataService::resolve_subscription(const json& body) {
    SubscriptionResult out;
    if (!body.is_object() || !body.contains("subscriptions") || !body["subscriptions"].is_array()) {
        out.error = "Body must be an object with a 'subscriptions' list";
        return out;
    }
    // subscribe_oi may be absent, but a present value must be a JSON boolean; 1 or "true" are
    // refused.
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
        // isfinite rejects NaN and infinities. lo equal to hi is allowed and selects at most one
        // strike.
        if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) {
            out.error = "strike_min must not exceed strike_max";
            return out;
        }
        // The expiry must be listed in the master for that underlying. A listed expiry with no
        // strike in the range yields no contracts here, and handle_subscribe reports that case.
        if (!store_.master_strike_range(spec->name, *expiry)) {
            out.error =
                "Expiry " + s["expiry"].get<std::string>() + " is not in the instrument master";
            return out;
        }
        for (double strike : store_.master_strikes(spec->name, *expiry, lo, hi)) {
            for (auto t : {OptionType::CE, OptionType::PE}) {
                // A broker's ids come from its master; paper ids spell out their contract.
                auto c = feed_->simulated()
                             ? std::optional(universe_.contract(spec->index, *expiry, strike, t))
                             : store_.master_contract(spec->name, *expiry, strike, t);
                // Id 0 is skipped, and seen keeps overlapping ranges from adding a leg twice.
                // Entries [100, 200] and [150, 250] add the strikes from 150 to 200 once.
                if (c && c->id != 0 && seen.insert(c->id).second)
                    out.contracts.push_back(std::move(*c));
            }
        }
    }
    if (out.contracts.size() > kMaxStreamedLegs) {
        out.error = "Subscription too large";
        out.contracts.clear();
    }
    return out;
}

// Makes the given contracts the streamed legs. Returns the feed's refusal text, or an empty string
// on success. With AskFeed::Now the feed is asked first, and a refusal returns before the market
// is touched. Only newly added legs are initialised. Afterwards the baseline and any generated OI
// are stored and a full chain update is requested.
std::string MarketDataService::apply_contracts(const std::vector<market::OptionContract>& contracts,
                                               bool subscribe_oi, AskFeed ask) {
    // The source is asked first: legs it refused never reach the chain.
    if (ask == AskFeed::Now) {
        if (auto refused = feed_->subscribe(contracts); !refused.empty()) return refused;
    }
    const bool simulated = feed_->simulated();
    const auto now = clock_();
    const Date today = trading_date();
    const auto today_start = india_ms(today, std::chrono::minutes(0));
    const auto open_ms = india_ms(today, kSessionOpen);
    // The store is read before market_mutex_ is taken, so the tick loop does not wait on these
    // reads.
    auto last_oi = store_.last_oi_since(today_start);
    auto last_ticks = store_.last_ticks_since(today_start);
    // A broker's baseline is the day's first open interest seen, kept in the store as it came.
    std::map<std::int64_t, std::int64_t> stored_baseline;
    // A broker leg's baseline comes only from what the store kept for today.
    if (!simulated)
        for (const auto& e : store_.baseline(today)) stored_baseline[e.instrument_id] = e.oi;
    std::vector<BaselineEntry> baseline;
    std::vector<OiPoint> generated_oi;
    {
        std::lock_guard lock(market_mutex_);
        // Start-of-day open interest is fixed by the session's opening spot, not by when the
        // subscription happened.
        std::array<double, 2> current{market_.spot(Index::Nifty).price,
                                      market_.spot(Index::Sensex).price};
        // The spot is switched to the day's open before set_legs and restored below. market_mutex_
        // is held throughout, so the tick loop never sees the temporary spot.
        market_.set_spot(Index::Nifty, day_open_[0]);
        market_.set_spot(Index::Sensex, day_open_[1]);
        // Ids streamed before this call; those legs skip all the initialisation below.
        std::set<std::int64_t> existing;
        for (const auto& leg : market_.legs()) existing.insert(leg.contract.id);
        market_.set_legs(contracts, open_ms);
        for (auto& leg : market_.legs()) {
            // Only simulated legs produce baseline rows here.
            if (existing.count(leg.contract.id) || !simulated) continue;
            baseline.push_back(BaselineEntry{leg.contract.id, to_iso(leg.contract.expiry),
                                             leg.oi_baseline, leg.price, open_ms});
        }
        market_.set_spot(Index::Nifty, current[0]);
        market_.set_spot(Index::Sensex, current[1]);
        for (auto& leg : market_.legs()) {
            if (existing.count(leg.contract.id)) continue;
            // A broker leg starts from zero until its feed reports. Its baseline comes from the
            // store when today's was kept.
            if (!simulated) {
                // Nothing is known of a broker's leg until its feed says: no model price,
                // no made-up open interest (today's stored OI survives a restart).
                leg.price = 0;
                leg.greeks = {};
                leg.oi = 0;
                const auto kept = stored_baseline.find(leg.contract.id);
                leg.oi_baseline = kept == stored_baseline.end() ? 0 : kept->second;
            }
            // Today's stored OI wins. Without it, a simulated leg gets a generated path and a
            // broker's leg stays at zero.
            if (auto it = last_oi.find(leg.contract.id); it != last_oi.end()) {
                leg.oi = it->second;
            } else if (simulated) {
                // The path runs from the leg's baseline up to now in steps of
                // oi_history_step_minutes. Its last point becomes the current OI, and every point
                // is stored below.
                auto path = generate_oi_path(settings_.seed, leg.contract, leg.oi_baseline, today,
                                             now, settings_.oi_history_step_minutes);
                if (!path.empty()) leg.oi = path.back().oi;
                generated_oi.insert(generated_oi.end(), path.begin(), path.end());
            }
            // Volume and turnover resume from today's last stored tick: 1,500 traded at an average
            // of 12.40 gives a turnover of 18,600.
            if (auto it = last_ticks.find(leg.contract.id); it != last_ticks.end()) {
                leg.volume = it->second.total_traded_quantity;
                leg.turnover = it->second.average_traded_price * static_cast<double>(leg.volume);
            }
            // Broker legs keep the zero price set above until the feed sends one.
            if (!simulated) continue;
            // Priced at the current spot, restored above, not at the day's open.
            auto q = market_.quote(leg.contract, market_.spot(leg.contract.index).price, now);
            leg.price = q.price;
            leg.greeks = q.greeks;
        }
        // Set under market_mutex_, which the tick loop holds when it reads subscribe_oi_.
        subscribe_oi_ = subscribe_oi;
    }
    // A zero deadline makes the next roll_day run in full and recompute the deadline from the new
    // legs.
    next_roll_ms_ = 0;  // the new legs may expire sooner
    // If today's baseline is already stored it is kept, so a resubscription does not move it.
    store_.save_baseline_if_absent(today, baseline);
    if (!generated_oi.empty()) {
        store_.append_oi(generated_oi);
        spdlog::info("[STORAGE] Saved {} OI records in batch", generated_oi.size());
    }
    full_update_requested_ = true;
    return {};
}

// A failure reason from save_listed_master gives a 502. On success the reply reports the count of
// the stored master.
Response MarketDataService::handle_generate_master(const Request&) {
    if (auto failed = save_listed_master(clock_(), "generated"); !failed.empty())
        return error(502, "Instrument master not loaded: " + failed);
    const auto count = store_.master_count();
    return Response::json({{"success", true},
                           {"count", count},
                           {"message", fmt::format("Saved {} instruments", count)}});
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

// Both query values are required. The reply gives the stored master's strike bounds for that
// expiry and the index's strike step, or 404 when nothing is listed.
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

Response MarketDataService::handle_saved_subscription(const Request&) {
    auto saved = store_.load_subscription();
    if (!saved) return Response::json({{"success", true}, {"saved", false}});
    json out = {{"success", true},
                {"saved", true},
                {"subscriptions", (*saved)["subscriptions"]},
                {"subscribe_oi", saved->value("subscribe_oi", false)}};
    const auto& list = (*saved)["subscriptions"];
    // With a single entry, its four fields are also copied to the top level of the reply.
    if (list.size() == 1) {
        for (const char* key : {"underlying", "expiry", "strike_min", "strike_max"}) {
            out[key] = list[0][key];
        }
    }
    return Response::json(out);
}

// Parses the body without exceptions and needs a master. subscribe_mutex_ keeps this from running
// alongside another subscribe or prune_saved_subscription. The record is saved only after the
// contracts are applied, so a refused subscription leaves the previous saved record in place.
Response MarketDataService::handle_subscribe(const Request& r) {
    auto body = json::parse(r.body, nullptr, false);
    if (body.is_discarded()) return error(400, "Body is not valid JSON");
    // Checked before taking the lock, so an empty master returns 409 without waiting on another
    // subscription.
    if (store_.master_count() == 0) return error(409, "Generate the instrument master first");
    std::lock_guard subscribing(subscribe_mutex_);
    auto resolved = resolve_subscription(body);
    if (!resolved.error.empty()) return error(400, resolved.error);
    if (resolved.contracts.empty()) return error(400, "No instruments in the given strike ranges");
    const bool subscribe_oi = body.value("subscribe_oi", false);
    // Keep only the fields we understand, so the stored record stays small and well-formed.
    json saved = {{"subscriptions", json::array()}, {"subscribe_oi", subscribe_oi}};
    for (const auto& s : body["subscriptions"]) {
        saved["subscriptions"].push_back({{"underlying", s["underlying"]},
                                          {"expiry", s["expiry"]},
                                          {"strike_min", s["strike_min"]},
                                          {"strike_max", s["strike_max"]}});
    }
    // A non-empty refusal can only come from the feed being asked, which returns before the market
    // is touched, so the 502 leaves the legs as they were.
    if (auto refused = apply_contracts(resolved.contracts, subscribe_oi); !refused.empty())
        return error(502, "Subscription refused: " + refused);
    store_.save_subscription(saved);
    spdlog::info("subscribed {} instruments (OI {})", resolved.contracts.size(),
                 subscribe_oi ? "on" : "off");
    return Response::json(
        {{"success", true},
         {"count", resolved.contracts.size()},
         {"message", fmt::format("Subscribed {} instruments", resolved.contracts.size())}});
}

}  // namespace kz::md
