// History endpoints: candles, chart ticks and the CPR.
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

// Bad input is rejected with 400 before the instrument lookup, so an unknown id with bad dates
// gets 400, not 404.
Response MarketDataService::handle_ohlc(const Request& r) {
    auto id = parse_id(r.param("id").value_or(""));
    if (!id) return error(400, "Instrument id must be digits");
    auto start = parse_iso(r.query_value("start_date").value_or(""));
    auto end = parse_iso(r.query_value("end_date").value_or(""));
    if (!start || !end) return error(400, "start_date and end_date must be YYYY-MM-DD");
    if (*start > *end) return error(400, "start_date is after end_date");
    // The check is on end minus start in days, which may be at most kMaxOhlcDays.
    if ((std::chrono::sys_days(*end) - std::chrono::sys_days(*start)).count() > kMaxOhlcDays) {
        return error(400, "At most 31 days per request");
    }
    int interval = 1;
    if (auto iv = r.query_value("interval")) {
        // The interval uses the digits-only id parser, so "0", "-5" or "1.5" all fail here.
        auto parsed = parse_id(*iv);
        if (!parsed || *parsed < 1 || *parsed > 375)
            return error(400, "interval must be 1 to 375 minutes");
        interval = static_cast<int>(*parsed);
    }
    if (!is_known_instrument(*id)) return error(404, "Unknown instrument");

    std::vector<Candle> candles;
    const Date today = trading_date();
    // Days are clipped to the 45 days before today and to today. A range wholly outside gives
    // success with empty data.
    const Date oldest = add_days(today, -45);
    for (Date d = std::max(*start, oldest); d <= std::min(*end, today); d = add_days(d, 1)) {
        const auto day_start = india_ms(d, std::chrono::minutes(0));
        if (d == today) {
            // Today's candles come from the raw ticks between India midnight and the next
            // midnight, at most 2,000,000 of them, in 1-minute buckets.
            auto ticks = store_.ticks(*id, day_start, day_start + kDayMs, 2'000'000);
            auto today_candles = aggregate_ticks(ticks, 1);
            candles.insert(candles.end(), today_candles.begin(), today_candles.end());
            continue;
        }
        // Past days that are not trading days for this instrument are skipped.
        if (!is_trading_day_of(*id, d)) continue;
        auto day_candles = session_candles(*id, d);
        candles.insert(candles.end(), day_candles.begin(), day_candles.end());
    }
    // All days are gathered first and then merged to the requested interval; an interval of 1 is
    // also passed through.
    candles = merge_candles(candles, interval);
    json data = json::array();
    for (const auto& c : candles) data.push_back(candle_json(c));
    return Response::json({{"success", true}, {"instrument_id", *id}, {"data", std::move(data)}});
}

Response MarketDataService::handle_chart_ticks(const Request& r) {
    auto id = parse_id(r.param("id").value_or(""));
    if (!id) return error(400, "Instrument id must be digits");
    // Without a date, the current trading date is used. Any parseable date is accepted, since
    // there is no range limit here.
    Date day = trading_date();
    if (auto text = r.query_value("date")) {
        auto d = parse_iso(*text);
        if (!d) return error(400, "date must be YYYY-MM-DD");
        day = *d;
    }
    if (!is_known_instrument(*id)) return error(404, "Unknown instrument");
    const auto start = india_ms(day, std::chrono::minutes(0));
    json data = json::array();
    // At most kMaxTicksPerResponse ticks are returned. Prices are rounded to paise, and quantities
    // are sent as stored.
    for (const auto& t : store_.ticks(*id, start, start + kDayMs, kMaxTicksPerResponse)) {
        data.push_back({{"timestamp", t.timestamp},
                        {"price", round2(t.price)},
                        {"qty", t.qty},
                        {"total_traded_quantity", t.total_traded_quantity},
                        {"average_traded_price", round2(t.average_traded_price)}});
    }
    return Response::json({{"success", true}, {"instrument_id", *id}, {"data", std::move(data)}});
}

Response MarketDataService::handle_cpr(const Request& r) {
    // The index must lower-case to a spec's exact key; anything else is a 400.
    const auto* spec = index_param(universe_, r);
    if (!spec) return error(400, "Index must be nifty or sensex");
    // The previous session is the exchange's last trading day, not merely the last weekday.
    const auto before = universe_.previous_trading_days(spec->index, trading_date(), 1);
    if (before.empty()) return error(404, "No previous session");
    const Date prev = before.front();
    auto ohlc = session_ohlc(session_candles(spec->spot_id, prev));
    // A previous day with no candles answers 404 just as a missing day does.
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

}  // namespace kz::md
