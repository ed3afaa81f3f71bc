#pragma once
// Which backend a service runs on, and how it reaches an XTS broker. The broker's root
// URL and source are plain settings from config.ini; the app keys and secrets come from
// .env and are held as Secret values, which cannot be printed. Anything that might carry
// a secret (a broker's error text echoing a request, a URL with a token) goes through
// Redactor::scrub before it is logged or answered.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kz/config.hpp"

namespace kz::xts {

enum class Backend { Paper, Xts };

// "[backend] <service> = paper|xts", falling back to "[backend] mode"; paper when unset.
// nullopt when the value is neither word (a typo must not silently trade on paper).
std::optional<Backend> backend_for(const IniConfig& config, std::string_view service);

// A value that must never reach a log line, an answer or an error text.
class Secret {
  public:
    Secret() = default;
    explicit Secret(std::string value) : value_(std::move(value)) {}
    [[nodiscard]] const std::string& reveal() const { return value_; }
    [[nodiscard]] bool empty() const { return value_.empty(); }

  private:
    std::string value_;
};

// Replaces every known secret in a text with "***". Secrets can be added later (a
// session token arrives after login). Thread-safe.
class Redactor {
  public:
    void add(const std::string& secret);
    [[nodiscard]] std::string scrub(std::string text) const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> secrets_;
};

struct XtsUrl {
    bool tls = false;
    std::string host;
    std::string port;       // "443", "80" or as given
    std::string base_path;  // "" or "/prefix", without a trailing slash
};
// "https://broker.example:3000/prefix" -> parts; nullopt for anything else.
std::optional<XtsUrl> parse_url(std::string_view url);

struct XtsApiSettings {
    XtsUrl root;
    std::string source = "WEBAPI";
    Secret app_key;
    Secret secret_key;
    bool verify_tls = true;
};

// Reads "[xts]" (root_url, source, verify_tls) and the keys from .env:
// MARKETDATA_APP_KEY / MARKETDATA_SECRET_KEY or INTERACTIVE_APP_KEY / INTERACTIVE_SECRET_KEY.
// The error names what is missing, never a value.
struct LoadedSettings {
    std::optional<XtsApiSettings> settings;
    std::string error;
};
enum class Api { MarketData, Interactive };
LoadedSettings load_settings(const IniConfig& config, const EnvFile& env, Api api);

}  // namespace kz::xts
