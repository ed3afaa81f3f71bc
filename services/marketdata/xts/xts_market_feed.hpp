#pragma once
// The market data service's feed on a real XTS broker: the broker's master, subscriptions,
// streamed prices and one-minute history behind the same MarketFeed the paper market
// implements.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "market_feed.hpp"
#include "xts/xts_feed.hpp"

namespace kz::md::xts {

class XtsMarketFeed final : public MarketFeed {
  public:
    XtsMarketFeed(XtsFeedOptions options, market::Universe universe);
    ~XtsMarketFeed() override;

    std::string_view backend() const override { return "xts"; }
    bool connected() const override { return feed_->connected(); }
    bool simulated() const override { return false; }
    bool streams_events() const override { return true; }
    FeedMaster list_master(std::array<double, 2> spots, Date listing_day) override;
    std::string subscribe(const std::vector<market::OptionContract>& contracts) override;
    StepResult advance(PaperMarket& market, std::int64_t now, std::array<bool, 2> open) override;
    std::optional<std::vector<Candle>> session_history(std::int64_t id,
                                                       const market::OptionContract* contract,
                                                       Date day) override;
    void start(std::function<void(std::string)> publish) override;
    void stop() override;

  private:
    market::Universe universe_;
    std::mutex publish_mutex_;
    std::function<void(std::string)> publish_;
    std::unique_ptr<XtsFeed> feed_;
};

// "Dec 15 2025 091500": the broker's form of a time in its OHLC query.
std::string ohlc_time_text(Date day, int hour, int minute);

}  // namespace kz::md::xts
