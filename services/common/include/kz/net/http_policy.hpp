#pragma once
// The services can place orders, and any web page the trader opens can reach 127.0.0.1.
// These checks decide which requests reach a handler at all.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kz::net {

// Named limits of the socket layer.
struct Limits {
    std::size_t max_body_bytes = 1024 * 1024;
    std::size_t max_header_bytes = 16 * 1024;
    std::size_t max_ws_message_bytes = 64 * 1024;
    // Messages waiting for one WebSocket client; a client that falls this far behind is
    // dropped so that it cannot hold memory or slow the others.
    std::size_t max_outbound_queue = 20000;
    std::chrono::seconds http_timeout{30};
};

std::vector<std::string> default_allowed_origins();

// DNS rebinding guard: only 127.0.0.1:<port>, localhost:<port> or [::1]:<port>.
bool host_allowed(std::string_view host, unsigned short port);

enum class OriginVerdict {
    None,     // no Origin header: not a browser page (tools, tests, the other service)
    Allowed,  // on the allow-list: answered with CORS headers naming it
    Refused,
};
OriginVerdict check_origin(std::optional<std::string_view> origin,
                           const std::vector<std::string>& allowed);

// "application/json", optionally with parameters such as "; charset=utf-8".
bool is_json_content_type(std::string_view content_type);

}  // namespace kz::net
