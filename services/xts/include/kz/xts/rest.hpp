#pragma once
// Blocking JSON calls to an XTS REST API, and the session around them: login, the token
// sent with every call, one re-login when the broker says the token has expired, and
// back-off when it answers that we are calling too fast.
//
// Retrying is safe only when the broker did not act on the request. A rate-limit or an
// expired-token answer means the request was refused whole, so it is sent again; a
// request that got no answer at all may have reached the broker, so an order is never
// sent twice: the caller is told that the outcome is unknown.

#include <boost/beast/http/verb.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "kz/xts/settings.hpp"

namespace kz::xts {

using Verb = boost::beast::http::verb;

struct HttpReply {
    unsigned status = 0;  // 0: no answer (connection, TLS or timeout failure)
    std::string body;
    std::string transport_error;
};

// One connection per call: orders are few, and a fresh connection never inherits a
// half-read answer from a call that timed out.
class RestClient {
  public:
    RestClient(XtsUrl root, bool verify_tls, std::chrono::milliseconds timeout);
    // `timeout` of zero: the client's own.
    [[nodiscard]] HttpReply send(Verb method, const std::string& target, const std::string& body,
                                 const std::string& token,
                                 std::chrono::milliseconds timeout = {}) const;
    [[nodiscard]] const XtsUrl& root() const { return root_; }

  private:
    XtsUrl root_;
    bool verify_tls_;
    std::chrono::milliseconds timeout_;
};

enum class Outcome {
    Ok,
    BrokerError,   // the broker answered and refused; message says why
    TokenExpired,  // still expired after one re-login
    RateLimited,   // still refused after the back-off
    NoAnswer,      // the request may or may not have reached the broker
};

struct ApiResult {
    Outcome outcome = Outcome::NoAnswer;
    unsigned status = 0;
    nlohmann::json result;  // the answer's "result" on success
    std::string code;       // the broker's error code, e.g. "e-orders-0005"
    std::string message;    // the broker's description, scrubbed of secrets
    [[nodiscard]] bool ok() const { return outcome == Outcome::Ok; }
};

struct RetryPolicy {
    int rate_limit_attempts = 4;  // sends in all, the first included
    std::chrono::milliseconds first_backoff{250};
    std::chrono::milliseconds max_backoff{2000};
};

enum class Idempotent { No, Yes };

struct SessionOptions {
    XtsApiSettings api;
    std::string login_path;  // "/apimarketdata/auth/login" or "/interactive/user/session"
    std::chrono::milliseconds timeout{10000};
    RetryPolicy retry = {};
    // Replaced in tests so back-off does not slow them; sleeps by default.
    std::function<void(std::chrono::milliseconds)> sleep = {};
};

class Session {
  public:
    Session(SessionOptions options, std::shared_ptr<Redactor> redactor);

    // Logs in (again); the token and user id are kept for the following calls.
    ApiResult login();
    // body may be null for GET/DELETE. path includes the query. `timeout` replaces the
    // session's for this call (a full instrument master takes far longer than an order).
    ApiResult call(Verb method, const std::string& path, const nlohmann::json* body,
                   Idempotent idempotent, std::chrono::milliseconds timeout = {});

    [[nodiscard]] std::string token() const;
    [[nodiscard]] std::string user_id() const;
    [[nodiscard]] std::uint64_t logins() const;
    [[nodiscard]] const XtsUrl& root() const { return rest_.root(); }
    [[nodiscard]] const Redactor& redactor() const { return *redactor_; }

  private:
    ApiResult send_once(Verb method, const std::string& path, const std::string& body,
                        const std::string& token, std::chrono::milliseconds timeout = {}) const;
    ApiResult login_locked();

    SessionOptions options_;
    RestClient rest_;
    std::shared_ptr<Redactor> redactor_;
    mutable std::mutex mutex_;  // token, user id, login count; held across a login
    std::string token_;
    std::string user_id_;
    std::uint64_t logins_ = 0;
};

// The broker's numbers arrive as numbers or as texts, sometimes with thousands
// separators ("2,853.50"); nullopt when it is neither, or not finite.
std::optional<double> number_of(const nlohmann::json& value);
// The same reading of a number sent as text.
std::optional<double> number_of_text(std::string_view text);

}  // namespace kz::xts
