/*
 * Test helpers that talk to a service on 127.0.0.1. request() makes one HTTP call on its own
 * io_context and returns the status, body and headers with lowercase names, while WsClient holds
 * one WebSocket connection with blocking reads and writes. Each blocking call starts an
 * asynchronous operation and drives the loop through run_with_timeout, which closes the socket
 * when time runs out so the pending handler still runs before returning. Failures throw
 * std::runtime_error, except reads, which return nullopt and leave the client closed.
 */
#include "kz/testing/client.hpp"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <stdexcept>

namespace kz::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Takes an already lowercased name because request() stores header names lowercased. A missing
// header gives an empty string.
std::string HttpResult::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

namespace {
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Runs the loop until the operation finished or the time is up; on time-out the stream is
// closed, which completes the pending operation with an error.
template <typename Stream>
void run_with_timeout(asio::io_context& ioc, Stream& stream, bool& done,
                      std::chrono::milliseconds timeout) {
    // restart() is needed because a context that ran out of work stays stopped, and WsClient
    // reuses one context for every read.
    ioc.restart();
    ioc.run_for(timeout);
    if (!done) {
        // Closing the socket cancels the pending operation. The second run lets its handler fire
        // with an error, so no handler is left holding references to the caller's locals.
        beast::get_lowest_layer(stream).close();
        ioc.restart();
        ioc.run();
    }
}
}  // namespace

HttpResult request(unsigned short port, const HttpCall& call) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(call.timeout);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // 11 is HTTP/1.1 in Beast's version encoding.
    http::request<http::string_body> req{call.method, call.target, 11};
    bool has_host = false;
    for (const auto& [k, v] : call.headers) {
        // Names are compared lowercased, so a caller's Host header in any case replaces the
        // default one.
        if (lower(k) == "host") has_host = true;
        req.set(k, v);
    }
    if (!has_host) req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.body() = call.body;
    req.prepare_payload();
    // Asks the server to close after the response, since each call uses its own connection.
    req.keep_alive(false);

    beast::error_code result_ec;
    bool done = false;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Raises the parser's body limit to 64 MiB so large responses are not rejected.
    parser.body_limit(64 * 1024 * 1024);
    // The response is read even when the write fails: a server may refuse a request (413)
    // before it has read all of it.
    http::async_write(stream, req, [&](beast::error_code, std::size_t) {
        http::async_read(stream, buffer, parser, [&](beast::error_code ec2, std::size_t) {
            result_ec = ec2;
            done = true;
        });
    });
    // The stream expiry set before connecting runs alongside this timeout, and whichever ends
    // first makes the read fail.
    run_with_timeout(ioc, stream, done, call.timeout);
    if (!done) throw std::runtime_error("HTTP request timed out");
    if (result_ec) throw std::runtime_error("HTTP request failed: " + result_ec.message());
    auto res = parser.release();
    HttpResult out;
    out.status = res.result_int();
    out.body = res.body();
    for (const auto& f : res)
        out.headers[lower(std::string(f.name_string()))] = std::string(f.value());
    beast::error_code ignored;
    // Shutdown errors are ignored because the server may already have closed its side after the
    // response.
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    return out;
}

HttpResult http_get(unsigned short port, const std::string& target) {
    return request(port, HttpCall{.target = target});
}

HttpResult http_post_json(unsigned short port, const std::string& target, const std::string& body) {
    HttpCall call{.method = http::verb::post, .target = target, .body = body};
    // A request with an empty body gets no Content-Type header.
    if (!body.empty()) call.headers.push_back({"Content-Type", "application/json"});
    return request(port, call);
}

struct WsClient::Impl {
    asio::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
    beast::flat_buffer buffer;
    bool open = false;
};

namespace {
// The asynchronous handshake, because only it hands back the refusing response.
void handshake(asio::io_context& ioc, websocket::stream<beast::tcp_stream>& ws, unsigned short port,
               const std::string& path,
               const std::vector<std::pair<std::string, std::string>>& headers,
               websocket::response_type& res, beast::error_code& ec) {
    // The 5-second expiry bounds only the blocking connect. expires_never then clears it, so the
    // handshake and later reads are bounded by run_with_timeout alone.
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    beast::get_lowest_layer(ws).expires_never();
    std::string host = "127.0.0.1:" + std::to_string(port);
    for (const auto& [k, v] : headers) {
        // A caller-supplied Host header becomes the handshake's host argument, and the decorator
        // skips it so it is not set twice.
        if (lower(k) == "host") host = v;
    }
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        for (const auto& [k, v] : headers) {
            if (lower(k) != "host") req.set(k, v);
        }
    }));
    ws.read_message_max(64 * 1024 * 1024);
    bool done = false;
    ws.async_handshake(res, host, path, [&](beast::error_code e) {
        ec = e;
        done = true;
    });
    run_with_timeout(ioc, ws, done, std::chrono::seconds(5));
    if (!done) ec = asio::error::timed_out;
}
}  // namespace

WsClient::WsClient(unsigned short port, const std::string& path,
                   std::vector<std::pair<std::string, std::string>> headers)
    : impl_(std::make_unique<Impl>()) {
    websocket::response_type res;
    beast::error_code ec;
    handshake(impl_->ioc, impl_->ws, port, path, headers, res, ec);
    if (ec) throw std::runtime_error("WebSocket handshake failed: " + ec.message());
    impl_->open = true;
}

WsClient::~WsClient() { close(); }

// Returns the HTTP status of the server's reply to the upgrade, for example 101 on success or the
// refusal status. The connection is dropped when ws goes out of scope.
unsigned WsClient::try_handshake(unsigned short port, const std::string& path,
                                 std::vector<std::pair<std::string, std::string>> headers) {
    asio::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
    websocket::response_type res;
    beast::error_code ec;
    handshake(ioc, ws, port, path, headers, res, ec);
    return res.result_int();
}

std::optional<std::string> WsClient::read(std::chrono::milliseconds timeout) {
    if (!impl_->open) return std::nullopt;
    bool done = false;
    beast::error_code result;
    impl_->ws.async_read(impl_->buffer, [&](beast::error_code ec, std::size_t) {
        result = ec;
        done = true;
    });
    run_with_timeout(impl_->ioc, impl_->ws, done, timeout);
    // After a timeout or error the socket has been closed, so the client is marked closed and
    // later reads return nullopt at once.
    if (!done || result) {
        impl_->open = false;
        return std::nullopt;
    }
    std::string text = beast::buffers_to_string(impl_->buffer.data());
    // Empties the buffer so the next read starts from nothing.
    impl_->buffer.consume(impl_->buffer.size());
    return text;
}

std::optional<nlohmann::json> WsClient::read_event(const std::string& event,
                                                   std::chrono::milliseconds timeout) {
    // One deadline covers every read, so messages for other events use up the same time budget.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto text = read(left);
        if (!text) return std::nullopt;
        // With exceptions off, invalid JSON parses to a discarded value that fails is_object(), so
        // messages that are not JSON objects are skipped.
        auto j = nlohmann::json::parse(*text, nullptr, false);
        if (!j.is_object()) continue;
        auto name = j.find("event");
        if (name != j.end() && name->is_string() && *name == event) return j;
    }
}

void WsClient::write(const std::string& text) {
    if (!impl_->open) throw std::runtime_error("WebSocket is closed");
    impl_->ws.text(true);
    impl_->ws.write(asio::buffer(text));
}

void WsClient::write_binary(const std::string& bytes) {
    if (!impl_->open) throw std::runtime_error("WebSocket is closed");
    impl_->ws.binary(true);
    impl_->ws.write(asio::buffer(bytes));
    // The message type is a setting on the stream, so text mode is restored for later writes.
    impl_->ws.text(true);
}

void WsClient::close() {
    if (!impl_->open) return;
    impl_->open = false;
    beast::error_code ignored;
    // Shuts down and closes the socket without a WebSocket close handshake, so the server sees the
    // connection simply drop.
    beast::get_lowest_layer(impl_->ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(impl_->ws).socket().close(ignored);
}

}  // namespace kz::testing
