#pragma once
// Turns fuzz bytes into an HTTP request for a service's router: the first line is
// "METHOD TARGET" (target with its query, as a client sends it), everything after it the body.
// The router answers it as the socket layer would hand it over.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "kz/net/router.hpp"

namespace kz::fuzz {

inline std::optional<net::Request> request_from(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto line_end = text.find('\n');
    const auto line = text.substr(0, line_end);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto method = boost::beast::http::string_to_verb({line.data(), space});
    if (method == net::Verb::unknown) return std::nullopt;
    auto request = net::parse_target(method, line.substr(space + 1));
    if (!request) return std::nullopt;
    if (line_end != std::string_view::npos) request->body = std::string(text.substr(line_end + 1));
    return request;
}

// A handler's answer must be a real HTTP status, and a JSON answer must parse: a handler that
// writes half a document or a garbage status has failed even if nothing crashed. A 500 is the
// router's answer to a handler that threw: whatever a client sends is the client's mistake (4xx),
// never a fault of the service.
inline void check_response(const net::Response& response) {
    if (response.status < 100 || response.status > 599 || response.status == 500) std::abort();
    if (response.content_type == "application/json" && !nlohmann::json::accept(response.body))
        std::abort();
}

}  // namespace kz::fuzz
