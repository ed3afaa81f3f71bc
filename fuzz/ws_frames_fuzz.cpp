// WebSocket messages through the real server layer on a loopback port: the handshake, the read
// loop, the frame classification and the application's on_message. The input is a list of
// messages separated by NUL bytes; one that starts with 'B' goes as a binary frame. Whatever a
// client sends, the session must stay open and still answer a ping afterwards (a message that
// is too big may close it; the harness keeps under that size).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "kz/net/server.hpp"
#include "kz/testing/client.hpp"
#include "utf8.hpp"

namespace {

struct Fixture {
    std::unique_ptr<kz::net::Server> server;
    std::shared_ptr<kz::net::WsChannel> channel;
    unsigned short port = 0;

    Fixture() {
        kz::net::Router router;
        server = std::make_unique<kz::net::Server>(
            kz::net::ServerOptions{.service_name = "fuzz", .port = 0}, std::move(router));
        channel = server->add_websocket(
            "/ws", {.on_message = [](const std::shared_ptr<kz::net::WsConnection>& conn,
                                     std::string_view text) {
                // What an application does with a message: answer the sender.
                conn->send(std::string(R"({"event":"seen","data":)") + std::to_string(text.size()) +
                           "}");
            }});
        port = server->start();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 32 * 1024) return -1;
    auto& f = fixture();
    kz::testing::WsClient client(f.port);
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        const auto cut = rest.find('\0');
        const auto message = rest.substr(0, cut);
        // A text frame that is not UTF-8 is a protocol error the server rightly closes on; a
        // browser never sends one, so such bytes go as a binary frame instead.
        if (!message.empty() && message.front() == 'B')
            client.write_binary(std::string(message.substr(1)));
        else if (!kz::fuzz::valid_utf8(message))
            client.write_binary(std::string(message));
        else
            client.write(std::string(message));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    client.write(R"({"event":"ping"})");
    if (!client.read_event("pong", std::chrono::seconds(5))) std::abort();
    return 0;
}
