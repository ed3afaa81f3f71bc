#pragma once
// WebSocket client of the market data service's stream. It runs on its own thread,
// answers the service's pings, hands every other message on, and reconnects by itself
// whenever the connection drops (for instance while the market data service restarts).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service/api.hpp"

namespace kz::interactive {

struct PriceFeedOptions {
    std::string host = "127.0.0.1";
    unsigned short port = 5001;
    std::string path = "/ws";
    std::chrono::milliseconds retry_interval{1000};
    std::chrono::milliseconds connect_timeout{3000};
};

class PriceFeed final : public FeedControl {
  public:
    using OnMessage = std::function<void(std::string_view)>;
    using OnStatus = std::function<void(bool connected)>;

    PriceFeed(PriceFeedOptions options, OnMessage on_message, OnStatus on_status = {});
    ~PriceFeed() override;
    PriceFeed(const PriceFeed&) = delete;
    PriceFeed& operator=(const PriceFeed&) = delete;

    void start();
    void stop();

    std::vector<std::string> renew() override;
    [[nodiscard]] bool connected() const override;

  private:
    class Session;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kz::interactive
