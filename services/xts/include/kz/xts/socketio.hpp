#pragma once
// A socket.io (Engine.IO protocol 3) client over a WebSocket, as the XTS event sockets
// speak it: "0{...}" open with the ping interval, "40" connected, "2"/"3" ping and pong,
// "42[name, data]" events. It reconnects by itself after a drop, and treats a feed that
// stays silent for too long (while `watch_silence` says it should be talking) as dropped.

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "kz/xts/settings.hpp"

namespace kz::xts {

struct SocketIoOptions {
    XtsUrl root;
    bool verify_tls = true;
    std::string path;   // "/apimarketdata/socket.io/"; the root's base path is put before it
    std::string query;  // "token=...&userID=..." (EIO and transport are added); secret
    std::chrono::milliseconds reconnect_delay{2000};
    // A broker that accepts the connection but never finishes the upgrade (or never says
    // "40") must not hold up the next attempt: each step of a connect has a deadline.
    std::chrono::milliseconds connect_timeout{5000};     // TCP connect
    std::chrono::milliseconds handshake_timeout{10000};  // TLS, upgrade and socket.io open
    std::chrono::milliseconds silence_timeout{30000};
    std::function<bool()> watch_silence = [] { return true; };
    // Asked before every (re)connect: the query to use, so a renewed token is picked up.
    std::function<std::string()> refresh_query = {};
};

struct SocketIoHandlers {
    std::function<void(const std::string& event, const nlohmann::json& data)> on_event;
    // Instead of on_event when set: the event's data as JSON text, a payload sent as JSON
    // inside a string handed over unwrapped. For a busy feed that reads only a few fields
    // and should not pay for a document per event.
    std::function<void(std::string_view event, std::string_view data)> on_event_text = {};
    // connected = true after "40"; false with the reason after a drop.
    std::function<void(bool connected, const std::string& reason)> on_state = {};
};

// "42[\"name\",{...}]" -> name and data; nullopt for any other packet.
struct SocketIoEvent {
    std::string name;
    nlohmann::json data;
};
std::optional<SocketIoEvent> parse_event_packet(std::string_view packet);
// The same packet split without building a document: the name, and the data's JSON text
// (a string payload unescaped into `scratch`, which the answer then points into). nullopt
// for any other packet and for one this cannot split (an escaped name, a payload that is not
// a string, a \u escape): parse_event_packet reads those.
struct SocketIoEventText {
    std::string_view name;
    std::string_view data;
};
std::optional<SocketIoEventText> split_event_packet(std::string_view packet, std::string& scratch);
std::string event_packet(const std::string& name, const nlohmann::json& data);

class SocketIoClient {
  public:
    SocketIoClient(SocketIoOptions options, SocketIoHandlers handlers,
                   std::shared_ptr<Redactor> redactor);
    ~SocketIoClient();
    SocketIoClient(const SocketIoClient&) = delete;
    SocketIoClient& operator=(const SocketIoClient&) = delete;

    void start();
    void stop();
    [[nodiscard]] bool connected() const;
    [[nodiscard]] std::uint64_t connects() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace kz::xts
