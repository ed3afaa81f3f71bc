#include "service/api.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <optional>
#include <set>

namespace kz::interactive {

using nlohmann::json;
using namespace broker;
using net::Request;
using net::Response;

namespace {

// Reads the fields of one JSON object and remembers the first thing wrong with them,
// named by its path ("orders[2].quantity"), so the caller answers 400 with it.
class Fields {
  public:
    Fields(const json& object, std::string prefix) : object_(object), prefix_(std::move(prefix)) {}

    [[nodiscard]] bool ok() const { return error_.empty(); }
    [[nodiscard]] const std::string& error() const { return error_; }

    std::int64_t positive_int(const char* key) { return integer(key, true, std::nullopt); }
    std::int64_t any_int(const char* key) { return integer(key, false, std::nullopt); }
    std::int64_t optional_int(const char* key, std::int64_t fallback) {
        return integer(key, false, fallback);
    }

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
        return d;
    }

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
    const json* find(const char* key) const {
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    void fail(const char* key, const std::string& what) {
        if (error_.empty()) error_ = fmt::format("{}{} {}", prefix_, key, what);
    }
    std::int64_t integer(const char* key, bool positive, std::optional<std::int64_t> fallback) {
        const json* v = find(key);
        if (!v) {
            if (fallback) return *fallback;
            fail(key, "is required");
            return 0;
        }
        std::optional<std::int64_t> n;
        if (v->is_number_integer()) {
            n = v->get<std::int64_t>();
        } else if (v->is_number_float()) {
            const double d = v->get<double>();
            if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15)
                n = static_cast<std::int64_t>(d);
        }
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

std::optional<OrderRequest> read_leg(const json& leg, const std::string& prefix,
                                     std::string& error) {
    if (!leg.is_object()) {
        error = prefix + " must be an object";
        return std::nullopt;
    }
    Fields f(leg, prefix + ".");
    OrderRequest r;
    r.instrument_id = f.positive_int("instrument_id");
    r.side = f.choice("order_side", kSides) == "SELL" ? Side::Sell : Side::Buy;
    r.quantity = f.positive_int("quantity");
    r.exchange_segment = f.choice("exchange_segment", kSegments, std::string{});
    r.product_type = f.choice("product_type", kProducts, std::string("NRML"));
    r.time_in_force = f.choice("time_in_force", kValidities, std::string("DAY"));
    r.kind = f.kind("order_type", {OrderKind::Market, OrderKind::Limit}, OrderKind::Market);
    if (r.kind == OrderKind::Limit) {
        r.limit_price = f.price("limit_price");
    } else {
        f.price("limit_price", 0.0);  // ignored for a market order, but never garbage
    }
    if (!f.ok()) {
        error = f.error();
        return std::nullopt;
    }
    return r;
}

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
    return {{"success", placed == total && total > 0},
            {"message", message},
            {"total_orders", total},
            {"successful_orders", placed},
            {"order_ids", ids},
            {"order_id", placed > 0 ? ids.front() : json(nullptr)},
            {"rejected", rejected}};
}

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
    const auto results = desk.place_all(legs);
    auto answer = placement_summary(results);
    spdlog::info("batch of {}: {}", legs.size(), answer["message"].get<std::string>());
    return Response::json(answer);
}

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
    if (!f.ok()) return Response::error(400, f.error());
    if (!index.empty()) {
        const auto info = desk.instrument(r.instrument_id);
        if (info && info->index != index) {
            return Response::error(
                400, fmt::format("instrument {} is not a {} option", r.instrument_id, index));
        }
    }
    const auto result = desk.place_all({r}).front();
    spdlog::info("SL-L order {} {}", result.app_order_id,
                 result.accepted ? "placed" : "rejected: " + result.reason);
    return Response::json(
        {{"success", result.accepted},
         {"message", result.accepted ? "SL-L order placed" : "Order rejected: " + result.reason},
         {"order_id", result.app_order_id}});
}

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

    struct Exit {
        std::vector<OrderRequest> chunks;
        std::string problem;  // the exit cannot be placed at all
    };
    std::vector<Exit> exits;
    int shorts = 0;
    int longs = 0;
    for (std::size_t i = 0; i < positions->size(); ++i) {
        const auto& p = (*positions)[i];
        const auto prefix = fmt::format("positions[{}]", i);
        if (!p.is_object()) return Response::error(400, prefix + " must be an object");
        Fields f(p, prefix + ".");
        OrderRequest base;
        base.instrument_id = f.positive_int("instrument_id");
        const auto net = f.any_int("net_position");
        base.exchange_segment = f.choice("exchange_segment", kSegments, std::string{});
        base.product_type = f.choice("product_type", kProducts, std::string("NRML"));
        base.time_in_force = f.choice("time_in_force", kValidities, std::string("DAY"));
        base.kind = f.kind("order_type", {OrderKind::Market, OrderKind::Limit}, OrderKind::Market);
        if (base.kind == OrderKind::Limit) base.limit_price = f.price("limit_price");
        if (!f.ok()) return Response::error(400, f.error());
        if (net == 0) continue;  // a closed position has nothing to exit
        (net > 0 ? longs : shorts)++;
        base.side = net > 0 ? Side::Sell : Side::Buy;

        Exit exit;
        const auto info = desk.instrument(base.instrument_id);
        if (!info) {
            exit.problem = fmt::format("Instrument {} not found", base.instrument_id);
            exits.push_back(std::move(exit));
            continue;
        }
        // The exchange refuses an order above the freeze limit, so a large exit goes out
        // as several orders of at most the limit each.
        const std::int64_t limit =
            info->freeze_quantity > 0 ? info->freeze_quantity : std::llabs(net);
        for (std::int64_t left = std::llabs(net); left > 0; left -= limit) {
            auto chunk = base;
            chunk.quantity = std::min(left, limit);
            exit.chunks.push_back(chunk);
        }
        exits.push_back(std::move(exit));
    }

    std::vector<OrderRequest> all;
    for (const auto& e : exits) all.insert(all.end(), e.chunks.begin(), e.chunks.end());
    const auto results = all.empty() ? std::vector<PlaceResult>{} : desk.place_all(all);

    int successful_exits = 0;
    std::size_t next = 0;
    json ids = json::array();
    std::vector<std::string> problems;
    for (const auto& e : exits) {
        bool all_ok = e.problem.empty();
        if (!e.problem.empty()) problems.push_back(e.problem);
        for (std::size_t k = 0; k < e.chunks.size(); ++k, ++next) {
            const auto& r = results[next];
            if (r.accepted) {
                ids.push_back(r.app_order_id);
            } else {
                all_ok = false;
                problems.push_back(r.reason);
            }
        }
        if (all_ok) ++successful_exits;
    }
    const auto total = static_cast<int>(exits.size());
    std::string message = total == 0 ? "No open positions to exit"
                                     : fmt::format("Exited {}/{} positions with {} orders",
                                                   successful_exits, total, ids.size());
    if (!problems.empty()) message += "; " + problems.front();
    spdlog::info("exit all: {}", message);
    return Response::json({{"success", successful_exits == total},
                           {"message", message},
                           {"successful_exits", successful_exits},
                           {"total_positions", total},
                           {"short_count", shorts},
                           {"long_count", longs},
                           {"total_orders", all.size()},
                           {"successful_orders", ids.size()},
                           {"order_ids", ids}});
}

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

void add_routes(net::Router& router, TradingDesk& desk, FeedControl& feed, ApiLimits limits) {
    router.post("/place_batch_orders",
                [&desk, limits](const Request& r) { return place_batch(desk, limits, r); });
    router.post("/place_sl_order", [&desk](const Request& r) { return place_sl(desk, r); });
    router.post("/exit_all_positions",
                [&desk, limits](const Request& r) { return exit_all(desk, limits, r); });
    router.post("/cancel_order", [&desk](const Request& r) { return cancel(desk, r); });
    router.post("/modify_order", [&desk](const Request& r) { return modify(desk, r); });
    router.post("/force_reconnect", [&feed, limits](const Request&) {
        spdlog::info("reconnect requested: renewing the price feed");
        const bool ok = feed.renew(limits.reconnect_timeout);
        return Response::json({{"success", ok},
                               {"message", ok ? "Price feed reconnected"
                                              : "Price feed is not reachable; still retrying"}});
    });
    router.get("/get_orderbook",
               [&desk](const Request&) { return Response::json(desk.orderbook_answer()); });
    router.get("/get_positions",
               [&desk](const Request&) { return Response::json(desk.positions_answer()); });
    router.get("/get_balance", [&desk](const Request&) {
        return Response::json({{"success", true}, {"message", ""}, {"data", desk.balance_data()}});
    });
}

}  // namespace kz::interactive
