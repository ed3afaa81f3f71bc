// The socket layer with a real io_context: safety rules, CORS, limits and WebSocket fan-out.
#include "kz/net/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <thread>
#include <vector>

#include "kz/testing/client.hpp"
#include "kz/testing/hostile_frames.hpp"

using namespace kz::net;
using namespace kz::testing;
namespace http = boost::beast::http;

namespace {

class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Router router;
        router.get("/hello", [](const Request&) { return Response::json({{"success", true}}); });
        router.post("/echo", [](const Request& r) {
            return Response::json({{"success", true}, {"body", r.body}});
        });
        ServerOptions opts{.service_name = "test", .port = 0};
        opts.limits.max_body_bytes = 1024;
        opts.limits.max_outbound_queue = 256;
        server_ = std::make_unique<Server>(opts, std::move(router));
        channel_ = server_->add_websocket(
            "/ws",
            {.on_open = [](const auto& conn) { conn->send(std::string(R"({"event":"hello"})")); },
             // Reads a field with no type check, as careless application code
             // would: the layer must survive what it throws.
             .on_message =
                 [](const auto& conn, std::string_view text) {
                     auto j = nlohmann::json::parse(text);
                     conn->send(std::string(R"({"event":"echo","data":)") +
                                std::to_string(j.at("data").at("n").get<int>()) + "}");
                 }});
        port_ = server_->start();
    }
    void TearDown() override { server_->stop(); }

    std::unique_ptr<Server> server_;
    std::shared_ptr<WsChannel> channel_;
    unsigned short port_ = 0;
};

TEST_F(ServerTest, RefusesForeignHostAndOrigin) {
    auto res = request(port_, {.target = "/hello",
                               .headers = {{"Host", "evil.example:" + std::to_string(port_)}}});
    EXPECT_EQ(res.status, 421u);
    EXPECT_EQ(res.json()["success"], false);

    res = request(port_, {.target = "/hello", .headers = {{"Origin", "https://evil.example"}}});
    EXPECT_EQ(res.status, 403u);
    EXPECT_EQ(res.json()["success"], false);
    EXPECT_TRUE(res.header("access-control-allow-origin").empty());

    EXPECT_EQ(WsClient::try_handshake(port_, "/ws", {{"Origin", "https://evil.example"}}), 403u);
    EXPECT_EQ(
        WsClient::try_handshake(port_, "/ws", {{"Host", "attacker:" + std::to_string(port_)}}),
        421u);
    EXPECT_EQ(WsClient::try_handshake(port_, "/ws", {{"Origin", "kestrel://localhost"}}), 101u);
    EXPECT_EQ(WsClient::try_handshake(port_, "/other", {}), 404u);
    // localhost and [::1] names are fine.
    EXPECT_EQ(request(port_, {.target = "/hello",
                              .headers = {{"Host", "localhost:" + std::to_string(port_)}}})
                  .status,
              200u);
    EXPECT_EQ(request(port_,
                      {.target = "/hello", .headers = {{"Host", "[::1]:" + std::to_string(port_)}}})
                  .status,
              200u);
}

TEST_F(ServerTest, AnswersCorsWithTheExplicitOriginAndPreflight) {
    auto res =
        request(port_, {.target = "/hello", .headers = {{"Origin", "http://127.0.0.1:5173"}}});
    EXPECT_EQ(res.status, 200u);
    EXPECT_EQ(res.header("access-control-allow-origin"), "http://127.0.0.1:5173");
    EXPECT_EQ(res.header("vary"), "Origin");

    res = request(port_, {.method = http::verb::options,
                          .target = "/echo",
                          .headers = {{"Origin", "kestrel://localhost"},
                                      {"Access-Control-Request-Method", "POST"},
                                      {"Access-Control-Request-Headers", "content-type"},
                                      {"Access-Control-Request-Private-Network", "true"}}});
    EXPECT_EQ(res.status, 204u);
    EXPECT_EQ(res.header("access-control-allow-origin"), "kestrel://localhost");
    EXPECT_NE(res.header("access-control-allow-methods").find("POST"), std::string::npos);
    EXPECT_EQ(res.header("access-control-allow-headers"), "content-type");
    EXPECT_EQ(res.header("access-control-allow-private-network"), "true");
    EXPECT_EQ(res.header("vary"), "Origin");

    // Without an Origin there is no CORS header at all.
    EXPECT_TRUE(http_get(port_, "/hello").header("access-control-allow-origin").empty());
}

TEST_F(ServerTest, EnforcesContentTypeAndBodyLimit) {
    auto res = request(port_, {.method = http::verb::post,
                               .target = "/echo",
                               .body = "{}",
                               .headers = {{"Content-Type", "text/plain"}}});
    EXPECT_EQ(res.status, 415u);
    EXPECT_EQ(res.json()["success"], false);
    EXPECT_EQ(http_post_json(port_, "/echo", "{}").status, 200u);
    EXPECT_EQ(http_post_json(port_, "/echo", "").status, 200u);  // a POST without a body
    res = http_post_json(port_, "/echo", std::string(4096, 'x'));
    EXPECT_EQ(res.status, 413u);
    EXPECT_EQ(res.json()["success"], false);
    EXPECT_EQ(http_get(port_, "/hello").status, 200u);
}

TEST_F(ServerTest, PingIsAnsweredAndBroadcastsReachEveryClientInOrder) {
    WsClient a(port_), b(port_), c(port_);
    for (auto* cl : {&a, &b, &c}) ASSERT_EQ(cl->read_event("hello")->at("event"), "hello");
    a.write(R"({"event":"ping"})");
    EXPECT_TRUE(a.read_event("pong", std::chrono::seconds(2)).has_value());
    for (int i = 0; i < 100; ++i) channel_->broadcast(std::to_string(i));
    for (auto* cl : {&a, &b, &c}) {
        for (int i = 0; i < 100; ++i) ASSERT_EQ(cl->read(), std::to_string(i));
    }
    EXPECT_EQ(channel_->client_count(), 3u);
}

TEST_F(ServerTest, HostileFramesCostOneErrorEventAndTheConnectionStaysUsable) {
    auto cases = hostile_frames();
    // What the application's own handler fails on costs the same, no more.
    cases.push_back({"handler meets a wrong type", R"({"event":"x","data":{"n":"one"}})"});
    cases.push_back({"handler meets a missing field", R"({"event":"x"})"});
    cases.push_back(
        {"handler meets an object for a number", R"({"event":"x","data":{"n":{"n":1}}})"});
    WsClient client(port_), bystander(port_);
    ASSERT_TRUE(client.read_event("hello"));
    ASSERT_TRUE(bystander.read_event("hello"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.binary) {
            client.write_binary(c.payload);
        } else {
            client.write(c.payload);
        }
        auto reply = client.read(std::chrono::seconds(2));
        ASSERT_TRUE(reply.has_value());
        auto j = nlohmann::json::parse(*reply, nullptr, false);
        EXPECT_EQ(j["event"], "error");
        EXPECT_TRUE(j["data"]["message"].is_string());
        client.write(R"({"event":"ping"})");
        EXPECT_TRUE(client.read_event("pong", std::chrono::seconds(2)).has_value());
    }
    // A well-formed message still reaches the application.
    client.write(R"({"event":"x","data":{"n":7}})");
    EXPECT_EQ(client.read_event("echo")->at("data"), 7);
    bystander.write(R"({"event":"ping"})");
    EXPECT_TRUE(bystander.read_event("pong", std::chrono::seconds(2)).has_value());
    EXPECT_EQ(channel_->client_count(), 2u);
}

TEST_F(ServerTest, AProtocolViolationClosesOnlyThatClient) {
    WsClient bad(port_), other(port_);
    ASSERT_TRUE(bad.read_event("hello"));
    ASSERT_TRUE(other.read_event("hello"));
    bad.write("\xc3\x28");  // a text frame that is not UTF-8
    EXPECT_FALSE(bad.read(std::chrono::seconds(2)).has_value());
    other.write(R"({"event":"ping"})");
    EXPECT_TRUE(other.read_event("pong", std::chrono::seconds(2)).has_value());
    WsClient fresh(port_);
    EXPECT_TRUE(fresh.read_event("hello").has_value());
}

TEST_F(ServerTest, DropsAStuckClientWithoutHoldingUpOthers) {
    WsClient stuck(port_), live(port_);
    ASSERT_TRUE(stuck.read_event("hello"));
    ASSERT_TRUE(live.read_event("hello"));
    const int kMessages = 3000;
    std::atomic<int> received{0};
    std::thread reader([&] {
        while (received < kMessages) {
            if (!live.read(std::chrono::seconds(10))) break;
            ++received;
        }
    });
    auto big = std::make_shared<const std::string>(std::string(32 * 1024, 'x'));
    // Only a guard against a hung test: the sanitiser build on a busy two-core machine needs
    // well over 20 s to move these 96 MB, and must not start flooding the live client then.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (int i = 0; i < kMessages; ++i) {
        // The live client keeps pace like a real one (never 128 behind); the stuck one
        // never reads, so only the socket buffers and its own queue absorb its share.
        while (i - received > 128 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        channel_->broadcast(big);
    }
    reader.join();
    EXPECT_EQ(received, kMessages);
    EXPECT_EQ(channel_->dropped_clients(), 1u);
    EXPECT_EQ(channel_->client_count(), 1u);
}

}  // namespace

TEST(ParsePort, AcceptsOnlyPortNumbers) {
    EXPECT_EQ(parse_port("0"), 0);
    EXPECT_EQ(parse_port("5001"), 5001);
    EXPECT_FALSE(parse_port("65536"));
    EXPECT_FALSE(parse_port("50a"));
    EXPECT_FALSE(parse_port(""));
}

namespace {

// A client of the bare WebSocket protocol, to send control frames in the middle of a flood.
struct ProtocolClient {
    boost::asio::io_context ioc;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{ioc};
    int pongs = 0;
    explicit ProtocolClient(unsigned short port) {
        ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
        ws.handshake("127.0.0.1:" + std::to_string(port), "/ws");
        ws.control_callback([this](boost::beast::websocket::frame_type kind, auto) {
            if (kind == boost::beast::websocket::frame_type::pong) ++pongs;
        });
    }
    std::string read() {
        boost::beast::flat_buffer buffer;
        ws.read(buffer);
        return boost::beast::buffers_to_string(buffer.data());
    }
};

}  // namespace

TEST(ServerFanOut, EveryClientGetsEveryMessageWholeAndInOrderWhilePingingAndClosing) {
    ServerOptions opts{.service_name = "test", .port = 0};
    opts.limits.max_outbound_queue = 100000;
    Server server(opts, Router{});
    auto channel = server.add_websocket("/ws", {});
    const auto port = server.start();

    // Lengths on both sides of each frame header size (125/126, 65535/65536), among many
    // small ones, sent as single messages and as batches.
    std::vector<SharedText> sent;
    for (int i = 0; i < 3000; ++i) {
        std::string text = std::to_string(i) + ":";
        const std::size_t sizes[] = {0, 1, 123, 124, 125, 126, 65533, 65534, 65535, 70000};
        if (i % 37 == 0) text += std::string(sizes[(i / 37) % std::size(sizes)], 'x');
        sent.push_back(std::make_shared<const std::string>(std::move(text)));
    }
    ProtocolClient pinging(port), closing(port), plain(port);
    while (channel->client_count() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (std::size_t i = 0; i < sent.size(); i += 100) {
        if (i % 200 == 0) {
            for (std::size_t k = i; k < i + 100; ++k) channel->broadcast(sent[k]);
        } else {
            channel->broadcast_batch(std::make_shared<const std::vector<SharedText>>(
                sent.begin() + static_cast<std::ptrdiff_t>(i),
                sent.begin() + static_cast<std::ptrdiff_t>(i + 100)));
        }
    }
    // Compared without printing: a wrong one may be 70 kB of 'x'.
    auto same = [&](ProtocolClient& c, std::size_t i) {
        const auto got = c.read();
        return got == *sent[i] ? ::testing::AssertionSuccess()
                               : ::testing::AssertionFailure()
                                     << "message " << i << ": got " << got.size() << " bytes "
                                     << got.substr(0, 12) << ", sent " << sent[i]->size();
    };
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // Ping frames go out while the server still has most of the flood to write; their
        // pongs must come back between whole messages.
        if (i % 50 == 0) pinging.ws.ping({});
        ASSERT_TRUE(same(pinging, i));
        ASSERT_TRUE(same(plain, i));
        if (i < 500) {
            ASSERT_TRUE(same(closing, i));
        }
    }
    // A ping is answered in its turn between writes, so the last pongs may come after the
    // flood: messages keep the client reading until they are in.
    for (int i = 0; i < 200 && pinging.pongs < static_cast<int>(sent.size() / 50); ++i) {
        channel->broadcast(std::string("more"));
        EXPECT_EQ(pinging.read(), "more");
    }
    EXPECT_EQ(pinging.pongs, static_cast<int>(sent.size() / 50));
    // A close in the middle of the flood: the server's close frame comes after whole messages
    // (which the closing side reads past), and ends the connection cleanly.
    boost::beast::error_code ec;
    closing.ws.close(boost::beast::websocket::close_code::normal, ec);
    EXPECT_FALSE(ec) << ec.message();
    server.stop();
}
