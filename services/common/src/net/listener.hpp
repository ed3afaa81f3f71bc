#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>

#include "state.hpp"

namespace kz::net {

// Accepts loopback connections; each becomes an HttpSession on its own strand.
class Listener final : public std::enable_shared_from_this<Listener> {
  public:
    // Throws boost::system::system_error when the port cannot be bound.
    Listener(boost::asio::io_context& ioc, std::shared_ptr<ServerState> state);
    unsigned short port() const { return port_; }
    void run() { do_accept(); }
    void close();

  private:
    void do_accept();
    void on_accept(boost::beast::error_code ec, boost::asio::ip::tcp::socket socket);

    boost::asio::io_context& ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::shared_ptr<ServerState> state_;
    unsigned short port_ = 0;
};

}  // namespace kz::net
