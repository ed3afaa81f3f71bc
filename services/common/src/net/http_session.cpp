/*
 * Turns each TCP connection into a loop of HTTP requests. HttpSession reads one request under size
 * limits and a timeout, and handle_http applies the host, origin, method and content-type rules
 * before passing it to the Router. The response is written before the next read on the same
 * connection. An allowed WebSocket upgrade instead moves the stream and the parsed request into a
 * WebsocketSession, which ends this session. A refused oversized body closes the sending side and
 * then drains what the client still sends.
 */
#include "http_session.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/dispatch.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "websocket_session.hpp"

namespace kz::net {

namespace {

HttpResponse to_http(const Response& r, unsigned version, bool keep_alive) {
    HttpResponse res{static_cast<http::status>(r.status), version};
    res.set(http::field::content_type, r.content_type);
    // Every response, error or not, carries no-store, and prepare_payload sets the length from the
    // body.
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(keep_alive);
    res.body() = r.body;
    res.prepare_payload();
    return res;
}

// Boost 1.74's string_view is not std::string_view.
std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

void add_cors(HttpResponse& res, std::string_view origin) {
    res.set(http::field::access_control_allow_origin,
            beast::string_view(origin.data(), origin.size()));
    res.set(http::field::vary, "Origin");
}

}  // namespace

HttpResponse handle_http(const ServerState& state, const HttpRequest& req,
                         std::shared_ptr<ChannelImpl>* upgrade) {
    const unsigned version = req.version();
    const bool keep_alive = req.keep_alive();
    auto reply = [&](const Response& r) { return to_http(r, version, keep_alive); };

    // The checks run in a fixed order, so a request with both a bad Host and a bad Origin gets
    // 421, not 403.
    if (!host_allowed(sv(req[http::field::host]), state.port)) {
        return reply(Response::error(421, "Host not allowed"));
    }
    std::optional<std::string_view> origin;
    if (auto it = req.find(http::field::origin); it != req.end()) origin = sv(it->value());
    auto verdict = check_origin(origin, state.options.allowed_origins);
    if (verdict == OriginVerdict::Refused) {
        return reply(Response::error(403, "Origin not allowed"));
    }

    auto target = parse_target(req.method(), sv(req.target()));
    if (!target) return reply(Response::error(400, "Malformed request target"));

    if (beast::websocket::is_upgrade(req)) {
        auto ch = state.channels.find(target->path);
        if (ch == state.channels.end()) return reply(Response::error(404, "Not found"));
        *upgrade = ch->second;
        // This empty response is never sent: on_read sees upgrade set and hands the stream to a
        // WebsocketSession instead.
        return {};
    }

    if (req.method() == http::verb::options) {
        HttpResponse res{http::status::no_content, version};
        res.keep_alive(keep_alive);
        // A preflight from an unlisted origin, or with no Origin, still gets 204 but carries no
        // CORS headers, which a browser treats as a refusal.
        if (verdict == OriginVerdict::Allowed) {
            add_cors(res, *origin);
            res.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
            auto requested = req[http::field::access_control_request_headers];
            res.set(http::field::access_control_allow_headers,
                    requested.empty() ? beast::string_view("Content-Type") : requested);
            res.set(http::field::access_control_max_age, "600");
            // Chromium's private-network access preflight for pages reaching loopback.
            res.set("Access-Control-Allow-Private-Network", "true");
        }
        res.prepare_payload();
        return res;
    }

    // A POST with an empty body passes whatever its Content-Type. The 415 still carries CORS
    // headers so the page can read the refusal.
    if (req.method() == http::verb::post && !req.body().empty() &&
        !is_json_content_type(sv(req[http::field::content_type]))) {
        auto res = reply(Response::error(415, "Content-Type must be application/json"));
        if (verdict == OriginVerdict::Allowed) add_cors(res, *origin);
        return res;
    }

    target->body = req.body();
    auto res = reply(state.router.dispatch(std::move(*target)));
    if (verdict == OriginVerdict::Allowed) add_cors(res, *origin);
    return res;
}

HttpSession::HttpSession(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<ServerState> state)
    : stream_(std::move(socket)), state_(std::move(state)) {}

void HttpSession::run() {
    boost::asio::dispatch(stream_.get_executor(),
                          beast::bind_front_handler(&HttpSession::do_read, shared_from_this()));
}

void HttpSession::do_read() {
    // Beast parsers handle one message each, so a new one is built per request, with the limits
    // and the read deadline applied again each time.
    parser_.emplace();
    parser_->body_limit(state_->options.limits.max_body_bytes);
    parser_->header_limit(static_cast<std::uint32_t>(state_->options.limits.max_header_bytes));
    stream_.expires_after(state_->options.limits.http_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
}

void HttpSession::on_read(beast::error_code ec, std::size_t) {
    if (ec == http::error::end_of_stream) return do_close();
    if (ec == http::error::body_limit) {
        // With keep-alive off, need_eof is true, so send closes the connection after the 413, and
        // drain_after_write_ has the unread body discarded.
        HttpResponse res = to_http(Response::error(413, "Request body too large"), 11, false);
        drain_after_write_ = true;
        return send(std::move(res));
    }
    if (ec == http::error::header_limit) {
        return send(to_http(Response::error(431, "Request headers too large"), 11, false));
    }
    if (ec) {
        // Any other error in Beast's HTTP parser category is answered with 400. Errors from other
        // categories get no answer, and the session ends once no handler holds it.
        if (ec.category() == http::make_error_code(http::error::bad_target).category()) {
            return send(to_http(Response::error(400, "Malformed request"), 11, false));
        }
        return;  // timeout or reset: nothing to answer
    }

    std::shared_ptr<ChannelImpl> upgrade;
    HttpRequest req = parser_->release();
    HttpResponse res;
    try {
        res = handle_http(*state_, req, &upgrade);
    } catch (const std::exception& e) {
        spdlog::error("request {} failed: {}", sv(req.target()), e.what());
        upgrade.reset();
        res = to_http(Response::error(500, "Internal error"), req.version(), false);
    }
    if (upgrade) {
        // The WebSocket layer sets its own timeouts, so the HTTP deadline is cleared before the
        // stream moves. Connection IDs come from a shared counter that starts at 1.
        stream_.expires_never();
        auto id = state_->next_connection_id.fetch_add(1);
        std::make_shared<WebsocketSession>(std::move(stream_), upgrade, id)->run(std::move(req));
        return;
    }
    send(std::move(res));
}

void HttpSession::send(HttpResponse response) {
    auto sp = std::make_shared<HttpResponse>(std::move(response));
    // The shared_ptr captured by the handler keeps the response alive until async_write completes.
    // need_eof is true when keep-alive is off.
    bool close = sp->need_eof();
    http::async_write(stream_, *sp,
                      [self = shared_from_this(), sp, close](beast::error_code ec, std::size_t n) {
                          self->on_write(close, ec, n);
                      });
}

void HttpSession::on_write(bool close, beast::error_code ec, std::size_t) {
    if (ec) return;
    if (close) {
        do_close();
        // Discarding stops after 64 MiB, on any read error, or when a read hits the 5 s timeout.
        if (drain_after_write_) drain(64 * 1024 * 1024);
        return;
    }
    do_read();
}

void HttpSession::drain(std::size_t budget) {
    stream_.expires_after(std::chrono::seconds(5));
    stream_.async_read_some(
        boost::asio::buffer(discard_),
        [self = shared_from_this(), budget](beast::error_code ec, std::size_t n) {
            // Each read takes at most 16 KiB, so with a 64 MiB budget and full reads, 4096 reads
            // use it up.
            if (ec || n >= budget) return;
            self->drain(budget - n);
        });
}

void HttpSession::do_close() {
    beast::error_code ignored;
    // Only the sending side is shut down, so the client sees end of stream while drain can still
    // read from the socket.
    stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace kz::net
