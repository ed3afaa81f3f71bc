/*
 * Adapts an XtsFeed to the MarketFeed interface: the broker's master is filtered into
 * OptionContracts, subscriptions add the index spots to the requested contracts, and each advance
 * copies the streamed state into the PaperMarket. A day's history comes from the broker's
 * one-minute OHLC query. The XtsFeed publishes through a callback that forwards, under
 * publish_mutex_, to whichever function start installed, and drops messages sent before then.
 */
#include "xts/xts_market_feed.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace kz::md::xts {

std::string ohlc_time_text(Date day, int hour, int minute) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Months are indexed from 1, so the day must hold a real month; seconds are always zero, so
    // hour 15 and minute 30 end in "153000".
    return fmt::format("{} {:02} {} {:02}{:02}00", kMonths[unsigned(day.month()) - 1],
                       unsigned(day.day()), int(day.year()), hour, minute);
}

XtsMarketFeed::XtsMarketFeed(XtsFeedOptions options, market::Universe universe)
    : universe_(universe) {
    // The callback can run on the feed's threads while start replaces publish_, hence the lock; an
    // empty publish_ drops the message instead of calling nothing.
    feed_ =
        std::make_unique<XtsFeed>(std::move(options), std::move(universe), [this](std::string m) {
            std::lock_guard lock(publish_mutex_);
            if (publish_) publish_(std::move(m));
        });
}

// Stopped here, while publish_ and its mutex still exist, because the feed's callback reaches back
// into both.
XtsMarketFeed::~XtsMarketFeed() { feed_->stop(); }

FeedMaster XtsMarketFeed::list_master(std::array<double, 2>, Date listing_day) {
    FeedMaster out;
    const auto loaded = feed_->load_master();
    if (!loaded.ok) {
        out.error = loaded.error;
        return out;
    }
    for (const auto& o : feed_->master()) {
        const auto* spec = universe_.find(o.name);
        const auto expiry = parse_iso(o.expiry);
        // Names outside the universe, expiries that do not parse and expiries before the listing
        // day are all left out.
        if (!spec || !expiry || *expiry < listing_day) continue;
        out.contracts.push_back(market::OptionContract{
            .id = o.instrument_id,
            .index = spec->index,
            .segment = o.segment,
            .expiry = *expiry,
            .strike = o.strike,
            .type = o.is_call ? market::OptionType::CE : market::OptionType::PE,
            .lot_size = static_cast<int>(o.lot_size),
            .freeze_limit = static_cast<int>(o.freeze_quantity),
            .trading_symbol = o.display_name});
    }
    // A master that downloaded but yields no usable contract still comes back as an error.
    if (out.contracts.empty()) out.error = "the broker's master lists no NIFTY or SENSEX options";
    return out;
}

std::string XtsMarketFeed::subscribe(const std::vector<market::OptionContract>& contracts) {
    // Tracked first, so the legs exist by the time the broker's events for them arrive.
    feed_->track(contracts);
    std::vector<std::int64_t> ids;
    for (const auto& spec : universe_.specs()) ids.push_back(spec.spot_id);
    for (const auto& c : contracts) ids.push_back(c.id);
    const auto r = feed_->subscribe(ids);
    return r.ok() ? std::string{} : "Broker: " + r.message;
}

// The broker streams on its own: the step ignores the clock and open flags and only copies the
// latest streamed state.
StepResult XtsMarketFeed::advance(PaperMarket& market, std::int64_t, std::array<bool, 2>) {
    return feed_->copy_into(market);
}

std::optional<std::vector<Candle>> XtsMarketFeed::session_history(
    std::int64_t id, const market::OptionContract* contract, Date day) {
    std::string segment;
    if (contract) {
        segment = contract->segment;
    } else if (const auto* spec = universe_.find_spot(id)) {
        segment = spec->segment == "BSEFO" ? "BSECM" : "NSECM";  // index spots are cash-segment
    } else {
        return std::nullopt;
    }
    auto bars =
        feed_->history(id, segment, ohlc_time_text(day, 9, 15), ohlc_time_text(day, 15, 30));
    if (!bars) return std::nullopt;
    std::vector<Candle> out;
    out.reserve(bars->size());
    // The broker's bars carry no average price, so vwap stays 0.
    for (const auto& b : *bars)
        out.push_back(Candle{.timestamp = b.time_ms,
                             .open = b.open,
                             .high = b.high,
                             .low = b.low,
                             .close = b.close,
                             .volume = b.volume,
                             .vwap = 0});
    return out;
}

void XtsMarketFeed::start(std::function<void(std::string)> publish) {
    {
        std::lock_guard lock(publish_mutex_);
        // Installed before the feed starts, so its very first message already finds a publisher.
        publish_ = std::move(publish);
    }
    feed_->start();
}

void XtsMarketFeed::stop() { feed_->stop(); }

}  // namespace kz::md::xts
