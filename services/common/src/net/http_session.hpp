#pragma once

#include <array>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>

#include "state.hpp"

namespace kz::net {

namespace beast = boost::beast;
namespace http = beast::http;

using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

// The safety rules and routing of one parsed request, without sockets. Sets `upgrade` when the
// request is an allowed WebSocket upgrade to a registered channel (no response is sent then).
HttpResponse handle_http(const ServerState& state, const HttpRequest& req,
                         std::shared_ptr<ChannelImpl>* upgrade);

class HttpSession final : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<ServerState> state);
    void run();

  private:
    void do_read();
    void on_read(beast::error_code ec, std::size_t bytes);
    void send(HttpResponse response);
    void on_write(bool close, beast::error_code ec, std::size_t bytes);
    void do_close();
    // After refusing a request early, read and discard what the client still sends so that
    // the refusal is not lost to a connection reset.
    void drain(std::size_t budget);

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::shared_ptr<ServerState> state_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool drain_after_write_ = false;
    std::array<char, 16 * 1024> discard_{};
};

}  // namespace kz::net
