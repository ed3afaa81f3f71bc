// Open-interest endpoints: snapshot, history and baseline.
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

// Returns the current open interest of each streamed leg of the requested index, keyed by
// instrument id as a string. oi_change is the leg's oi minus its oi_baseline, and every entry
// shares one timestamp taken from clock_() before the lock.
Response MarketDataService::handle_oi_snapshot(const Request& r) {
    const auto* spec = index_param(universe_, r);
    if (!spec) return error(400, "Index must be nifty or sensex");
    json data = json::object();
    const auto now = clock_();
    // Held for the whole loop so the legs are read as one consistent set.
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

// Returns today's OI points for every streamed leg of the index, keyed by id, plus an instruments
// map giving each leg's strike, type, expiry and trading symbol.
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
    // Minute 0 of the trading date in India time, so only points from today onward are returned.
    const auto today_start = india_ms(trading_date(), std::chrono::minutes(0));
    for (const auto& [id, points] : store_.oi_history(ids, today_start)) {
        json list = json::array();
        for (const auto& p : points) list.push_back({{"time", p.time}, {"oi", p.oi}});
        data[std::to_string(id)] = std::move(list);
    }
    return Response::json(
        {{"success", true}, {"data", std::move(data)}, {"instruments", std::move(instruments)}});
}

// Returns today's stored baseline entries, grouped first by expiry and then by instrument id. An
// entry is skipped when no contract resolves for its id or when its contract belongs to another
// index.
Response MarketDataService::handle_oi_baseline(const Request& r) {
    const auto* spec = index_param(universe_, r);
    if (!spec) return error(400, "Index must be nifty or sensex");
    json baseline = json::object();
    const Date today = trading_date();
    for (const auto& e : store_.baseline(today)) {
        // No lock is held here, and that matters because lookup_contract takes market_mutex_
        // itself.
        auto c = lookup_contract(e.instrument_id);
        if (!c || c->index != spec->index) continue;
        baseline[e.expiry][std::to_string(e.instrument_id)] = {
            {"oi", e.oi}, {"ltp", round2(e.ltp)}, {"timestamp", e.timestamp}};
    }
    return Response::json({{"success", true}, {"date", to_iso(today)}, {"baseline", baseline}});
}

}  // namespace kz::md
