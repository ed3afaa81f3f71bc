/*
 * Sends one HTTP request per call to the XTS broker and turns its JSON answers into classified
 * results. RestClient::send opens a fresh connection for each request, plain or TLS, and runs each
 * connect, handshake, write and read as an asynchronous step on a private io_context so each step
 * has its own deadline. Any failure comes back as status 0 with a transport error, not as an
 * exception. Session sits on top: send_once maps a reply to an Outcome, and call logs in when no
 * token is held, logs in again once on an expired token, resends one unanswered idempotent call
 * and backs off on rate limits. The token, user id and login count are shared under mutex_.
 */
#include "kz/xts/rest.hpp"

#include <openssl/ssl.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <cmath>
#include <thread>

namespace kz::xts {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using nlohmann::json;

namespace {

// Limit on a reply body, given to the parser in exchange; a larger answer fails the read with an
// error.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024 * 1024;  // a full instrument master

// Beast's timeouts hold only for asynchronous operations, so each step runs as one on a
// private io_context: a broker that stops answering ends the call instead of hanging it.
template <typename Op>
void run_step(net::io_context& io, Op&& op) {
    // Starts as timed_out, so a step whose handler never ran because io.run() returned without it
    // still counts as a failure.
    beast::error_code result = net::error::timed_out;
    op([&result](beast::error_code ec, auto&&...) { result = ec; });
    io.run();
    // run() leaves the context stopped once it runs out of work, so without restart() the next
    // step's run() would return at once.
    io.restart();
    // Turns the step's error, including Beast's timeout, into an exception that RestClient::send
    // catches and reports as status 0.
    if (result) throw beast::system_error(result);
}

template <typename Stream>
HttpReply exchange(net::io_context& io, Stream& stream, http::request<http::string_body>& req,
                   std::chrono::milliseconds timeout) {
    HttpReply reply;
    // The write and the read each get the full timeout afresh; they are separate deadlines, not
    // one shared budget.
    beast::get_lowest_layer(stream).expires_after(timeout);
    run_step(io, [&](auto handler) { http::async_write(stream, req, handler); });
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxAnswerBytes);
    beast::get_lowest_layer(stream).expires_after(timeout);
    run_step(io, [&](auto handler) { http::async_read(stream, buffer, parser, handler); });
    // An HTTP error status is not an exception here; it is read off the parser and left to
    // Session::send_once to classify.
    reply.status = parser.get().result_int();
    reply.body = std::move(parser.get().body());
    return reply;
}

// The broker's session codes also cover refusals such as a repeated subscription, so an
// expired session is told by the HTTP status or by a description that names the token.
bool mentions_token(const std::string& message) {
    // Works on a lowercased copy, so "Invalid Token" and "invalid token" both give true.
    std::string l(message);
    std::transform(l.begin(), l.end(), l.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return l.find("token") != std::string::npos;
}

}  // namespace

RestClient::RestClient(XtsUrl root, bool verify_tls, std::chrono::milliseconds timeout)
    : root_(std::move(root)), verify_tls_(verify_tls), timeout_(timeout) {}

HttpReply RestClient::send(Verb method, const std::string& target, const std::string& body,
                           const std::string& token, std::chrono::milliseconds timeout) const {
    // A zero or negative timeout means the client's default from the constructor.
    if (timeout.count() <= 0) timeout = timeout_;
    // The target is the URL's base path followed by the caller's path and query; 11 selects
    // HTTP/1.1.
    http::request<http::string_body> req{method, root_.base_path + target, 11};
    // Host carries the port too: host h with port 3000 gives "h:3000".
    req.set(http::field::host, root_.host + ":" + root_.port);
    req.set(http::field::user_agent, "KestrelZudadi");
    req.set(http::field::accept, "application/json");
    if (!token.empty()) req.set(http::field::authorization, token);
    // POST and PUT always declare a JSON body, even an empty one; prepare_payload then sets
    // Content-Length, 0 for an empty body.
    if (!body.empty() || method == Verb::post || method == Verb::put) {
        req.set(http::field::content_type, "application/json");
        req.body() = body;
    }
    req.prepare_payload();
    // Each call uses its own connection, so the server is asked to close it after the answer.
    req.keep_alive(false);

    try {
        net::io_context io;
        tcp::resolver resolver(io);
        // Resolution is synchronous and has no deadline of its own; a failure throws into the
        // catch below.
        const auto endpoints = resolver.resolve(root_.host, root_.port);
        if (!root_.tls) {
            beast::tcp_stream stream(io);
            stream.expires_after(timeout);
            run_step(io, [&](auto handler) { stream.async_connect(endpoints, handler); });
            auto reply = exchange(io, stream, req, timeout);
            beast::error_code ignored;
            // Shutdown errors are ignored because the reply is already in hand.
            stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
            return reply;
        }
        ssl::context ctx(ssl::context::tls_client);
        // Chain and host-name checks are made only when verify_tls is set.
        if (verify_tls_) {
            ctx.set_default_verify_paths();
            ctx.set_verify_mode(ssl::verify_peer);
        }
        beast::ssl_stream<beast::tcp_stream> stream(io, ctx);
        // Sends the host name in the TLS hello so the server can pick the matching certificate; if
        // OpenSSL refuses it, the call ends as a transport error.
        if (!SSL_set_tlsext_host_name(stream.native_handle(), root_.host.c_str())) {
            return {.status = 0, .body = {}, .transport_error = "TLS server name not accepted"};
        }
        // Adds a check that the certificate names root_.host to the chain check above.
        if (verify_tls_) stream.set_verify_callback(ssl::host_name_verification(root_.host));
        beast::get_lowest_layer(stream).expires_after(timeout);
        run_step(io, [&](auto handler) {
            beast::get_lowest_layer(stream).async_connect(endpoints, handler);
        });
        beast::get_lowest_layer(stream).expires_after(timeout);
        run_step(io,
                 [&](auto handler) { stream.async_handshake(ssl::stream_base::client, handler); });
        auto reply = exchange(io, stream, req, timeout);
        // The TLS close is a courtesy; a broker that does not answer it must not hold us.
        beast::error_code ignored;
        beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
        return reply;
    } catch (const std::exception& e) {
        // Any std::exception from resolving, a failed or timed-out step, or Beast becomes status
        // 0, so callers never see a throw from send.
        return {.status = 0, .body = {}, .transport_error = e.what()};
    }
}

// A JSON number is taken as is and a string goes through number_of_text; any other type, such as
// null, bool or object, gives nullopt.
std::optional<double> number_of(const json& value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    return number_of_text(value.get_ref<const std::string&>());
}

// Commas and spaces are dropped before parsing, so "1,234.50" becomes 1234.5.
std::optional<double> number_of_text(std::string_view value) {
    std::string text;
    text.reserve(value.size());
    for (char c : value) {
        if (c == ',' || c == ' ') continue;
        text.push_back(c);
    }
    // An empty or all-separator string gives no number rather than zero.
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    // The whole text must be consumed: strtod stops "12abc" at 'a', and the value is rejected
    // rather than read as 12.
    if (!end || *end != '\0') return std::nullopt;
    // strtod also reads "nan", "inf" and "1e999"; none of them is a price or a quantity.
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

Session::Session(SessionOptions options, std::shared_ptr<Redactor> redactor)
    : options_(std::move(options)),
      rest_(options_.api.root, options_.api.verify_tls, options_.timeout),
      redactor_(std::move(redactor)) {
    // Both keys are registered before any request is made, so every message passed through scrub
    // from then on has them masked.
    redactor_->add(options_.api.app_key.reveal());
    redactor_->add(options_.api.secret_key.reveal());
    // A caller-supplied sleep is kept; otherwise rate-limit backoff blocks the calling thread.
    if (!options_.sleep) {
        options_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    }
}

std::string Session::token() const {
    std::lock_guard lock(mutex_);
    return token_;
}

std::string Session::user_id() const {
    std::lock_guard lock(mutex_);
    return user_id_;
}

std::uint64_t Session::logins() const {
    std::lock_guard lock(mutex_);
    return logins_;
}

// Makes exactly one request and classifies it; it takes no lock and does not touch the session's
// token, which the caller passes in.
ApiResult Session::send_once(Verb method, const std::string& path, const std::string& body,
                             const std::string& token, std::chrono::milliseconds timeout) const {
    ApiResult out;
    const auto reply = rest_.send(method, path, body, token, timeout);
    out.status = reply.status;
    // Status 0 is how RestClient::send reports that no HTTP answer arrived.
    if (reply.status == 0) {
        out.outcome = Outcome::NoAnswer;
        out.message = redactor_->scrub("no answer from the broker: " + reply.transport_error);
        return out;
    }
    // Parsed without exceptions: a non-JSON body gives a discarded value, which is not an object,
    // so code, message and result stay empty.
    const auto answer = json::parse(reply.body, nullptr, false);
    if (answer.is_object()) {
        out.code = answer.value("code", "");
        if (answer.contains("description") && answer["description"].is_string())
            out.message = redactor_->scrub(answer["description"].get<std::string>());
        if (answer.contains("result")) out.result = answer["result"];
    }
    const bool success = reply.status >= 200 && reply.status < 300 && answer.is_object() &&
                         answer.value("type", "") == "success";
    // The checks run in order and the first match wins. A rate limit (HTTP 429 or a code starting
    // "e-apirl") beats an expired token, which beats success, so a 2xx reply whose description
    // mentions a token is still TokenExpired.
    if (reply.status == 429 || out.code.rfind("e-apirl", 0) == 0) {
        out.outcome = Outcome::RateLimited;
    } else if (reply.status == 401 || mentions_token(out.message)) {
        out.outcome = Outcome::TokenExpired;
    } else if (success) {
        out.outcome = Outcome::Ok;
    } else {
        out.outcome = Outcome::BrokerError;
        if (out.message.empty())
            out.message = "the broker answered HTTP " + std::to_string(reply.status);
    }
    // Gives a rate-limited reply with no description a readable message.
    if (out.message.empty() && out.outcome == Outcome::RateLimited)
        out.message = "too many requests";
    return out;
}

ApiResult Session::login() {
    // Holding the lock keeps a login from overlapping another login or a token read.
    std::lock_guard lock(mutex_);
    return login_locked();
}

// Must be called with mutex_ held, because it writes token_, user_id_ and logins_ directly.
ApiResult Session::login_locked() {
    const json body = {{"appKey", options_.api.app_key.reveal()},
                       {"secretKey", options_.api.secret_key.reveal()},
                       {"source", options_.api.source}};
    // The login request itself carries no token.
    auto result = send_once(Verb::post, options_.login_path, body.dump(), "");
    if (result.outcome == Outcome::TokenExpired) {
        // A login refused with a session code is a wrong key, not an old token.
        result.outcome = Outcome::BrokerError;
    }
    if (!result.ok()) {
        spdlog::error("XTS login failed: {}", result.message);
        return result;
    }
    // Missing fields become empty strings, and an empty token makes the next call log in again.
    token_ = result.result.value("token", "");
    user_id_ = result.result.value("userID", "");
    // From here on the new token is masked in every scrubbed message.
    redactor_->add(token_);
    ++logins_;
    spdlog::info("XTS login ok (user {})", user_id_);
    return result;
}

// Loops until it has an answer to hand back. Ok and BrokerError return at once, an expired token
// earns one re-login, an unanswered idempotent call one resend, and a rate limit sleeps and
// retries up to rate_limit_attempts.
ApiResult Session::call(Verb method, const std::string& path, const json* body,
                        Idempotent idempotent, std::chrono::milliseconds timeout) {
    const std::string text = body ? body->dump() : std::string{};
    // Backoff doubles after each rate-limited try, up to max_backoff: a first backoff of 500 ms
    // with a max of 2000 ms gives sleeps of 500, 1000, 2000 and 2000 ms.
    auto backoff = options_.retry.first_backoff;
    int rate_limited = 0;
    // One flag covers both the re-login and the resend of an unanswered read, so a call gets at
    // most one of these extra tries.
    bool relogged = false;
    for (;;) {
        std::string token = this->token();
        // The token is read under the lock, then checked again under the lock, so several calls
        // that find no token cause only one login.
        if (token.empty()) {
            std::lock_guard lock(mutex_);
            if (token_.empty()) {
                auto login = login_locked();
                if (!login.ok()) return login;
            }
            token = token_;
        }
        auto result = send_once(method, path, text, token, timeout);
        switch (result.outcome) {
            case Outcome::Ok:
            case Outcome::BrokerError:
                return result;
            case Outcome::NoAnswer:
                // A resend is allowed only for an idempotent call, and only if no rate limit was
                // met earlier in this call.
                if (idempotent == Idempotent::Yes && !relogged && rate_limited == 0) {
                    relogged = true;  // one more try for a read; never for an order
                    continue;
                }
                return result;
            case Outcome::TokenExpired: {
                // A second expiry right after a fresh login is returned instead of looping.
                if (relogged) return result;
                relogged = true;
                std::lock_guard lock(mutex_);
                // Several calls may meet the same expired token; only the first logs in.
                if (token_ == token) {
                    spdlog::warn("XTS session expired; logging in again");
                    auto login = login_locked();
                    if (!login.ok()) return login;
                }
                continue;
            }
            case Outcome::RateLimited:
                // With rate_limit_attempts 3, the first two limits sleep and retry and the third
                // is returned; a value of 1 or less returns the first.
                if (++rate_limited >= options_.retry.rate_limit_attempts) return result;
                // Only the part of the path before '?' is logged, so the query string stays out of
                // the log.
                spdlog::warn("XTS rate limit on {}; retrying in {} ms",
                             path.substr(0, path.find('?')), backoff.count());
                options_.sleep(backoff);
                backoff = std::min(backoff * 2, options_.retry.max_backoff);
                continue;
        }
    }
}

}  // namespace kz::xts
