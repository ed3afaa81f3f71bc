/*
 * Holds what the listener, the HTTP sessions and the WebSocket sessions of one server reach
 * through a shared ServerState: options, router, channels by path, the bound port and a connection
 * ID counter. ChannelImpl guards its client table with a mutex and broadcasts to a snapshot of the
 * sessions still alive, so clients can join and leave from other threads meanwhile.
 */
#pragma once
// State shared by the listener and the sessions of one server.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "kz/net/server.hpp"

namespace kz::net {

class WebsocketSession;

class ChannelImpl final : public WsChannel {
  public:
    ChannelImpl(WsHandlers handlers, Limits limits)
        : handlers_(std::move(handlers)), limits_(limits) {}

    void broadcast(SharedText text) override;
    void broadcast_batch(std::shared_ptr<const std::vector<SharedText>> batch) override;
    std::size_t client_count() const override;
    std::uint64_t dropped_clients() const override { return dropped_.load(); }

    void join(const std::shared_ptr<WebsocketSession>& session);
    void leave(std::uint64_t id);
    void note_dropped() { dropped_.fetch_add(1); }
    void close_all();

    const WsHandlers& handlers() const { return handlers_; }
    const Limits& limits() const { return limits_; }

  private:
    std::vector<std::shared_ptr<WebsocketSession>> snapshot() const;

    WsHandlers handlers_;
    Limits limits_;
    mutable std::mutex mutex_;
    // These are weak pointers keyed by connection ID, so the channel never keeps a session alive,
    // and a session's destructor removes its own entry.
    std::unordered_map<std::uint64_t, std::weak_ptr<WebsocketSession>> sessions_;
    std::atomic<std::uint64_t> dropped_{0};
};

struct ServerState {
    ServerOptions options;
    Router router;
    std::map<std::string, std::shared_ptr<ChannelImpl>> channels;
    unsigned short port = 0;
    // Each accepted upgrade takes the next value, so IDs start at 1.
    std::atomic<std::uint64_t> next_connection_id{1};
};

}  // namespace kz::net
