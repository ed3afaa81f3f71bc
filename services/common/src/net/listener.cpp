/*
 * Binds a loopback acceptor and accepts connections until closed, giving each socket its own
 * strand and HttpSession. close ends the loop by closing the acceptor on the acceptor's own
 * strand.
 */
#include "listener.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include "http_session.hpp"

namespace kz::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Listener::Listener(asio::io_context& ioc, std::shared_ptr<ServerState> state)
    : ioc_(ioc), acceptor_(asio::make_strand(ioc)), state_(std::move(state)) {
    // Loopback only: the services can place orders and must never face the network.
    tcp::endpoint endpoint{asio::ip::make_address("127.0.0.1"), state_->options.port};
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    // With port 0 the system picks a free port. port_ records the real one, which start copies
    // into the state for the Host check.
    port_ = acceptor_.local_endpoint().port();
}

void Listener::do_accept() {
    acceptor_.async_accept(asio::make_strand(ioc_), boost::beast::bind_front_handler(
                                                        &Listener::on_accept, shared_from_this()));
}

void Listener::on_accept(boost::beast::error_code ec, tcp::socket socket) {
    // An abort or a closed acceptor ends the accept loop. Any other error skips that connection
    // and accepts the next.
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!ec) {
        socket.set_option(tcp::no_delay(true), ec);
        std::make_shared<HttpSession>(std::move(socket), state_)->run();
    }
    do_accept();
}

void Listener::close() {
    // Posting to the acceptor's strand keeps the close from running at the same time as on_accept.
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->acceptor_.close(ignored);
    });
}

}  // namespace kz::net
