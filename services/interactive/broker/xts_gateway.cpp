/*
 * Connects the OrderGateway interface to a remote broker's REST and socket interface. It parses
 * the broker's JSON records into the local Order, Trade, Position and Balance types, sends place,
 * modify and cancel requests through an xts::Session, and keeps a mutex-guarded local copy of
 * orders and positions. The constructor loads that copy with refresh. remember updates it after
 * each placement, and on_socket_event updates it as the socket reports order, trade and position
 * changes. place_all first sizes exit orders against the copy, then sends the batch from several
 * worker threads, each send throttled by pace.
 */
#include "broker/xts_gateway.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <tuple>

#include "broker/xts_records.hpp"
#include "kz/whole_number.hpp"

namespace kz::broker {

using nlohmann::json;
using xts::Idempotent;
using xts::Outcome;
using xts::Verb;

namespace {

// A string is returned as is and an integer as its decimal text; a missing key, a float, null or
// any other type gives an empty string.
std::string text_of(const json& record, const char* key) {
    if (!record.contains(key)) return {};
    const auto& v = record[key];
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    return {};
}

// A missing key, or a value number_of cannot read, gives nullopt; a readable number is turned into
// an integer by truncated_int64.
std::optional<std::int64_t> int_of(const json& record, const char* key) {
    if (!record.contains(key)) return std::nullopt;
    auto n = xts::number_of(record[key]);
    if (!n) return std::nullopt;
    return truncated_int64(*n);
}

// A missing or unreadable value reads as 0, so a real zero price and an absent one look the same
// to callers.
double money_of(const json& record, const char* key) {
    if (!record.contains(key)) return 0.0;
    return xts::number_of(record[key]).value_or(0.0);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(int y, unsigned m, unsigned d) {
    // Counts years from March so the leap day falls last in the year. For 1970-01-01: y = 1969,
    // era = 4, yoe = 369, doy = 306, doe = 135080, and 4 x 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<OrderStatus> xts_status(const std::string& text) {
    // Local status names are tried first; "Open" and "Expired" are the broker's own words for
    // states the local enum names differently.
    if (auto s = status_from_text(text)) return s;
    if (text == "Open") return OrderStatus::New;
    if (text == "Expired") return OrderStatus::Cancelled;
    return std::nullopt;  // PendingCancel, PendingReplace: no change yet
}

const char* xts_order_type(OrderKind kind) {
    switch (kind) {
        case OrderKind::Market:
            return "Market";
        case OrderKind::Limit:
            return "Limit";
        case OrderKind::StopLimit:
            return "StopLimit";
    }
    return "Market";
}

std::string refusal(const xts::ApiResult& r) {
    // An Ok outcome gives an empty reason, which callers pass on as the refusal text of a
    // successful action.
    switch (r.outcome) {
        case Outcome::Ok:
            return {};
        case Outcome::BrokerError:
            return "Broker: " + r.message;
        case Outcome::TokenExpired:
            return "Broker session expired and the login again failed: " + r.message;
        case Outcome::RateLimited:
            return "Broker rate limit: " + r.message + " (not placed; try again)";
        case Outcome::NoAnswer:
            // Orders are posted as not idempotent, so after no answer the order's fate is unknown
            // and the text warns against blindly resending it.
            return "No answer from the broker; the order may have reached it. Check the order "
                   "book before placing it again";
    }
    // Reached only for an outcome outside the enum's named cases.
    return r.message;
}

}  // namespace

std::optional<std::int64_t> xts_time_ms(const json& value) {
    // A number counts as epoch seconds and is accepted in (0, 253402300799]. It is scaled to
    // milliseconds with any fraction of a second dropped.
    if (value.is_number()) {
        // Epoch seconds; beyond the year 9999 it is not a time but a broken record.
        constexpr double kLatestSeconds = 253402300799.0;
        const auto n = value.get<double>();
        return n > 0 && n <= kLatestSeconds
                   ? std::optional<std::int64_t>(static_cast<std::int64_t>(n) * 1000)
                   : std::nullopt;
    }
    if (!value.is_string()) return std::nullopt;
    const auto& t = value.get_ref<const std::string&>();
    int a = 0, b = 0, c = 0, hh = 0, mm = 0, ss = 0, ms = 0;
    int y = 0;
    unsigned mo = 0, d = 0;
    // Takes the ISO year-first form, with or without milliseconds (six or seven fields); when the
    // milliseconds are absent, ms stays 0. The size and t[4] checks require the year to lead, e.g.
    // "2024-03-05T09:15:00".
    if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d", &a, &b, &c, &hh, &mm, &ss, &ms) >=
            6 &&
        t.size() > 10 && t[4] == '-') {
        y = a, mo = static_cast<unsigned>(b), d = static_cast<unsigned>(c);
    } else if (std::sscanf(t.c_str(), "%2d-%2d-%4d %2d:%2d:%2d", &a, &b, &c, &hh, &mm, &ss) == 6) {
        d = static_cast<unsigned>(a), mo = static_cast<unsigned>(b), y = c;
    } else {
        return std::nullopt;
    }
    // Out-of-range fields are refused rather than rolled over; 60 seconds is allowed for a leap
    // second.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
    // The wall time is read as local time and brought to UTC by subtracting kIndiaOffsetSeconds
    // before scaling to milliseconds.
    const auto seconds =
        days_from_civil(y, mo, d) * 86400 + hh * 3600 + mm * 60 + ss - kIndiaOffsetSeconds;
    return seconds * 1000 + ms;
}

std::optional<Side> xts_side(const json& value) {
    // Uppercased first, so "Buy" and "buy" both read as BUY; a non-string value gives nullopt.
    if (!value.is_string()) return std::nullopt;
    std::string t = value.get<std::string>();
    std::transform(t.begin(), t.end(), t.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    return side_from_text(t);
}

std::optional<Order> order_from_xts(const json& r) {
    // The order id, instrument and side are required; every other field falls back to an empty
    // value or a default, so a sparse record still yields an order.
    if (!r.is_object()) return std::nullopt;
    const auto id = int_of(r, "AppOrderID");
    const auto instrument = int_of(r, "ExchangeInstrumentID");
    const auto side = xts_side(r.value("OrderSide", json()));
    if (!id || !instrument || !side) return std::nullopt;
    Order o;
    o.app_order_id = *id;
    o.instrument_id = *instrument;
    o.side = *side;
    o.exchange_order_id = text_of(r, "ExchangeOrderID");
    o.exchange_segment = text_of(r, "ExchangeSegment");
    o.trading_symbol = text_of(r, "TradingSymbol");
    // An unrecognised order type reads as Limit.
    o.kind = kind_from_text(text_of(r, "OrderType")).value_or(OrderKind::Limit);
    o.quantity = int_of(r, "OrderQuantity").value_or(0);
    o.filled_quantity = int_of(r, "CumulativeQuantity").value_or(0);
    o.average_price = money_of(r, "OrderAverageTradedPrice");
    o.limit_price = money_of(r, "OrderPrice");
    o.stop_price = money_of(r, "OrderStopPrice");
    o.product_type = text_of(r, "ProductType");
    o.time_in_force = text_of(r, "TimeInForce");
    o.order_tag = text_of(r, "OrderUniqueIdentifier");
    // Statuses xts_status does not map, such as a pending cancel, read as New here;
    // on_socket_event puts back the stored status in that case.
    o.status = xts_status(text_of(r, "OrderStatus")).value_or(OrderStatus::New);
    o.cancel_reject_reason = text_of(r, "CancelRejectReason");
    o.created_ms = xts_time_ms(r.value("OrderGeneratedDateTime", json())).value_or(0);
    // Without its own update time, the order takes its creation time.
    o.updated_ms = xts_time_ms(r.value("LastUpdateDateTime", json())).value_or(o.created_ms);
    o.exchange_ms = xts_time_ms(r.value("ExchangeTransactTime", json())).value_or(0);
    return o;
}

std::optional<Trade> trade_from_xts(const json& r) {
    // A trade record carries the order's fields too, so a trade lacking an order id, instrument or
    // side is dropped along with it.
    auto order = order_from_xts(r);
    if (!order) return std::nullopt;
    Trade t;
    t.execution_id = text_of(r, "ExecutionID");
    t.app_order_id = order->app_order_id;
    t.instrument_id = order->instrument_id;
    t.side = order->side;
    t.quantity = int_of(r, "LastTradedQuantity").value_or(0);
    t.price = money_of(r, "LastTradedPrice");
    t.product_type = order->product_type;
    t.time_ms =
        xts_time_ms(r.value("LastExecutionTransactTime", json())).value_or(order->updated_ms);
    return t;
}

std::optional<Position> position_from_xts(const json& r) {
    if (!r.is_object()) return std::nullopt;
    // The book answer spells the id "ExchangeInstrumentId", the socket event "...ID".
    auto instrument = int_of(r, "ExchangeInstrumentId");
    if (!instrument) instrument = int_of(r, "ExchangeInstrumentID");
    if (!instrument) return std::nullopt;
    Position p;
    p.instrument_id = *instrument;
    p.product_type = text_of(r, "ProductType");
    p.exchange_segment = text_of(r, "ExchangeSegment");
    p.trading_symbol = text_of(r, "TradingSymbol");
    // The open quantities are tried first, then the long and short counts, then 0.
    p.buy_quantity = int_of(r, "OpenBuyQuantity").value_or(int_of(r, "LongPosition").value_or(0));
    p.sell_quantity =
        int_of(r, "OpenSellQuantity").value_or(int_of(r, "ShortPosition").value_or(0));
    // A total amount is used when present; otherwise average x quantity, e.g. an average of 100
    // over 50 units gives 5000.
    p.buy_value = r.contains("BuyAmount")
                      ? money_of(r, "BuyAmount")
                      : money_of(r, "BuyAveragePrice") * static_cast<double>(p.buy_quantity);
    p.sell_value = r.contains("SellAmount")
                       ? money_of(r, "SellAmount")
                       : money_of(r, "SellAveragePrice") * static_cast<double>(p.sell_quantity);
    return p;
}

Balance balance_from_xts(const json& result) {
    Balance b;
    // The first BalanceList entry is used when the list is non-empty; otherwise the answer itself
    // is read as the entry.
    const json* entry = &result;
    if (result.contains("BalanceList") && result["BalanceList"].is_array() &&
        !result["BalanceList"].empty())
        entry = &result["BalanceList"][0];
    // A part of another shape than expected reads as absent: an odd answer shows zeros where
    // it is odd rather than failing the whole balance request.
    const auto object_at = [](const json& parent, const char* key) -> const json* {
        if (!parent.is_object()) return nullptr;
        const auto it = parent.find(key);
        return it != parent.end() && it->is_object() ? &*it : nullptr;
    };
    const json* limit_object = object_at(*entry, "limitObject");
    const json* sub_limits = limit_object ? object_at(*limit_object, "RMSSubLimits") : nullptr;
    // kNone is static so that the limits reference below always binds to an object that outlives
    // the expression.
    static const json kNone = json::object();
    // With limitObject present, the figures come only from its RMSSubLimits, and a missing
    // sub-object reads as all zeros; without limitObject, they are read from the entry directly.
    const json& limits = limit_object ? (sub_limits ? *sub_limits : kNone) : *entry;
    b.net_margin_available = money_of(limits, "netMarginAvailable");
    b.margin_utilized = money_of(limits, "marginUtilized");
    b.cash_available = money_of(limits, "cashAvailable");
    b.collateral = money_of(limits, "collateral");
    b.unrealized_mtm = money_of(limits, "UnrealizedMTM");
    // MTM is taken as the total, so realised is MTM less the unrealised part: MTM 1500 and
    // UnrealizedMTM 400 give 1100.
    b.realized_mtm = money_of(limits, "MTM") - b.unrealized_mtm;
    if (const json* header = object_at(*entry, "limitHeader"))
        b.account_id = text_of(*header, "clientID");
    return b;
}

// next_tag_ starts at the current wall-clock milliseconds rather than at zero, and each generated
// "kz-" tag takes the next value.
XtsGateway::XtsGateway(xts::Session& session, BrokerEvents& events,
                       const InstrumentDirectory& instruments, XtsGatewayOptions options)
    : session_(session),
      events_(events),
      instruments_(instruments),
      options_(options),
      next_tag_(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count()) {
    // The constructor blocks on two broker reads; when they fail, the gateway starts with whatever
    // part it could read.
    refresh();
}

void XtsGateway::refresh() {
    // Both reads finish before the mutex is taken, so no network wait happens under the lock.
    auto book = session_.call(Verb::get, "/interactive/orders", nullptr, Idempotent::Yes);
    auto held = session_.call(Verb::get, "/interactive/portfolio/positions?dayOrNet=NetWise",
                              nullptr, Idempotent::Yes);
    if (!book.ok() || !held.ok()) {
        spdlog::warn("could not read the broker's book: {}",
                     book.ok() ? held.message : book.message);
    }
    std::lock_guard lock(mutex_);
    // Each read is applied on its own when it succeeds. Entries are added or overwritten, never
    // removed, so orders absent from the answer stay in the copy.
    if (book.ok() && book.result.is_array()) {
        for (const auto& record : book.result)
            if (auto o = order_from_xts(record)) orders_[o->app_order_id] = *o;
    }
    if (held.ok()) {
        for (const auto& record : held.result.value("positionList", json::array()))
            if (auto p = position_from_xts(record))
                positions_[{p->instrument_id, p->product_type}] = *p;
    }
}

void XtsGateway::pace() {
    using clock = std::chrono::steady_clock;
    std::unique_lock lock(pace_mutex_);
    for (;;) {
        const auto now = clock::now();
        std::erase_if(recent_, [&](auto t) { return now - t >= std::chrono::seconds(1); });
        if (static_cast<int>(recent_.size()) < options_.orders_per_second) {
            recent_.push_back(now);
            return;
        }
        // At the limit, the call waits until the oldest send leaves the window. For example, with
        // a limit of 10 and the oldest send 0.7 s ago, it sleeps 0.3 s, then checks again.
        const auto wait = recent_.front() + std::chrono::seconds(1) - now;
        // The lock is released while sleeping so other threads can still enter and check the
        // window.
        lock.unlock();
        std::this_thread::sleep_for(wait);
        lock.lock();
    }
}

XtsGateway::Call XtsGateway::send_order(const OrderRequest& request, std::int64_t tag) {
    Call call;
    const auto info = instruments_.find(request.instrument_id);
    std::string segment = request.exchange_segment;
    // An empty segment takes the instrument's own when the directory knows it.
    if (segment.empty() && info) segment = info->exchange_segment;
    // A caller's tag is kept; otherwise the tag is "kz-" plus the counter value.
    const std::string unique =
        request.order_tag.empty() ? "kz-" + std::to_string(tag) : request.order_tag;
    const json body = {
        {"exchangeSegment", segment},
        {"exchangeInstrumentID", request.instrument_id},
        {"productType", request.product_type},
        {"orderType", xts_order_type(request.kind)},
        {"orderSide", to_text(request.side)},
        {"timeInForce", request.time_in_force},
        {"disclosedQuantity", 0},
        {"orderQuantity", request.quantity},
        {"limitPrice", request.kind == OrderKind::Market ? 0.0 : request.limit_price},
        {"stopPrice", request.kind == OrderKind::StopLimit ? request.stop_price : 0.0},
        {"orderUniqueIdentifier", unique}};
    // Only placements are paced; modify and cancel go straight to the session.
    pace();
    const auto answer = session_.call(Verb::post, "/interactive/orders", &body, Idempotent::No);
    // A refused send books nothing locally; the refusal text becomes the result's reason.
    if (!answer.ok()) {
        call.result = {.app_order_id = 0, .accepted = false, .reason = refusal(answer)};
        spdlog::warn("order refused for {}: {}", request.instrument_id, call.result.reason);
        return call;
    }
    const auto id = int_of(answer.result, "AppOrderID");
    // A success without an AppOrderID cannot be tracked, so it is reported as not accepted even
    // though the broker may hold the order.
    if (!id) {
        call.result = {.app_order_id = 0,
                       .accepted = false,
                       .reason = "The broker's answer carried no order id; check the order book"};
        return call;
    }
    // Shown at once as sent; the socket's events carry it on from there.
    Order o;
    o.app_order_id = *id;
    o.instrument_id = request.instrument_id;
    o.exchange_segment = segment;
    o.trading_symbol = info ? info->trading_symbol : "";
    o.side = request.side;
    o.kind = request.kind;
    o.quantity = request.quantity;
    // The prices are read back from the body, so the local copy shows the zeros sent for Market
    // orders.
    o.limit_price = body["limitPrice"].get<double>();
    o.stop_price = body["stopPrice"].get<double>();
    o.product_type = request.product_type;
    o.time_in_force = request.time_in_force;
    o.order_tag = unique;
    o.status = OrderStatus::PendingNew;
    // The creation time is this machine's clock; the broker's later events carry their own times.
    o.created_ms = o.updated_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
    call.booked = o;
    call.result = {.app_order_id = *id, .accepted = true, .reason = {}};
    return call;
}

void XtsGateway::remember(const Order& order) {
    {
        std::lock_guard lock(mutex_);
        // try_emplace adds a new order untouched; an existing entry is overwritten unless the rule
        // below holds, and in that case no event is sent either.
        auto [it, added] = orders_.try_emplace(order.app_order_id, order);
        // A late "PendingNew" from our own answer must not undo a fill the socket told first.
        if (!added && order.status == OrderStatus::PendingNew &&
            it->second.status != OrderStatus::PendingNew)
            return;
        if (!added) it->second = order;
    }
    // The event is raised after the lock is released.
    events_.on_order(order);
}

std::vector<std::optional<PlaceResult>> XtsGateway::size_exits(
    std::vector<OrderRequest>& requests) const {
    // Exit legs are sized from the book before any is sent, and the legs of one batch
    // share what is open: together they close at most the position and never open one.
    std::vector<std::optional<PlaceResult>> refused(requests.size());
    // claimed holds how much earlier legs of this batch already take per instrument, product and
    // side.
    std::map<std::tuple<std::int64_t, std::string, Side>, std::int64_t> claimed;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        auto& request = requests[i];
        if (!request.reduce_only) continue;
        auto& taken = claimed[{request.instrument_id, request.product_type, request.side}];
        // For example, with a long of 100 and two sell exits of 75, the first keeps 75 and the
        // second is cut to 100 - 75 = 25; a third would be refused.
        const auto closable =
            closable_quantity(request.instrument_id, request.product_type, request.side) - taken;
        if (closable <= 0) {
            const auto info = instruments_.find(request.instrument_id);
            refused[i] =
                PlaceResult{.app_order_id = 0,
                            .accepted = false,
                            .reason = fmt::format(
                                "no open position in {} ({}) to exit",
                                info ? info->trading_symbol : std::to_string(request.instrument_id),
                                request.product_type)};
            continue;
        }
        request.quantity = std::min(request.quantity, closable);
        // The caller's tag is replaced by kExitTag, which is what closable_quantity looks for when
        // counting exits already working.
        request.order_tag = kExitTag;
        taken += request.quantity;
    }
    return refused;
}

PlaceResult XtsGateway::place(const OrderRequest& request) { return place_all({request}).front(); }

std::vector<PlaceResult> XtsGateway::place_all(const std::vector<OrderRequest>& asked) {
    // The requests are copied because size_exits trims quantities and rewrites tags.
    auto requests = asked;
    const auto refused = size_exits(requests);
    std::vector<Call> calls(requests.size());
    // Workers take the next index from the shared atomic counter, so each slot of calls is written
    // by one thread only.
    std::atomic<std::size_t> next{0};
    const std::size_t workers = std::min(options_.max_parallel, requests.size());
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            for (auto i = next++; i < requests.size(); i = next++) {
                // A refused exit is never sent; its refusal goes straight into its slot.
                if (refused[i])
                    calls[i].result = *refused[i];
                else
                    calls[i] = send_order(requests[i], ++next_tag_);
            }
        });
    }
    for (auto& t : threads) t.join();
    std::vector<PlaceResult> results;
    results.reserve(calls.size());
    // After all threads join, sent orders are remembered in request order, and results line up
    // with the asked requests.
    for (auto& call : calls) {
        if (call.booked) remember(*call.booked);
        results.push_back(std::move(call.result));
    }
    return results;
}

ActionResult XtsGateway::modify(const ModifyRequest& request) {
    // Each modify carries a fresh "kz-" tag. The local copy is left unchanged; the socket's events
    // report the outcome.
    const json body = {{"appOrderID", request.app_order_id},
                       {"modifiedProductType", request.product_type},
                       {"modifiedOrderType", xts_order_type(request.kind)},
                       {"modifiedOrderQuantity", request.quantity},
                       {"modifiedDisclosedQuantity", 0},
                       {"modifiedLimitPrice", request.limit_price},
                       {"modifiedStopPrice", request.stop_price},
                       {"modifiedTimeInForce", request.time_in_force},
                       {"orderUniqueIdentifier", "kz-" + std::to_string(++next_tag_)}};
    const auto answer = session_.call(Verb::put, "/interactive/orders", &body, Idempotent::No);
    return {answer.ok(), refusal(answer)};
}

ActionResult XtsGateway::cancel(std::int64_t app_order_id) {
    // The order is named by AppOrderID in the query string; as with modify, the local copy waits
    // for the socket.
    const auto answer = session_.call(
        Verb::delete_, "/interactive/orders?appOrderID=" + std::to_string(app_order_id), nullptr,
        Idempotent::No);
    return {answer.ok(), refusal(answer)};
}

std::vector<Order> XtsGateway::orders() const {
    // Copies are taken under the lock, in AppOrderID order.
    std::lock_guard lock(mutex_);
    std::vector<Order> out;
    out.reserve(orders_.size());
    for (const auto& [id, o] : orders_) out.push_back(o);
    return out;
}

std::vector<Position> XtsGateway::positions() const {
    // Copies are taken under the lock, ordered by instrument and product.
    std::lock_guard lock(mutex_);
    std::vector<Position> out;
    out.reserve(positions_.size());
    for (const auto& [key, p] : positions_) out.push_back(p);
    return out;
}

std::optional<Order> XtsGateway::find_order(std::int64_t app_order_id) const {
    std::lock_guard lock(mutex_);
    auto it = orders_.find(app_order_id);
    if (it == orders_.end()) return std::nullopt;
    return it->second;
}

std::int64_t XtsGateway::net_position(std::int64_t instrument_id,
                                      const std::string& product_type) const {
    std::lock_guard lock(mutex_);
    auto it = positions_.find({instrument_id, product_type});
    // An unknown instrument and product pair reads as flat.
    return it == positions_.end() ? 0 : it->second.net();
}

std::int64_t XtsGateway::closable_quantity(std::int64_t instrument_id,
                                           const std::string& product_type, Side side) const {
    const auto net = net_position(instrument_id, product_type);
    // Only a sell against a long, or a buy against a short, closes anything; any other side gives
    // 0.
    const bool closes = side == Side::Sell ? net > 0 : net < 0;
    if (!closes) return 0;
    std::lock_guard lock(mutex_);
    std::int64_t pending = 0;
    for (const auto& [id, o] : orders_) {
        // An exit just sent (PendingNew) will close as much as one the exchange has taken.
        const bool working = o.is_open() || o.status == OrderStatus::PendingNew;
        if (working && o.instrument_id == instrument_id && o.side == side &&
            o.product_type == product_type && o.order_tag == kExitTag) {
            pending += o.leaves();
        }
    }
    // The result is clamped at 0 when working exits exceed the position. For example, a long of
    // 100 with a sell exit leaving 30 gives 70.
    return std::max<std::int64_t>(0, std::llabs(net) - pending);
}

Balance XtsGateway::balance() const {
    // Each call asks the broker afresh, with nothing cached; on failure the balance is all zeros,
    // with only a warning logged.
    const auto answer =
        session_.call(Verb::get, "/interactive/user/balance?clientID=" + session_.user_id(),
                      nullptr, Idempotent::Yes);
    if (!answer.ok()) {
        spdlog::warn("could not read the broker's balance: {}", answer.message);
        return {};
    }
    return balance_from_xts(answer.result);
}

void XtsGateway::on_socket_event(const std::string& name, const json& data) {
    if (name == "order") {
        auto o = order_from_xts(data);
        // An order event lacking an id, instrument or side is logged and dropped.
        if (!o) return spdlog::warn("order event without an order id or side ignored");
        // Pending cancel/replace: no status of ours; keep the one we have.
        if (!xts_status(text_of(data, "OrderStatus"))) {
            std::lock_guard lock(mutex_);
            if (auto it = orders_.find(o->app_order_id); it != orders_.end())
                o->status = it->second.status;
        }
        {
            std::lock_guard lock(mutex_);
            // Unlike remember, a socket event always overwrites the stored order.
            orders_[o->app_order_id] = *o;
        }
        events_.on_order(*o);
    } else if (name == "trade") {
        // The trade and its order are parsed from the same record; local positions are left to the
        // position events.
        auto t = trade_from_xts(data);
        auto o = order_from_xts(data);
        if (t && o) events_.on_trade(*t, *o);
    } else if (name == "position") {
        auto p = position_from_xts(data);
        if (!p) return;
        {
            std::lock_guard lock(mutex_);
            auto& held = positions_[{p->instrument_id, p->product_type}];
            // An event without a trading symbol keeps the one stored before; the rest of the
            // position is replaced.
            if (p->trading_symbol.empty()) p->trading_symbol = held.trading_symbol;
            held = *p;
        }
        events_.on_position(*p);
    } else if (name == "logout") {
        // A logout is only logged; the gateway does nothing else about it.
        spdlog::warn("the broker ended the interactive session");
    }
}

}  // namespace kz::broker
