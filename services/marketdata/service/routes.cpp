// The route table and the status endpoint.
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

// ---------------------------------------------------------------------------------------------
// Handlers

void MarketDataService::add_routes(net::Router& router) {
    // Wraps a member handler pointer in a callable that captures the raw this. The router's
    // handlers must therefore not run after this service is destroyed.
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

// True when either index is open at now.
bool MarketDataService::market_open(std::int64_t now) const {
    // "[paper] session = always" lets the paper market trade at any hour for practice; a
    // broker's market keeps the exchanges' hours whatever that setting says.
    const SessionClock exchange(SessionMode::Exchange, universe_);
    // A simulated feed follows the configured session mode. Any other feed uses an exchange-hours
    // clock built on each call, ignoring that setting.
    const auto& clock = feed_->simulated() ? session_ : exchange;
    // Either index is enough, so the market counts as open while only one exchange trades.
    return clock.is_open(Index::Nifty, now) || clock.is_open(Index::Sensex, now);
}

// ready needs at least one master instrument and at least one streamed leg. For example, a stored
// master with no subscription reports ready false. market_status is just the text form of
// connected, and market_open is judged at clock_(), so a fake clock drives it too.
Response MarketDataService::handle_status(const Request&) {
    const auto master = store_.master_count();
    const auto legs = streamed_legs();
    const bool connected = feed_->connected();
    return Response::json({{"success", true},
                           {"ready", master > 0 && legs > 0},
                           {"market_status", connected ? "Connected" : "Disconnected"},
                           {"connected", connected},
                           {"backend", std::string(feed_->backend())},
                           {"session", std::string(to_string(session_.mode()))},
                           {"market_open", market_open(clock_())},
                           {"trading_date", to_iso(trading_date())},
                           {"master_instruments", master},
                           {"subscribed_instruments", legs}});
}

}  // namespace kz::md
