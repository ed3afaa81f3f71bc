#pragma once

#include <array>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <vector>

#include "client_frame.hpp"
#include "state.hpp"
#include "write_coalescing_stream.hpp"

namespace kz::net {

namespace beast = boost::beast;

// One WebSocket client: one read loop, one write in flight, a capped queue behind it.
class WebsocketSession final : public WsConnection,
                               public std::enable_shared_from_this<WebsocketSession> {
  public:
    WebsocketSession(beast::tcp_stream&& stream, std::shared_ptr<ChannelImpl> channel,
                     std::uint64_t id);
    ~WebsocketSession() override;

    void run(beast::http::request<beast::http::string_body> request);
    void send(SharedText text) override;
    using WsConnection::send;
    void send_batch(std::shared_ptr<const std::vector<SharedText>> batch) override;
    void close() override;
    std::uint64_t id() const override { return id_; }
    std::optional<std::string> query_value(const std::string& name) const override;

  private:
    void on_accept(beast::error_code ec);
    void do_read();
    void on_read(beast::error_code ec, std::size_t bytes);
    void handle_frame(std::string_view text, FrameType type);
    // Runs on the session's strand.
    void enqueue(SharedText text);
    void do_write();
    void on_write(beast::error_code ec, std::size_t bytes);
    void drop(const char* why);

    beast::websocket::stream<WriteCoalescingStream<beast::tcp_stream>> ws_;
    beast::flat_buffer buffer_;
    // Messages not yet sent; the first in_flight_ of them are being written.
    std::deque<SharedText> queue_;
    std::size_t in_flight_ = 0;
    std::vector<std::array<unsigned char, 10>> headers_;  // their frame headers
    std::vector<boost::asio::const_buffer> frames_;
    std::shared_ptr<ChannelImpl> channel_;
    std::uint64_t id_;
    std::map<std::string, std::string> query_;
    bool open_ = false;
    bool dropped_ = false;
};

}  // namespace kz::net
