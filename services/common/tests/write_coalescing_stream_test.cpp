// The write-gathering layer under the WebSocket stream: a burst of held messages reaches the
// reader complete and in order, the buffer really gathers and stays bounded, and a close frame
// written while bytes are held still goes out after them.
#include "net/write_coalescing_stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

TEST(WriteCoalescingStream, HeldBurstArrivesInOrderAndCloseFlushesTheBuffer) {
    constexpr std::size_t kLimit = 4096;
    std::vector<std::string> sent;
    for (int i = 0; i < 400; ++i) {
        // Mostly small events, now and then one larger than the whole buffer.
        std::string text = R"({"event":"e","data":{"n":)" + std::to_string(i) + "}}";
        if (i % 97 == 50) text += std::string(3 * kLimit, 'x');
        sent.push_back(std::move(text));
    }

    asio::io_context ioc;
    tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = acceptor.local_endpoint().port();

    std::vector<std::string> received;
    beast::error_code client_end;
    websocket::close_reason client_reason;
    std::thread client([&] {
        asio::io_context cioc;
        websocket::stream<tcp::socket> ws(cioc);
        ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        ws.handshake("127.0.0.1", "/");
        for (;;) {
            beast::flat_buffer buffer;
            ws.read(buffer, client_end);
            if (client_end) break;
            received.push_back(beast::buffers_to_string(buffer.data()));
        }
        client_reason = ws.reason();
    });

    websocket::stream<kz::net::WriteCoalescingStream<beast::tcp_stream>> server(
        kLimit, beast::tcp_stream(acceptor.accept()));
    server.accept();
    server.text(true);

    std::size_t index = 0;
    std::size_t most_buffered = 0;
    beast::error_code server_end;
    std::function<void(beast::error_code, std::size_t)> next = [&](beast::error_code ec,
                                                                   std::size_t) {
        most_buffered = std::max(most_buffered, server.next_layer().buffered());
        if (ec) {
            server_end = ec;
            return;
        }
        if (index == sent.size()) {
            // Held bytes still in the buffer must precede the close frame.
            server.async_close(websocket::close_code::normal,
                               [&](beast::error_code e) { server_end = e; });
            return;
        }
        // Hold the last one too: the close frame has to take it along.
        server.next_layer().hold();
        server.async_write(asio::buffer(sent[index++]), next);
    };
    next({}, 0);
    ioc.run();
    client.join();

    EXPECT_FALSE(server_end) << server_end.message();
    EXPECT_EQ(client_end, websocket::error::closed);
    EXPECT_EQ(client_reason.code, websocket::close_code::normal);
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(received[i], sent[i]) << "message " << i;
    EXPECT_GT(most_buffered, 0u) << "writes were never gathered";
    EXPECT_LE(most_buffered, kLimit);
    EXPECT_EQ(server.next_layer().buffered(), 0u);
}
