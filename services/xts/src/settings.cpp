/*
 * Reads which backend, paper or XTS, a service uses and the XTS connection settings from
 * config.ini and .env, and parses root URLs. Redactor keeps the secrets that log and error text is
 * masked against; it is locked, so keys and tokens can be added on one thread while another
 * scrubs.
 */
#include "kz/xts/settings.hpp"

#include <algorithm>
#include <cctype>

namespace kz::xts {

namespace {
// ASCII lowercase copy, used to match backend names without regard to case.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}
}  // namespace

// The service's own key in [backend] wins, then mode, then paper. A blank service entry with mode
// "XTS" gives Backend::Xts, and an unknown word such as "live" gives nullopt for the caller to
// reject.
std::optional<Backend> backend_for(const IniConfig& config, std::string_view service) {
    auto value = config.get("backend", service);
    if (!value || value->empty()) value = config.get("backend", "mode");
    if (!value || value->empty()) return Backend::Paper;
    const auto v = lower(*value);
    if (v == "paper") return Backend::Paper;
    if (v == "xts") return Backend::Xts;
    return std::nullopt;
}

void Redactor::add(const std::string& secret) {
    // Very short values would blank out ordinary words; keys and tokens are long.
    if (secret.size() < 4) return;
    std::lock_guard lock(mutex_);
    // Duplicates are ignored, so logging in again with the same token does not grow the list.
    if (std::find(secrets_.begin(), secrets_.end(), secret) == secrets_.end())
        secrets_.push_back(secret);
}

// Each secret is replaced by "***" wherever it occurs, in the order the secrets were added. The
// search resumes just past the inserted stars, so the replacement itself is not scanned again.
std::string Redactor::scrub(std::string text) const {
    std::lock_guard lock(mutex_);
    for (const auto& secret : secrets_) {
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
            text.replace(at, secret.size(), "***");
        }
    }
    return text;
}

// Only http and https are accepted, and the scheme sets TLS and the default port. With https,
// authority h:3000 and path /a/b/, the result is host h, port 3000 and base path /a/b; without a
// port, https gives 443 and http 80.
std::optional<XtsUrl> parse_url(std::string_view url) {
    XtsUrl out;
    if (url.substr(0, 8) == "https://") {
        out.tls = true;
        url.remove_prefix(8);
    } else if (url.substr(0, 7) == "http://") {
        url.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    const auto slash = url.find('/');
    auto authority = url.substr(0, slash);
    auto path = slash == std::string_view::npos ? std::string_view{} : url.substr(slash);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // The last colon splits host from port; the port must be non-empty and all digits, so "h:" and
    // "h:x" both fail.
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
        out.host = std::string(authority.substr(0, colon));
        out.port = std::string(authority.substr(colon + 1));
        if (out.port.empty() || !std::all_of(out.port.begin(), out.port.end(),
                                             [](unsigned char c) { return std::isdigit(c); }))
            return std::nullopt;
    } else {
        out.host = std::string(authority);
        out.port = out.tls ? "443" : "80";
    }
    // An empty host, as when the scheme is followed directly by a slash or a colon, is rejected.
    if (out.host.empty()) return std::nullopt;
    out.base_path = std::string(path);
    return out;
}

// Builds the settings for one API: MarketData uses marketdata_root_url and the MARKETDATA_ keys,
// the other API the INTERACTIVE_ ones. On failure only error is filled.
LoadedSettings load_settings(const IniConfig& config, const EnvFile& env, Api api) {
    const char* prefix = api == Api::MarketData ? "MARKETDATA" : "INTERACTIVE";
    const char* section_key =
        api == Api::MarketData ? "marketdata_root_url" : "interactive_root_url";
    LoadedSettings out;
    // The per-API URL falls back to the shared root_url; if both are missing, the error below is
    // returned.
    auto root_text =
        config.get_string("xts", section_key, config.get_string("xts", "root_url", ""));
    if (root_text.empty()) {
        out.error = "[xts] root_url is not set in config.ini";
        return out;
    }
    auto root = parse_url(root_text);
    if (!root) {
        out.error = "[xts] root_url must start with https:// or http://";
        return out;
    }
    const std::string key_name = std::string(prefix) + "_APP_KEY";
    const std::string secret_name = std::string(prefix) + "_SECRET_KEY";
    auto key = env.get(key_name);
    auto secret = env.get(secret_name);
    // An empty value counts as missing.
    if (!key || key->empty() || !secret || secret->empty()) {
        out.error = key_name + " and " + secret_name + " must be set in .env";
        return out;
    }
    XtsApiSettings s;
    s.root = *root;
    s.source = config.get_string("xts", "source", "WEBAPI");
    s.app_key = Secret(*key);
    s.secret_key = Secret(*secret);
    // TLS verification stays on unless config.ini turns it off.
    s.verify_tls = config.get_bool("xts", "verify_tls", true);
    out.settings = std::move(s);
    return out;
}

}  // namespace kz::xts
