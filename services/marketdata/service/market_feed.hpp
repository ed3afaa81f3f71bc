#pragma once
// Where the service's prices come from: the built-in paper market or a broker's feed. Every
// endpoint and the /ws stream behave the same on either; what differs sits behind this.
//
// The service keeps the streamed legs and the index spots in one market state (a
// PaperMarket, which on a broker backend is only the container); a feed moves that state
// on each step of the service's loop, lists the instrument master, takes subscriptions,
// and supplies past sessions.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "candles.hpp"
#include "kz/instruments.hpp"
#include "paper_market.hpp"

namespace kz::md {

struct FeedMaster {
    std::vector<market::OptionContract> contracts;
    std::string error;  // empty when the master was listed
};

class MarketFeed {
  public:
    virtual ~MarketFeed() = default;

    // "paper" or "xts", as /status reports it.
    [[nodiscard]] virtual std::string_view backend() const = 0;
    // Prices are flowing from the source (the stream's "status").
    [[nodiscard]] virtual bool connected() const = 0;
    // A simulated source: the service may make up history, opening prices and open
    // interest of its own. A broker's feed never gets invented numbers beside it.
    [[nodiscard]] virtual bool simulated() const = 0;
    // The feed sends its price events itself (through start's `publish`) as they arrive;
    // otherwise the service's loop sends the events of each step.
    [[nodiscard]] virtual bool streams_events() const = 0;

    // The contracts listed on `listing_day`; `spots` are the indices' current levels.
    virtual FeedMaster list_master(std::array<double, 2> spots, Date listing_day) = 0;
    // Streams these legs (and the index spots) from now on; an error text, empty when done.
    virtual std::string subscribe(const std::vector<market::OptionContract>& contracts) = 0;
    // Brings the market state to `now`; `open` says which indices trade.
    virtual StepResult advance(PaperMarket& market, std::int64_t now, std::array<bool, 2> open) = 0;
    // One past session's one-minute candles of an index spot (contract null) or an option,
    // from the source; nullopt when it has none to give.
    virtual std::optional<std::vector<Candle>> session_history(
        std::int64_t id, const market::OptionContract* contract, Date day) = 0;

    virtual void start(std::function<void(std::string)> publish) = 0;
    virtual void stop() = 0;
};

// The built-in paper market: simulated steps, a generated master, always connected.
class PaperFeed final : public MarketFeed {
  public:
    explicit PaperFeed(market::Universe universe) : universe_(std::move(universe)) {}

    std::string_view backend() const override { return "paper"; }
    bool connected() const override { return true; }
    bool simulated() const override { return true; }
    bool streams_events() const override { return false; }
    FeedMaster list_master(std::array<double, 2> spots, Date listing_day) override;
    std::string subscribe(const std::vector<market::OptionContract>&) override { return {}; }
    StepResult advance(PaperMarket& market, std::int64_t now, std::array<bool, 2> open) override {
        return market.step(now, open);
    }
    std::optional<std::vector<Candle>> session_history(std::int64_t, const market::OptionContract*,
                                                       Date) override {
        return std::nullopt;  // the service generates paper history itself
    }
    void start(std::function<void(std::string)>) override {}
    void stop() override {}

  private:
    market::Universe universe_;
};

}  // namespace kz::md
