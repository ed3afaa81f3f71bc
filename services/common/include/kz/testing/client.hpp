#pragma once
// Blocking HTTP and WebSocket clients for tests and benchmarks that speak to a service over
// loopback. Every call has a time limit so that a hung service fails a test instead of
// hanging it.

#include <boost/beast/http/verb.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kz::testing {

struct HttpResult {
    unsigned status = 0;
    std::string body = {};
    std::map<std::string, std::string> headers;  // lower-case names

    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
    std::string header(const std::string& lower_name) const;
};

struct HttpCall {
    boost::beast::http::verb method = boost::beast::http::verb::get;
    std::string target = "/";
    std::string body = {};
    // Sent as given; Host defaults to 127.0.0.1:<port> unless given here.
    std::vector<std::pair<std::string, std::string>> headers = {};
    std::chrono::milliseconds timeout{5000};
};

// Throws std::runtime_error when the connection or the exchange fails.
HttpResult request(unsigned short port, const HttpCall& call);
HttpResult http_get(unsigned short port, const std::string& target);
HttpResult http_post_json(unsigned short port, const std::string& target, const std::string& body);

class WsClient {
  public:
    // Throws when the handshake fails; see try_handshake for the refused case.
    explicit WsClient(unsigned short port, const std::string& path = "/ws",
                      std::vector<std::pair<std::string, std::string>> headers = {});
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // Next text message, or nullopt when none arrives in time or the connection closed.
    std::optional<std::string> read(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Next message whose "event" equals `event` (others are skipped).
    std::optional<nlohmann::json> read_event(
        const std::string& event, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void write(const std::string& text);
    void write_binary(const std::string& bytes);
    void close();

    // HTTP status of an upgrade attempt: 101 when accepted.
    static unsigned try_handshake(unsigned short port, const std::string& path,
                                  std::vector<std::pair<std::string, std::string>> headers);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kz::testing
