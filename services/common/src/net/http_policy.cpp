/*
 * Decides which Host, Origin and Content-Type header values the HTTP layer accepts. Each check is
 * a pure function of header text, and handle_http applies them in turn to every request.
 */
#include "kz/net/http_policy.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace kz::net {

std::vector<std::string> default_allowed_origins() {
    return {"kestrel://localhost", "http://127.0.0.1:5173", "http://localhost:5173"};
}

bool host_allowed(std::string_view host, unsigned short port) {
    const std::string p = std::to_string(port);
    for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
        // The Host must be exactly the name, a colon and the bound port. With port 8080,
        // "localhost:8080" passes, while "localhost" and "localhost:80" fail.
        if (host.size() == name.size() + 1 + p.size() && host.substr(0, name.size()) == name &&
            host[name.size()] == ':' && host.substr(name.size() + 1) == p) {
            return true;
        }
    }
    return false;
}

OriginVerdict check_origin(std::optional<std::string_view> origin,
                           const std::vector<std::string>& allowed) {
    // A missing Origin gives None rather than Refused, so requests without one go on. A present
    // Origin must equal an entry byte for byte.
    if (!origin) return OriginVerdict::None;
    bool ok = std::any_of(allowed.begin(), allowed.end(),
                          [&](const std::string& a) { return a == *origin; });
    return ok ? OriginVerdict::Allowed : OriginVerdict::Refused;
}

bool is_json_content_type(std::string_view ct) {
    // Parameters after ';' and surrounding spaces are ignored, and letters are compared
    // case-insensitively, so " Application/JSON ; charset=utf-8" is accepted.
    auto semi = ct.find(';');
    auto media = ct.substr(0, semi);
    while (!media.empty() && std::isspace(static_cast<unsigned char>(media.back())))
        media.remove_suffix(1);
    while (!media.empty() && std::isspace(static_cast<unsigned char>(media.front())))
        media.remove_prefix(1);
    constexpr std::string_view kJson = "application/json";
    return media.size() == kJson.size() &&
           std::equal(media.begin(), media.end(), kJson.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

}  // namespace kz::net
