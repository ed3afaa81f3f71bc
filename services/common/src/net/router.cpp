/*
 * Turns a raw request target into a Request with a decoded path and query pairs, and dispatches it
 * to the first registered route whose literal and {name} segments match and whose method agrees.
 * Path and method are matched separately, so a known path with the wrong method gives 405 rather
 * than 404. Handler exceptions become 500 responses instead of leaving the router.
 */
#include "kz/net/router.hpp"

#include <spdlog/spdlog.h>

namespace kz::net {
namespace {

std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> out;
    // Empty segments are skipped, so "/orders//7/" and "orders/7" both give ["orders", "7"], and
    // "/" gives none.
    while (!path.empty()) {
        if (path.front() == '/') {
            path.remove_prefix(1);
            continue;
        }
        auto slash = path.find('/');
        out.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash);
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decode(std::string_view in, bool plus_is_space) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            // A '%' needs two hex digits after it: "%4" at the end or "%zz" rejects the whole
            // string.
            if (i + 2 >= in.size()) return std::nullopt;
            int hi = hex_value(in[i + 1]);
            int lo = hex_value(in[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> Request::query_value(const std::string& name) const {
    auto it = query.find(name);
    if (it == query.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> Request::param(const std::string& name) const {
    auto it = params.find(name);
    if (it == params.end()) return std::nullopt;
    return it->second;
}

Response Response::json(const nlohmann::json& value, unsigned status) {
    // Replace rather than throw on invalid UTF-8 that might come from a request echo.
    return Response{status, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    "application/json"};
}

Response Response::error(unsigned status, std::string_view message) {
    return json({{"success", false}, {"message", message}}, status);
}

std::optional<Request> parse_target(Verb method, std::string_view target) {
    Request req;
    req.method = method;
    auto q = target.find('?');
    auto path = percent_decode(target.substr(0, q), false);
    if (!path) return std::nullopt;
    req.path = std::move(*path);
    if (q == std::string_view::npos) return req;
    // For example, "/orders/7?side=buy&qty=5&&flag" gives path "/orders/7" and the pairs side=buy,
    // qty=5 and flag with an empty value. The empty pair between the two '&' is skipped.
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        auto amp = rest.find('&');
        auto pair = rest.substr(0, amp);
        if (!pair.empty()) {
            auto eq = pair.find('=');
            auto key = percent_decode(pair.substr(0, eq), true);
            auto value = percent_decode(
                eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
            // One bad escape in any key or value rejects the whole target, which handle_http
            // answers with 400.
            if (!key || !value) return std::nullopt;
            req.query.emplace(std::move(*key), std::move(*value));
        }
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return req;
}

void Router::add(Verb method, std::string pattern, Handler handler) {
    // Patterns are split once here, by the same rule as request paths, so a trailing slash in a
    // pattern is ignored.
    routes_.push_back(Route{method, split_path(pattern), std::move(handler)});
}

Response Router::dispatch(Request request) const {
    auto segments = split_path(request.path);
    bool path_known = false;
    for (const auto& route : routes_) {
        // Routes are tried in registration order, and the first whose segments and method both
        // match handles the request.
        if (route.segments.size() != segments.size()) continue;
        std::map<std::string, std::string> params;
        bool match = true;
        for (std::size_t i = 0; i < segments.size() && match; ++i) {
            const auto& pat = route.segments[i];
            // A segment like "{id}" captures the request segment under "id". "{}" is too short to
            // capture and must match literally.
            if (pat.size() > 2 && pat.front() == '{' && pat.back() == '}') {
                params[pat.substr(1, pat.size() - 2)] = segments[i];
            } else {
                match = pat == segments[i];
            }
        }
        if (!match) continue;
        path_known = true;
        // Take a route GET /orders/{id}. A POST to /orders/7 matches the path but not the method
        // and gives 405, while GET /orders/7/lines has three segments and gives 404.
        if (route.method != request.method) continue;
        request.params = std::move(params);
        try {
            return route.handler(request);
        } catch (const std::exception& e) {
            spdlog::error("request {} failed: {}", request.path, e.what());
            return Response::error(500, "Internal error");
        } catch (...) {
            spdlog::error("request {} failed", request.path);
            return Response::error(500, "Internal error");
        }
    }
    if (path_known) return Response::error(405, "Method not allowed");
    return Response::error(404, "Not found");
}

}  // namespace kz::net
