/*
 * Handles the interactive service's HTTP routes: add_routes binds each path to a handler that
 * parses the JSON body, checks every field through Fields, and only then calls the TradingDesk.
 * Malformed input answers 400 and oversized lists 413, before anything reaches the desk. Answers
 * are JSON with success and message, plus counts and order ids for placements and exits. Field
 * errors name the offending path, such as "orders[2].quantity".
 */
#include "service/api.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "broker/day_roll.hpp"

namespace kz::interactive {

using nlohmann::json;
using namespace broker;
using net::Request;
using net::Response;

namespace {

// No index option trades anywhere near this; a larger number is a client's mistake.
constexpr double kMaxPrice = 10'000'000.0;
// Brokers keep at most this much of a client's order identifier.
constexpr std::size_t kMaxOrderTag = 20;

// Reads the fields of one JSON object and remembers the first thing wrong with them,
// named by its path ("orders[2].quantity"), so the caller answers 400 with it.
class Fields {
  public:
    // Keeps a reference to the object, so the JSON must outlive this reader; prefix is put before
    // each key in error text.
    Fields(const json& object, std::string prefix) : object_(object), prefix_(std::move(prefix)) {}

    // Every accessor returns a harmless default on error, so callers read all fields first and
    // then check ok() once.
    [[nodiscard]] bool ok() const { return error_.empty(); }
    [[nodiscard]] const std::string& error() const { return error_; }

    // positive_int and any_int make the field required; optional_int returns the fallback when the
    // field is absent or null.
    std::int64_t positive_int(const char* key) { return integer(key, true, std::nullopt); }
    std::int64_t any_int(const char* key) { return integer(key, false, std::nullopt); }
    std::int64_t optional_int(const char* key, std::int64_t fallback) {
        return integer(key, false, fallback);
    }

    // Absent or null uses the fallback if given, else it is an error. NaN, infinities, negatives
    // and anything above kMaxPrice are refused.
    double price(const char* key, std::optional<double> fallback = std::nullopt) {
        const json* v = find(key);
        if (!v) {
            if (fallback) return *fallback;
            fail(key, "is required");
            return 0.0;
        }
        if (!v->is_number()) {
            fail(key, "must be a number");
            return 0.0;
        }
        const double d = v->get<double>();
        if (!std::isfinite(d) || d < 0.0) {
            fail(key, "must be a finite, non-negative number");
            return 0.0;
        }
        if (d > kMaxPrice) {
            fail(key, fmt::format("must not exceed {:.0f}", kMaxPrice));
            return 0.0;
        }
        return d;
    }

    // A client's own name for an order, carried to the broker and back in the book as
    // OrderUniqueIdentifier, so the client can find its order after a lost answer. Short
    // plain text, as brokers take it; the service's own tags cannot be borrowed.
    std::string order_tag(const char* key) {
        // Absent or null yields an empty tag, meaning the client gave none.
        const json* v = find(key);
        if (!v) return {};
        if (!v->is_string()) {
            fail(key, "must be text");
            return {};
        }
        const auto tag = v->get<std::string>();
        // Only ASCII letters, digits, '-' and '_' up to kMaxOrderTag characters, so "my order"
        // fails on the space and an empty string fails too.
        const bool plain =
            !tag.empty() && tag.size() <= kMaxOrderTag &&
            std::all_of(tag.begin(), tag.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
            });
        if (!plain) {
            fail(key, fmt::format("must be 1 to {} letters, digits, - or _", kMaxOrderTag));
            return {};
        }
        // Tags the service sets on its own exit, settlement and square-off orders, and anything
        // starting with "kz-", are refused so a client order cannot pass for one.
        if (tag == kExitTag || tag == kSettlementTag || tag == kSquareOffTag ||
            tag.starts_with("kz-")) {
            fail(key, "is reserved for the service's own orders");
            return {};
        }
        return tag;
    }

    // Absent or null means false; a string such as "true" is an error.
    bool flag(const char* key) {
        const json* v = find(key);
        if (!v) return false;
        if (!v->is_boolean()) {
            fail(key, "must be true or false");
            return false;
        }
        return v->get<bool>();
    }

    // A fallback skips the allowed-set check, so an empty-string fallback is accepted as is. The
    // error lists the set in its sorted order, for example "must be one of BUY, SELL".
    std::string choice(const char* key, const std::set<std::string>& allowed,
                       std::optional<std::string> fallback = std::nullopt) {
        const json* v = find(key);
        if (!v) {
            if (fallback) return *fallback;
            fail(key, "is required");
            return {};
        }
        if (!v->is_string() || !allowed.count(v->get<std::string>())) {
            std::string list;
            for (const auto& a : allowed) list += (list.empty() ? "" : ", ") + a;
            fail(key, "must be one of " + list);
            return {};
        }
        return v->get<std::string>();
    }

    // Non-string values and types outside the allowed set both fail; the fallback is still
    // returned so later reads go on.
    OrderKind kind(const char* key, std::set<OrderKind> allowed, OrderKind fallback) {
        const json* v = find(key);
        if (!v) return fallback;
        std::optional<OrderKind> k;
        if (v->is_string()) k = kind_from_text(v->get<std::string>());
        if (!k || !allowed.count(*k)) {
            fail(key, "is not an order type accepted here");
            return fallback;
        }
        return *k;
    }

  private:
    // A null value counts as absent, so {"quantity": null} reports "is required" rather than a
    // type error.
    const json* find(const char* key) const {
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    // Only the first failure is kept; later failures are dropped so the message points at the
    // earliest bad field in reading order.
    void fail(const char* key, const std::string& what) {
        if (error_.empty()) error_ = fmt::format("{}{} {}", prefix_, key, what);
    }
    // Accepts JSON integers and integral floats. 5.0 becomes 5 and 5.5 fails; floats at or beyond
    // 9e15 in magnitude and unsigned values above the int64 maximum fail rather than wrap.
    std::int64_t integer(const char* key, bool positive, std::optional<std::int64_t> fallback) {
        const json* v = find(key);
        if (!v) {
            if (fallback) return *fallback;
            fail(key, "is required");
            return 0;
        }
        std::optional<std::int64_t> n;
        if (v->is_number_unsigned()) {
            // Above the signed range a conversion would wrap to a negative number.
            const auto u = v->get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                n = static_cast<std::int64_t>(u);
        } else if (v->is_number_integer()) {
            n = v->get<std::int64_t>();
        } else if (v->is_number_float()) {
            const double d = v->get<double>();
            if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15)
                n = static_cast<std::int64_t>(d);
        }
        // With positive set, 0 and negatives fail as well as non-numbers.
        if (!n || (positive && *n <= 0)) {
            fail(key, positive ? "must be a positive integer" : "must be an integer");
            return 0;
        }
        return *n;
    }

    const json& object_;
    std::string prefix_;
    std::string error_;
};

const std::set<std::string> kSides{"BUY", "SELL"};
const std::set<std::string> kSegments{"NSEFO", "BSEFO"};
const std::set<std::string> kProducts{"NRML", "MIS"};
const std::set<std::string> kValidities{"DAY", "IOC"};

// Parses without exceptions; a parse failure shows up as a discarded value and becomes a 400, and
// so does valid JSON that is not an object.
std::optional<json> parse_object(const Request& request, Response& error) {
    auto body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) {
        error = Response::error(400, "Request body is not valid JSON");
        return std::nullopt;
    }
    if (!body.is_object()) {
        error = Response::error(400, "Request body must be a JSON object");
        return std::nullopt;
    }
    return body;
}

// Builds one batch leg. On failure error holds the first problem, prefixed with the leg's path,
// and nothing is returned.
std::optional<OrderRequest> read_leg(const json& leg, const std::string& prefix,
                                     std::string& error) {
    if (!leg.is_object()) {
        error = prefix + " must be an object";
        return std::nullopt;
    }
    Fields f(leg, prefix + ".");
    OrderRequest r;
    r.instrument_id = f.positive_int("instrument_id");
    // A missing or bad side makes choice return empty, which maps to Buy here, but f.ok() is then
    // false so the leg is refused.
    r.side = f.choice("order_side", kSides) == "SELL" ? Side::Sell : Side::Buy;
    r.quantity = f.positive_int("quantity");
    // The empty fallback leaves the segment unset when the client omits it.
    r.exchange_segment = f.choice("exchange_segment", kSegments, std::string{});
    r.product_type = f.choice("product_type", kProducts, std::string("NRML"));
    r.time_in_force = f.choice("time_in_force", kValidities, std::string("DAY"));
    // Only market and limit orders are taken in a batch; omitting order_type means market.
    r.kind = f.kind("order_type", {OrderKind::Market, OrderKind::Limit}, OrderKind::Market);
    if (r.kind == OrderKind::Limit) {
        r.limit_price = f.price("limit_price");
    } else {
        // Reading it still refuses a wrong type or out-of-range value on a market leg, though the
        // value is thrown away.
        f.price("limit_price", 0.0);  // ignored for a market order, but never garbage
    }
    // An exit leg closes at most the open position and never opens one.
    r.reduce_only = f.flag("exit");
    // Read last so an earlier field's error takes precedence in the message.
    r.order_tag = f.order_tag("order_unique_identifier");
    if (!f.ok()) {
        error = f.error();
        return std::nullopt;
    }
    return r;
}

// Collects accepted ids and rejected entries. For three results with two accepted and the first
// refusal "x", the message is "2/3 orders placed; rejected: x", success is false and order_id is
// the first accepted id.
json placement_summary(const std::vector<PlaceResult>& results) {
    json ids = json::array();
    json rejected = json::array();
    std::string first_reason;
    for (const auto& r : results) {
        if (r.accepted) {
            ids.push_back(r.app_order_id);
        } else {
            rejected.push_back({{"order_id", r.app_order_id}, {"reason", r.reason}});
            if (first_reason.empty()) first_reason = r.reason;
        }
    }
    const auto total = results.size();
    const auto placed = ids.size();
    std::string message;
    if (placed == total) {
        message = total == 1 ? "Order placed" : fmt::format("{} orders placed", total);
    } else if (total == 1) {
        message = "Order rejected: " + first_reason;
    } else {
        message = fmt::format("{}/{} orders placed; rejected: {}", placed, total, first_reason);
    }
    // success needs every leg placed and at least one leg, so an empty result list never reports
    // success.
    return {{"success", placed == total && total > 0},
            {"message", message},
            {"total_orders", total},
            {"successful_orders", placed},
            {"order_ids", ids},
            {"order_id", placed > 0 ? ids.front() : json(nullptr)},
            {"rejected", rejected}};
}

// Checks run in order: valid JSON object, orders a list, not empty, within max_batch_orders (413),
// then every leg. Only then is anything sent.
Response place_batch(TradingDesk& desk, const ApiLimits& limits, const Request& request) {
    Response error;
    auto body = parse_object(request, error);
    if (!body) return error;
    auto orders = body->find("orders");
    if (orders == body->end() || !orders->is_array()) {
        return Response::error(400, "orders must be a list of order legs");
    }
    if (orders->empty()) return Response::error(400, "orders must not be empty");
    if (orders->size() > limits.max_batch_orders) {
        return Response::error(413,
                               fmt::format("at most {} orders per batch", limits.max_batch_orders));
    }
    // Every leg is read before any is placed: a malformed leg places nothing.
    std::vector<OrderRequest> legs;
    legs.reserve(orders->size());
    for (std::size_t i = 0; i < orders->size(); ++i) {
        std::string reason;
        auto leg = read_leg((*orders)[i], fmt::format("orders[{}]", i), reason);
        if (!leg) return Response::error(400, reason);
        legs.push_back(std::move(*leg));
    }
    // The whole list goes to the desk in one call; per-leg refusals come back as results, not as
    // an HTTP error.
    const auto results = desk.place_all(legs);
    auto answer = placement_summary(results);
    spdlog::info("batch of {}: {}", legs.size(), answer["message"].get<std::string>());
    return Response::json(answer);
}

// Places one stop-limit order, which needs both a stop and a limit price; order_type is not read
// here.
Response place_sl(TradingDesk& desk, const Request& request) {
    Response error;
    auto body = parse_object(request, error);
    if (!body) return error;
    Fields f(*body, "");
    OrderRequest r;
    r.kind = OrderKind::StopLimit;
    r.instrument_id = f.positive_int("instrument_id");
    r.side = f.choice("order_side", kSides) == "SELL" ? Side::Sell : Side::Buy;
    r.quantity = f.positive_int("quantity");
    r.stop_price = f.price("stop_price");
    r.limit_price = f.price("limit_price");
    const auto index = f.choice("index", {"NIFTY", "SENSEX"}, std::string{});
    r.product_type = f.choice("product_type", kProducts, std::string("NRML"));
    r.time_in_force = f.choice("time_in_force", kValidities, std::string("DAY"));
    r.order_tag = f.order_tag("order_unique_identifier");
    if (!f.ok()) return Response::error(400, f.error());
    // The index check runs only when an index was given and the desk knows the instrument; an
    // unknown instrument goes on to the desk unchecked here.
    if (!index.empty()) {
        const auto info = desk.instrument(r.instrument_id);
        if (info && info->index != index) {
            return Response::error(
                400, fmt::format("instrument {} is not a {} option", r.instrument_id, index));
        }
    }
    // Sent through place_all as a one-element list, so front() is this order's result.
    const auto result = desk.place_all({r}).front();
    spdlog::info("SL-L order {} {}", result.app_order_id,
                 result.accepted ? "placed" : "rejected: " + result.reason);
    return Response::json(
        {{"success", result.accepted},
         {"message", result.accepted ? "SL-L order placed" : "Order rejected: " + result.reason},
         {"order_id", result.app_order_id}});
}

// Reads each named position, drops those the client marks as flat, and asks the desk to close the
// rest within max_exit_orders. A refusal text from the desk answers 413.
Response exit_all(TradingDesk& desk, const ApiLimits& limits, const Request& request) {
    Response error;
    auto body = parse_object(request, error);
    if (!body) return error;
    auto positions = body->find("positions");
    if (positions == body->end() || !positions->is_array()) {
        return Response::error(400, "positions must be a list");
    }
    if (positions->size() > limits.max_exit_positions) {
        return Response::error(
            413, fmt::format("at most {} positions per exit", limits.max_exit_positions));
    }

    // The client names the positions; how much to close comes from the broker's own book,
    // so a stale or forged net_position can neither size the exit nor open a position.
    std::vector<ExitIntent> intents;
    for (std::size_t i = 0; i < positions->size(); ++i) {
        const auto& p = (*positions)[i];
        const auto prefix = fmt::format("positions[{}]", i);
        if (!p.is_object()) return Response::error(400, prefix + " must be an object");
        Fields f(p, prefix + ".");
        ExitIntent intent;
        intent.instrument_id = f.positive_int("instrument_id");
        // Still read, so that a wrong type is refused: 0 means the client sees nothing open.
        const auto net = f.optional_int("net_position", 1);
        intent.exchange_segment = f.choice("exchange_segment", kSegments, std::string{});
        intent.product_type = f.choice("product_type", kProducts, std::string("NRML"));
        intent.time_in_force = f.choice("time_in_force", kValidities, std::string("DAY"));
        intent.kind =
            f.kind("order_type", {OrderKind::Market, OrderKind::Limit}, OrderKind::Market);
        if (intent.kind == OrderKind::Limit) intent.limit_price = f.price("limit_price");
        if (!f.ok()) return Response::error(400, f.error());
        // The skip comes after f.ok(), so even a flat position with a malformed field refuses the
        // whole request.
        if (net == 0) continue;
        intents.push_back(std::move(intent));
    }

    const auto answer = desk.exit_positions(intents, limits.max_exit_orders);
    // A non-empty refusal from the desk stops the whole exit with 413 and no summary.
    if (!answer.refused.empty()) return Response::error(413, answer.refused);

    int successful_exits = 0;
    int shorts = 0;
    int longs = 0;
    std::size_t orders = 0;
    json ids = json::array();
    std::vector<std::string> problems;
    for (const auto& e : answer.exits) {
        // Longs and shorts are counted from the desk's net, not from the client's figure; a zero
        // net counts as neither.
        if (e.net != 0) (e.net > 0 ? longs : shorts)++;
        bool all_ok = e.problem.empty();
        if (!e.problem.empty()) problems.push_back(e.problem);
        for (const auto& r : e.results) {
            ++orders;
            if (r.accepted) {
                ids.push_back(r.app_order_id);
            } else {
                all_ok = false;
                problems.push_back(r.reason);
            }
        }
        // An exit counts as successful when it reports no problem and every order it sent was
        // accepted, including an exit that sent no orders.
        if (all_ok) ++successful_exits;
    }
    const auto total = static_cast<int>(answer.exits.size());
    // With nothing to exit, total is 0 and success is still true, since 0 equals 0.
    std::string message = total == 0 ? "No open positions to exit"
                                     : fmt::format("Exited {}/{} positions with {} orders",
                                                   successful_exits, total, ids.size());
    // Only the first problem is shown in the message.
    if (!problems.empty()) message += "; " + problems.front();
    spdlog::info("exit all: {}", message);
    return Response::json({{"success", successful_exits == total},
                           {"message", message},
                           {"successful_exits", successful_exits},
                           {"total_positions", total},
                           {"short_count", shorts},
                           {"long_count", longs},
                           {"total_orders", orders},
                           {"successful_orders", ids.size()},
                           {"order_ids", ids}});
}

// GET /get_orderbook: the whole day's book. With since_version (and optionally limit) it
// answers only the orders changed after that version, oldest change first, one page at a
// time, so a long day does not make every refresh slower.
Response orderbook(TradingDesk& desk, const ApiLimits& limits, const Request& request) {
    // With neither parameter, the whole book is answered as before; either one switches to paged
    // change answers.
    const auto since = request.query_value("since_version");
    const auto limit_text = request.query_value("limit");
    if (!since && !limit_text) return Response::json(desk.orderbook_answer());
    // Parses a non-negative decimal count. A missing parameter gives the fallback, while "10abc",
    // "-1" or an empty value give nullopt and so a 400.
    auto read_count = [](const std::optional<std::string>& text,
                         std::uint64_t fallback) -> std::optional<std::uint64_t> {
        if (!text) return fallback;
        std::uint64_t value = 0;
        const auto* end = text->data() + text->size();
        auto [p, ec] = std::from_chars(text->data(), end, value);
        if (ec != std::errc() || p != end || text->empty()) return std::nullopt;
        return value;
    };
    const auto since_version = read_count(since, 0);
    if (!since_version) return Response::error(400, "since_version must be a non-negative integer");
    const auto limit = read_count(limit_text, limits.orderbook_page);
    // limit defaults to limits.orderbook_page and must lie from 1 to max_orderbook_page inclusive.
    if (!limit || *limit < 1 || *limit > limits.max_orderbook_page) {
        return Response::error(
            400, fmt::format("limit must be an integer from 1 to {}", limits.max_orderbook_page));
    }
    // Hands the version and page size to the desk, which picks the orders changed after
    // since_version.
    const auto page = desk.orderbook_changes(*since_version, static_cast<std::size_t>(*limit));
    return Response::json(desk.orderbook_page_answer(page));
}

// Cancels one order by app_order_id. A desk refusal still answers 200 with success false and the
// desk's reason.
Response cancel(TradingDesk& desk, const Request& request) {
    Response error;
    auto body = parse_object(request, error);
    if (!body) return error;
    Fields f(*body, "");
    const auto id = f.positive_int("app_order_id");
    if (!f.ok()) return Response::error(400, f.error());
    const auto result = desk.cancel(id);
    spdlog::info("cancel {}: {}", id, result.ok ? "done" : result.reason);
    return Response::json(
        {{"success", result.ok},
         {"message", result.ok ? fmt::format("Order {} cancelled", id) : result.reason}});
}

// Only the order id and a positive quantity are required. Prices default to 0, the type to limit,
// the product to NRML and the validity to DAY.
Response modify(TradingDesk& desk, const Request& request) {
    Response error;
    auto body = parse_object(request, error);
    if (!body) return error;
    Fields f(*body, "");
    ModifyRequest m;
    m.app_order_id = f.positive_int("app_order_id");
    m.quantity = f.positive_int("modified_order_quantity");
    m.limit_price = f.price("modified_limit_price", 0.0);
    m.stop_price = f.price("modified_stop_price", 0.0);
    m.kind = f.kind("modified_order_type",
                    {OrderKind::Market, OrderKind::Limit, OrderKind::StopLimit}, OrderKind::Limit);
    m.product_type = f.choice("modified_product_type", kProducts, std::string("NRML"));
    const auto disclosed = f.optional_int("modified_disclosed_quantity", 0);
    m.time_in_force = f.choice("modified_time_in_force", kValidities, std::string("DAY"));
    // The negative-disclosed check runs only once all fields have read cleanly, so an earlier
    // field error takes precedence.
    if (f.ok() && disclosed < 0)
        return Response::error(400, "modified_disclosed_quantity must not be negative");
    if (!f.ok()) return Response::error(400, f.error());
    const auto result = desk.modify(m);
    spdlog::info("modify {}: {}", m.app_order_id, result.ok ? "done" : result.reason);
    return Response::json({{"success", result.ok},
                           {"message", result.ok ? fmt::format("Order {} modified", m.app_order_id)
                                                 : result.reason}});
}

}  // namespace

// The handlers keep desk and feed by reference, so both must outlive the router; limits and health
// are copied into the lambdas.
void add_routes(net::Router& router, TradingDesk& desk, FeedControl& feed, ApiLimits limits,
                HealthReport health) {
    router.post("/place_batch_orders",
                [&desk, limits](const Request& r) { return place_batch(desk, limits, r); });
    router.post("/place_sl_order", [&desk](const Request& r) { return place_sl(desk, r); });
    router.post("/exit_all_positions",
                [&desk, limits](const Request& r) { return exit_all(desk, limits, r); });
    router.post("/cancel_order", [&desk](const Request& r) { return cancel(desk, r); });
    router.post("/modify_order", [&desk](const Request& r) { return modify(desk, r); });
    // Always answers success; started says whether a renewal was begun, and feed_connected gives
    // the state at answer time.
    router.post("/force_reconnect", [&feed](const Request&) {
        // Reconnecting can take seconds when the market data service is down; it runs on
        // the feed's own thread and this answer says what was started.
        spdlog::info("reconnect requested: renewing the price feed");
        const auto started = feed.renew();
        return Response::json({{"success", true},
                               {"message", "Price feed reconnect started"},
                               {"started", started},
                               {"feed_connected", feed.connected()}});
    });
    // The health callback may be empty. Its answer always gets success true, and a marketdata_feed
    // entry is added from the feed only when the callback supplied none.
    router.get("/health", [&feed, health](const Request&) {
        json answer = health ? health() : json::object();
        answer["success"] = true;
        if (!answer.contains("marketdata_feed")) {
            const bool up = feed.connected();
            answer["marketdata_feed"] = {{"connected", up},
                                         {"status", up ? "Connected" : "Disconnected"}};
        }
        return Response::json(answer);
    });
    router.get("/get_orderbook",
               [&desk, limits](const Request& r) { return orderbook(desk, limits, r); });
    router.get("/get_positions",
               [&desk](const Request&) { return Response::json(desk.positions_answer()); });
    // Wraps the desk's balance data in the same success/message envelope used by the other
    // answers.
    router.get("/get_balance", [&desk](const Request&) {
        return Response::json({{"success", true}, {"message", ""}, {"data", desk.balance_data()}});
    });
}

}  // namespace kz::interactive
