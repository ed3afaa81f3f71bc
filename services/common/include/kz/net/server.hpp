#pragma once
// One loopback port serving HTTP (through a Router) and WebSocket channels ("/ws", ...).
//
//   kz::net::Server server({.service_name = "marketdata", .port = 5001}, std::move(router));
//   auto ws = server.add_websocket("/ws", {.on_open = ...});
//   server.start();             // binds, logs "listening on 127.0.0.1:<port>"
//   ws->broadcast(text);        // from any thread
//   server.run_until_signal();  // SIGINT/SIGTERM -> clean stop

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kz/net/http_policy.hpp"
#include "kz/net/router.hpp"

namespace kz::net {

using SharedText = std::shared_ptr<const std::string>;

// One connected WebSocket client as the application sees it.
class WsConnection {
  public:
    virtual ~WsConnection() = default;
    // Queued behind earlier messages; never blocks. Safe from any thread.
    virtual void send(SharedText text) = 0;
    void send(std::string text) { send(std::make_shared<const std::string>(std::move(text))); }
    // Several messages in order with one hand-off.
    virtual void send_batch(std::shared_ptr<const std::vector<SharedText>> batch) {
        for (const auto& text : *batch) send(text);
    }
    virtual void close() = 0;
    virtual std::uint64_t id() const = 0;
    // A query parameter of the upgrade request ("/ws?batch=1"), for per-client options.
    virtual std::optional<std::string> query_value(const std::string&) const {
        return std::nullopt;
    }
};

struct WsHandlers {
    // After the handshake: e.g. send the current snapshot to this client only.
    std::function<void(const std::shared_ptr<WsConnection>&)> on_open = {};
    // Text messages other than {"event":"ping"}, which is answered with {"event":"pong"}.
    std::function<void(const std::shared_ptr<WsConnection>&, std::string_view)> on_message = {};
    std::function<void(std::uint64_t id)> on_close = {};
};

class WsChannel {
  public:
    virtual ~WsChannel() = default;
    // Every client gets the same immutable buffer, in the order of broadcast calls.
    virtual void broadcast(SharedText text) = 0;
    void broadcast(std::string text) {
        broadcast(std::make_shared<const std::string>(std::move(text)));
    }
    // Several messages in order with one hand-off per client (for high tick rates).
    virtual void broadcast_batch(std::shared_ptr<const std::vector<SharedText>> batch) = 0;
    virtual std::size_t client_count() const = 0;
    // Clients dropped because their outbound queue overflowed.
    virtual std::uint64_t dropped_clients() const = 0;
};

struct ServerOptions {
    std::string service_name = "service";
    unsigned short port = 0;  // 0: the system picks a free port
    std::vector<std::string> allowed_origins = default_allowed_origins();
    Limits limits = {};
    int threads = 1;
};

class Server {
  public:
    Server(ServerOptions options, Router router);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Register before start().
    std::shared_ptr<WsChannel> add_websocket(std::string path, WsHandlers handlers);

    // Binds 127.0.0.1, starts the worker threads, logs the readiness line; returns the port.
    // Throws when the port cannot be bound.
    unsigned short start();
    unsigned short port() const;
    // Blocks until SIGINT/SIGTERM or stop().
    void run_until_signal();
    // Closes the listener and every connection and joins the threads. Idempotent.
    void stop();
    boost::asio::io_context& io();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Parses XTS_PORT ("0" = pick a free port); nullopt when it is not a port number.
std::optional<unsigned short> parse_port(std::string_view text);

}  // namespace kz::net
